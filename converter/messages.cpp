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

// The run waits for another run in the directory to end.
const Message MSG_LOCK_WAIT{{sjis<u8"このディレクトリで実行中の処理の終了を待っています。">}};

}  // namespace qmconv
