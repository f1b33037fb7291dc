// The tools' messages in English: one entry for each message of the two
// catalogues (converter/messages.cpp, widener/messages.cpp), by its name
// there, with its lines as the tool prints them ("%s" for the file name),
// the same lines in English, and a next step where there is one. The page
// shows the English under each Japanese line of a tool's; the page test
// checks this table against both catalogues, line for line.
"use strict";

// The converter takes a name whose first dot lies among its first 13 bytes
// (converter/frontend.cpp), counted in the bytes of the old system's
// encoding whatever the name's own: a kanji takes 2 bytes.
const QM_NAME_BYTES_BEFORE_DOT = 12;
const QM_NAME_KANJI_BEFORE_DOT = Math.floor(QM_NAME_BYTES_BEFORE_DOT / 2);

const QM_MESSAGES = {
  qmconv: [
    { name: "MSG_TOO_MANY_PARAMS", ja: ["パラメータが多すぎます。"], en: ["Too many parameters."] },
    {
      name: "MSG_BAD_FILE_NAME",
      ja: ["ファイル名が不正です。 -> %s"],
      en: ["The file name is not valid. -> %s"],
      next: {
        ja:
          `名前を変えてください: 最初のピリオドの前は半角英数字 ${QM_NAME_BYTES_BEFORE_DOT} 文字` +
          `（漢字なら ${QM_NAME_KANJI_BEFORE_DOT} 文字）まで、拡張子は CFG か IDX です。`,
        en:
          `Rename it: at most ${QM_NAME_BYTES_BEFORE_DOT} letters or digits ` +
          `(or ${QM_NAME_KANJI_BEFORE_DOT} kanji) before the first dot, and the extension CFG or IDX.`,
      },
    },
    { name: "MSG_OPEN_FAILED", ja: ["ファイル %s はオープンできません。"], en: ["The file %s cannot be opened."] },
    {
      name: "MSG_WORKFILE_OPEN_FAILED",
      ja: ["更新用ワーク・ファイルがオープンできません。"],
      en: ["The work file for the update cannot be opened."],
    },
    { name: "MSG_NO_MEMORY", ja: ["ワーク・メモリが不足しています。"], en: ["There is not enough working memory."] },
    { name: "MSG_BAD_CONTENT", ja: ["ファイル %s の内容が異常です。"], en: ["The contents of the file %s are not valid."] },
    {
      name: "MSG_WRITE_FAILED",
      ja: ["ディスクがいっぱいか、またはそれ以外の理由で書き込めません。"],
      en: ["The disk is full, or the file cannot be written for another reason."],
    },
    {
      name: "MSG_IMAGE_OPEN_FAILED",
      ja: ["画像データ・ファイル%sがオープンできません。"],
      en: ["The image data file %s cannot be opened."],
      next: {
        ja: "索引セットの GPD ファイルも一緒に入れてください。",
        en: "Add the set's GPD file too.",
      },
    },
    {
      name: "MSG_BAD_IMAGE_CONTENT",
      ja: ["画像データ・ファイル%sの内容が異常です。"],
      en: ["The contents of the image data file %s are not valid."],
    },
    {
      name: "MSG_ALREADY_V300",
      ja: ["このファイルはVersion3.00用のファイルです。", "変換の必要はありません。"],
      en: ["This file is already a file of version 3.00.", "It needs no conversion."],
    },
    {
      name: "MSG_NOT_CONVERTIBLE",
      ja: ["このファイルは《ペンリム》のデータではないか、", "またはVersion2.01未満のファイル、", "または内容が損傷しています。-> %s"],
      en: ["This file is not data of 《ペンリム》,", "or is a file older than version 2.01,", "or its contents are damaged. -> %s"],
    },
    { name: "MSG_ABORT", ja: ["処理を中止します。"], en: ["Processing stopped."] },
    { name: "MSG_REPLACE_FAILED", ja: ["ファイル %s は更新できません。"], en: ["The file %s cannot be updated."] },
    {
      name: "MSG_EDIT_KEPT",
      ja: ["更新中に保存されたファイルは %s にあります。"],
      en: ["A file saved while this one was being updated is kept as %s."],
      next: {
        ja: "そのファイルを別の名前に移してください。次の変換でその名前は消されます。",
        en: "Move it to a name of your own: the next conversion here removes that name.",
      },
    },
    { name: "MSG_WOULD_CONVERT", ja: ["ファイル %s を変換できます。"], en: ["The file %s can be converted."] },
    {
      name: "MSG_WOULD_FINISH_SET",
      ja: ["ファイル %s の中断された変換を完了できます。"],
      en: ["The interrupted conversion of the file %s can be finished."],
    },
    {
      name: "MSG_LOCK_WAIT",
      ja: ["このディレクトリで実行中の処理の終了を待っています。"],
      en: ["Waiting for the run under way in this directory to end."],
    },
  ],
  qmwide: [
    { name: "WMSG_NO_FILE_NAME", ja: ["ファイル名がありません"], en: ["No file name was given."] },
    { name: "WMSG_TOO_MANY_PARAMS", ja: ["パラメータが多すぎます"], en: ["Too many parameters."] },
    { name: "WMSG_SOURCE_OPEN_FAILED", ja: ["ソース・ファイルがオープンできません"], en: ["The source file cannot be opened."] },
    { name: "WMSG_WORKFILE_CREATE_FAILED", ja: ["ワーク・ファイルがつくれません"], en: ["The work file cannot be made."] },
    { name: "WMSG_CANNOT_WRITE", ja: ["ソース・ディレクトリに書き込めません"], en: ["The source's folder cannot be written to."] },
    {
      name: "WMSG_EOF_AFTER_LEAD_BYTE",
      ja: ["全角第１バイトのあとにファイル・エンドがありました"],
      en: ["The file ends after the first byte of a full-width character."],
      next: {
        ja: "テキストの最後が切れています。元のテキストを確かめてください。",
        en: "The text is cut off at its end: check where it came from.",
      },
    },
    {
      name: "WMSG_WIDEN_FAILED",
      ja: ["半角->全角変換エラー"],
      en: ["Half-width to full-width conversion error: the text holds a byte that has no full-width form."],
      next: {
        ja: "タブなどの制御文字や、Shift_JIS のテキストにはないバイトが含まれています。",
        en: "It holds a control character such as a tab, or a byte no Shift_JIS text holds.",
      },
    },
    {
      name: "WMSG_NOT_SHIFT_JIS",
      ja: ["Shift_JISのテキストではありません"],
      en: ["This is not a Shift_JIS text."],
      next: {
        ja: "このテキストはすでに UTF-8 です。全角にする必要はないか、先に Shift_JIS に変換してください。",
        en: "This text is already UTF-8; it needs no widening, or convert it to Shift_JIS first.",
      },
    },
    { name: "WMSG_REPLACE_FAILED", ja: ["ソース・ファイルを更新できません"], en: ["The source file cannot be updated."] },
    { name: "WMSG_READ_FAILED", ja: ["ソース・ファイルが読めません"], en: ["The source file cannot be read."] },
    {
      name: "WMSG_EDIT_KEPT",
      ja: ["更新中に保存されたソース・ファイルは tmpfile.$$$ にあります"],
      en: ["A source file saved while it was being updated is kept as tmpfile.$$$."],
      next: {
        ja: "そのファイルを別の名前に移してください。次の変換でその名前は消されます。",
        en: "Move it to a name of your own: the next conversion here removes that name.",
      },
    },
    { name: "WMSG_WOULD_WIDEN", ja: ["ソース・ファイル %s を変換できます"], en: ["The source file %s can be converted."] },
    { name: "WMSG_STDOUT_WRITE_FAILED", ja: ["標準出力に書き込めません"], en: ["Standard output cannot be written to."] },
    {
      name: "WMSG_LOCK_WAIT",
      ja: ["このディレクトリで実行中の処理の終了を待っています。"],
      en: ["Waiting for the run under way in this directory to end."],
    },
  ],
};

// The argument that names the file `name` to `tool`: qmwide takes "-" for
// standard input even after "--", so a file of that name is "./-".
function qm_argument_of(tool, name) {
  return tool === "qmwide" && name === "-" ? "./-" : name;
}

// A line the tool wrote in English itself (on standard error, after its
// catalogue lines): one that names the tool, or points at its help.
function qm_is_english_line(tool, line) {
  return /^[\x20-\x7e]*$/.test(line) && (line.startsWith(tool + ": ") || line.startsWith("Try '" + tool + " "));
}

// The English of each line `tool` printed: [{ja, en, next, english}], en
// null for a line of no catalogue entry (a usage or version line), next the
// next step of the entry whose last line it is, english true for a line the
// tool wrote in English.
function qm_english_lines(tool, text) {
  const lines = text.replace(/\n$/, "").split("\n");
  const entries = QM_MESSAGES[tool] || [];
  return lines.map((ja) => {
    if (qm_is_english_line(tool, ja)) return { ja, en: null, next: null, english: true };
    for (const entry of entries) {
      for (let i = 0; i < entry.ja.length; i++) {
        const [before, after] = entry.ja[i].split("%s");
        let name = null;
        if (after === undefined) {
          if (ja !== before) continue;
        } else if (ja.length >= before.length + after.length && ja.startsWith(before) && ja.endsWith(after)) {
          name = ja.slice(before.length, ja.length - after.length);
        } else {
          continue;
        }
        const en = name === null ? entry.en[i] : entry.en[i].replace("%s", () => name);
        return { ja, en, next: i === entry.ja.length - 1 ? entry.next || null : null };
      }
    }
    return { ja, en: null, next: null, english: false };
  });
}
