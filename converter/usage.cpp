#include "usage.h"

#include "frontend.h"
#include "messages.h"
#include "qmtools_version.h"

namespace qmconv {

namespace {

using plat::sjis;

constexpr plat::CatalogueText BACKUP_LINES[] = {sjis<u8"元のファイルを filename.ext~ として残します。">};

constexpr plat::Option QMCONV_OPTIONS[] = {plat::DRY_RUN_OPTION,
                                           {'b', "backup", false, nullptr, BACKUP_LINES},
                                           plat::PRESERVE_TIMESTAMPS_OPTION,
                                           plat::SUFFIX_OPTION,
                                           plat::FILES0_FROM_OPTION};

// The usage text as it always was, fifteen texts of which eight end in a
// line feed of their own, so that it shows 23 lines, the last a blank line
// and the command line with options; then the options (19 lines); then
// a blank line and where names are limited, 36 lines in all. The commas
// of the IDX line are half-width (U+FF64).
constexpr plat::CatalogueText BEFORE_OPTIONS[] = {
    sjis<u8"《ペンリム》データ変換ツール QMCONV Version 2.0A">,
    sjis<u8"このプログラムはオルバリス《ペンリム》のVersion 2.01以降で作成した">,
    sjis<u8"データ・ファイルをVersion 3.00用に変換するためのものです。">,
    sjis<u8"次のように入力して使用してください。\n">,
    sjis<u8"qmconv filename.ext\n">,
    sjis<u8"filenameにドライブやディレクトリを付加しないでください。\n">,
    sjis<u8"カレント・ディレクトリのファイルにしか使用できません。\n">,
    sjis<u8"ファイルの種類は拡張子(ext)によって判定されます。\n">,
    sjis<u8"拡張子のタイプにより以下のファイルが変換できます。\n">,
    sjis<u8"IDX : インデックス・ファイル">,
    sjis<u8"  外字ファイル(拡張子USF)､画像インデックス・ファイル(拡張子GPI)､">,
    sjis<u8"も同時に変換されます。\n">,
    sjis<u8"CFG : 環境ファイル\n">,
    sjis<u8"栞ファイルは変換できません。旧バージョンの栞ファイルは破棄してください。">,
    sjis<u8"\nqmconv [オプション]... filename.ext">,
};

constexpr plat::CatalogueText AFTER_OPTIONS[] = {
    sjis<u8"  --              これより後の引数はファイル名です。">,
    sjis<u8"\nfilenameのドットより前は12バイト(全角文字は2バイト)までです。">,
    sjis<u8"長い名前のファイルは短い名前に変えて変換し、元の名前に戻してください。">,
};

// Too many parameters end the run as a failure does.
constexpr const plat::Message* TOO_MANY[] = {&MSG_TOO_MANY_PARAMS, &MSG_ABORT};

}  // namespace

const plat::ProgramCommandLine QMCONV_COMMAND_LINE{
    "qmconv", QMTOOLS_VERSION, {BEFORE_OPTIONS, QMCONV_OPTIONS, AFTER_OPTIONS}, TOO_MANY, EXIT_USAGE};

}  // namespace qmconv
