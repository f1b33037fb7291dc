#include "messages.h"

namespace qmwide {

using plat::sjis;

const Message WMSG_NO_FILE_NAME{{sjis<u8"ファイル名がありません">}};
const Message WMSG_TOO_MANY_PARAMS{{sjis<u8"パラメータが多すぎます">}};
const Message WMSG_SOURCE_OPEN_FAILED{{sjis<u8"ソース・ファイルがオープンできません">}};
const Message WMSG_WORKFILE_CREATE_FAILED{{sjis<u8"ワーク・ファイルがつくれません">}};
const Message WMSG_CANNOT_WRITE{{sjis<u8"ソース・ディレクトリに書き込めません">}};
const Message WMSG_EOF_AFTER_LEAD_BYTE{{sjis<u8"全角第１バイトのあとにファイル・エンドがありました">}};
const Message WMSG_WIDEN_FAILED{{sjis<u8"半角->全角変換エラー">}};
const Message WMSG_NOT_SHIFT_JIS{{sjis<u8"Shift_JISのテキストではありません">}};
const Message WMSG_REPLACE_FAILED{{sjis<u8"ソース・ファイルを更新できません">}};
const Message WMSG_READ_FAILED{{sjis<u8"ソース・ファイルが読めません">}};
// The edit saved during the update, kept under the work name.
const Message WMSG_EDIT_KEPT{{sjis<u8"更新中に保存されたソース・ファイルは tmpfile.$$$ にあります">}};
// The run waits for another run in the directory to end.
const Message WMSG_LOCK_WAIT{{sjis<u8"このディレクトリで実行中の処理の終了を待っています。">}};

const Message WMSG_WOULD_WIDEN{{sjis<u8"ソース・ファイル %s を変換できます">}};
const Message WMSG_STDOUT_WRITE_FAILED{{sjis<u8"標準出力に書き込めません">}};

}  // namespace qmwide
