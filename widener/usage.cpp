#include "usage.h"

#include "platform/message.h"

namespace qmwide {

namespace {

using plat::sjis;

// Eighteen texts, each printed as a line: the usage text as it always was
// (three of its six end in a line feed of their own, so it shows nine
// lines, as qmconv's usage text is laid out), then a blank line and the
// options, 22 lines in all.
const plat::CatalogueText WIDE_USAGE_TEXT[] = {
    sjis<u8"テキスト全角変換ツール QMWIDE">,
    sjis<u8"このプログラムはShift_JISのテキスト・ファイルの半角文字(ASCIIと半角カナ)を">,
    sjis<u8"すべて全角文字に変換するためのものです。\n">,
    sjis<u8"次のように入力して使用してください。\n">,
    sjis<u8"qmwide filename\n">,
    sjis<u8"名前が-で始まるファイルは qmwide -- filename と入力してください。">,
    sjis<u8"\nqmwide [オプション]... filename">,
    sjis<u8"  -n, --dry-run   ファイルを変更せずに、変換できるかどうかを調べます。">,
    sjis<u8"  -b, --backup    元のファイルを filename~ として残します。">,
    sjis<u8"  -c, --stdout    ファイルを変更せずに、変換結果を標準出力に書き出します。">,
    sjis<u8"                  filenameが - またはないときは、標準入力を変換します。">,
    sjis<u8"                  リンクやFIFOも読めます。">,
    sjis<u8"  -p, --preserve-timestamps">,
    sjis<u8"                  元のファイルの更新日時とアクセス日時を残します。">,
    sjis<u8"  -S, --suffix=SUFFIX">,
    sjis<u8"                  -b で残すファイルの名前に ~ の代わりに SUFFIX を付けます。">,
    sjis<u8"  -h, --help      この説明を表示します。">,
    sjis<u8"  --version       バージョンを表示します。">,
};

}  // namespace

void show_wide_usage(plat::Console& con) { plat::print_lines(con, WIDE_USAGE_TEXT); }

}  // namespace qmwide
