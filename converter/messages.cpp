#include "messages.h"

namespace qmconv {

using plat::sjis;

const Message MSG_TOO_MANY_PARAMS{{sjis<u8"パラメータが多すぎます。">}};
const Message MSG_BAD_FILE_NAME{{sjis<u8"ファイル名が不正です。 -> %s">}};
const Message MSG_OPEN_FAILED{{sjis<u8"ファイル %s はオープンできません。">}};
const Message MSG_WORKFILE_OPEN_FAILED{{sjis<u8"更新用ワーク・ファイルがオープンできません。">}};
const Message MSG_NO_MEMORY{{sjis<u8"ワーク・メモリが不足しています。">}};
const Message MSG_BAD_CONTENT{{sjis<u8"ファイル %s の内容が異常です。">}};
const Message MSG_WRITE_FAILED{{sjis<u8"ディスクがいっぱいか、またはそれ以外の理由で書き込めません。">}};
const Message MSG_IMAGE_OPEN_FAILED{{sjis<u8"画像データ・ファイル%sがオープンできません。">}};
const Message MSG_BAD_IMAGE_CONTENT{{sjis<u8"画像データ・ファイル%sの内容が異常です。">}};
const Message MSG_ALREADY_V300{{
    sjis<u8"このファイルはVersion3.00用のファイルです。">,
    sjis<u8"変換の必要はありません。">,
}};
const Message MSG_NOT_CONVERTIBLE{{
    sjis<u8"このファイルは《ペンリム》のデータではないか、">,
    sjis<u8"またはVersion2.01未満のファイル、">,
    sjis<u8"または内容が損傷しています。-> %s">,
}};
const Message MSG_ABORT{{sjis<u8"処理を中止します。">}};
const Message MSG_REPLACE_FAILED{{sjis<u8"ファイル %s は更新できません。">}};
// The edit saved during the update, kept under the work name that %s names.
const Message MSG_EDIT_KEPT{{sjis<u8"更新中に保存されたファイルは %s にあります。">}};

// What a dry run says when the real run would succeed.
const Message MSG_WOULD_CONVERT{{sjis<u8"ファイル %s を変換できます。">}};
const Message MSG_WOULD_FINISH_SET{{sjis<u8"ファイル %s の中断された変換を完了できます。">}};

namespace {

// Twenty-six texts, each printed as a line: the usage text as it always
// was (eight of its fourteen end in a line feed of their own, so it shows
// 22 lines), then a blank line and the options, then a blank line and where
// names are limited, 36 lines in all. The commas of the IDX line are
// half-width (U+FF64).
const plat::CatalogueText USAGE_TEXT[] = {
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
    sjis<u8"  -n, --dry-run   ファイルを変更せずに、変換できるかどうかを調べます。">,
    sjis<u8"  -b, --backup    元のファイルを filename.ext~ として残します。">,
    sjis<u8"  -p, --preserve-timestamps">,
    sjis<u8"                  元のファイルの更新日時とアクセス日時を残します。">,
    sjis<u8"  -S, --suffix=SUFFIX">,
    sjis<u8"                  -b で残すファイルの名前に ~ の代わりに SUFFIX を付けます。">,
    sjis<u8"  -h, --help      この説明を表示します。">,
    sjis<u8"  --version       バージョンを表示します。">,
    sjis<u8"  --              これより後の引数はファイル名です。">,
    sjis<u8"\nfilenameのドットより前は12バイト(全角文字は2バイト)までです。">,
    sjis<u8"長い名前のファイルは短い名前に変えて変換し、元の名前に戻してください。">,
};

}  // namespace

void show_usage(plat::Console& con) { plat::print_lines(con, USAGE_TEXT); }

}  // namespace qmconv
