#include "usage.h"

#include "frontend.h"
#include "messages.h"
#include "qmtools_version.h"

namespace qmwide {

namespace {

using plat::sjis;

constexpr plat::CatalogueText BACKUP_LINES[] = {sjis<u8"元のファイルを filename~ として残します。">};
constexpr plat::CatalogueText STDOUT_LINES[] = {
    sjis<u8"ファイルを変更せずに、変換結果を標準出力に書き出します。">,
    sjis<u8"filenameが - またはないときは、標準入力を変換します。">,
    sjis<u8"リンクやFIFOも読めます。">,
};

constexpr plat::Option QMWIDE_OPTIONS[] = {plat::DRY_RUN_OPTION,
                                           {'b', "backup", false, nullptr, BACKUP_LINES},
                                           {'c', "stdout", false, nullptr, STDOUT_LINES},
                                           plat::PRESERVE_TIMESTAMPS_OPTION,
                                           plat::SUFFIX_OPTION,
                                           plat::FILES0_FROM_OPTION};

// The usage text as it always was, six texts of which three end in a line
// feed of their own, so that it shows nine lines, as qmconv's usage text is
// laid out; then a blank line and the command line with options, and the
// options, 22 lines in all.
constexpr plat::CatalogueText BEFORE_OPTIONS[] = {
    sjis<u8"テキスト全角変換ツール QMWIDE">,
    sjis<u8"このプログラムはShift_JISのテキスト・ファイルの半角文字(ASCIIと半角カナ)を">,
    sjis<u8"すべて全角文字に変換するためのものです。\n">,
    sjis<u8"次のように入力して使用してください。\n">,
    sjis<u8"qmwide filename\n">,
    sjis<u8"名前が-で始まるファイルは qmwide -- filename と入力してください。">,
    sjis<u8"\nqmwide [オプション]... filename">,
};

constexpr const plat::Message* TOO_MANY[] = {&WMSG_TOO_MANY_PARAMS};

}  // namespace

const plat::ProgramCommandLine QMWIDE_COMMAND_LINE{
    "qmwide", QMTOOLS_VERSION, {BEFORE_OPTIONS, QMWIDE_OPTIONS, {}}, TOO_MANY, EXIT_BAD_ARGS};

}  // namespace qmwide
