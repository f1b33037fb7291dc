// The page: takes the files the user drops or picks, tells for each what it
// is and what the tool would do with it, converts on request and offers the
// converted files as downloads (one ZIP for an index set). The tools run in
// a worker (qmtools-worker.js), which reads the user's files and keeps
// what the tools write as Blobs; the user's files are only ever read. The page connects nowhere and fetches
// nothing: the module comes in qmtools-wasm.js, a script beside it.
"use strict";

(function () {
  // The check converts copies and keeps the result, which the conversion
  // then offers: what is offered is what the tool made on the check.
  const SET_MEMBERS = ["USF", "GPI", "GPD"];
  // The files of a set the tool writes, for the progress of its run.
  const SET_CONVERTED = ["IDX", "USF", "GPI"];

  const $ = (id) => document.getElementById(id);
  const page = {
    module: null,
    worker: null,
    queue: Promise.resolve(),
    files: new Map(), // name -> File, as dropped
    items: new Map(), // key -> item
    notices: [], // lines about files that make no item
    next_id: 1,
  };

  // ---- Texts of the page: Japanese, English beside it.

  function bilingual(element, ja, en) {
    element.textContent = ja + " ";
    const english = document.createElement("span");
    english.className = "en";
    english.lang = "en";
    english.textContent = en;
    element.append(english);
    return element;
  }

  function line(className, ja, en) {
    const p = document.createElement("p");
    p.className = className;
    return bilingual(p, ja, en);
  }

  function bytes_text(n) {
    return n.toLocaleString("en-US") + " バイト";
  }

  // ---- Files and what they are.

  // Upper case as the tools fold names: the letters a to z, nothing else
  // (toUpperCase() would also fold "ı" into "I" and "ａ" into "Ａ").
  function ascii_upper(name) {
    return name.replace(/[a-z]/g, (c) => c.toUpperCase());
  }

  function extension_of(name) {
    const dot = name.lastIndexOf(".");
    return dot < 0 ? "" : ascii_upper(name.slice(dot + 1));
  }

  // An index set's base name: the part before the first dot, as qmconv
  // names the companions of an index file.
  function set_base_of(name) {
    const dot = name.indexOf(".");
    return dot < 0 ? name : name.slice(0, dot);
  }

  const DATA_ONLY_JA = "qmconv が変換できるのは Version 2.01 のデータ・ファイルだけです。";
  const DATA_ONLY_EN = "qmconv converts data files of version 2.01 only.";
  const KINDS = {
    cfg: { tool: "qmconv", ja: "環境ファイル (CFG)", en: "environment file (CFG)", only_ja: DATA_ONLY_JA, only_en: DATA_ONLY_EN },
    set: {
      tool: "qmconv",
      ja: "索引セット (IDX・USF・GPI・GPD)",
      en: "index set (IDX, USF, GPI, GPD)",
      only_ja: DATA_ONLY_JA,
      only_en: DATA_ONLY_EN,
    },
    text: {
      tool: "qmwide",
      ja: "テキスト・ファイル (Shift_JIS)",
      en: "text file (Shift_JIS)",
      only_ja: "qmwide が全角にできるのは Shift_JIS のテキストだけです。",
      only_en: "qmwide widens Shift_JIS texts only.",
    },
  };

  // The items the files make: a CFG file, an index file with the files of
  // its set, a text; and the set members without their index file.
  function group_files() {
    const wanted = new Map();
    const claimed = new Set();
    for (const [name, file] of page.files) {
      const ext = extension_of(name);
      if (ext === "CFG") wanted.set("cfg:" + name, { kind: "cfg", name, files: [file] });
      if (ext !== "IDX") continue;
      const base = set_base_of(name);
      const files = [file];
      for (const member of SET_MEMBERS) {
        for (const [other, other_file] of spellings_of(base + "." + member, page.files)) {
          files.push(other_file);
          claimed.add(other);
        }
      }
      const order = (file) => ["IDX", ...SET_MEMBERS].indexOf(extension_of(file.name));
      files.sort((a, b) => order(a) - order(b) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      wanted.set("set:" + name, { kind: "set", name, files });
    }
    for (const [name, file] of page.files) {
      const ext = extension_of(name);
      if (ext === "CFG" || ext === "IDX") continue;
      if (SET_MEMBERS.includes(ext)) {
        if (!claimed.has(name)) wanted.set("lone:" + name, { kind: "lone", name, files: [file] });
        continue;
      }
      wanted.set("text:" + name, { kind: "text", name, files: [file] });
    }
    return wanted;
  }

  // The files of `files` whose names are `name` ignoring ASCII case, as the
  // converter looks a companion up: each of them goes into the tool's folder
  // with the index file, and the tool takes the one it takes (the page shows
  // which, from what the tool read).
  function spellings_of(name, files) {
    const upper = ascii_upper(name);
    return [...files].filter(([other]) => ascii_upper(other) === upper);
  }

  function same_files(a, b) {
    return a.length === b.length && a.every((file, i) => file === b[i]);
  }

  function add_files(files, folders) {
    const refused = [];
    for (const name of folders) refused.push({ kind: "folder", name });
    for (const file of files) {
      if (page.files.has(file.name)) {
        refused.push({ kind: "duplicate", name: file.name });
        continue;
      }
      page.files.set(file.name, file);
    }
    page.notices.push(...refused);
    const wanted = group_files();
    for (const [key, item] of page.items) {
      const next = wanted.get(key);
      if (next && same_files(next.files, item.files)) continue;
      item.element.remove();
      page.items.delete(key);
    }
    let first_new = null;
    for (const [key, next] of wanted) {
      if (page.items.has(key)) continue;
      const item = { ...next, key, id: page.next_id++, check: null, result: null };
      page.items.set(key, item);
      $("items").append(render_item(item));
      first_new ||= item;
      if (item.kind !== "lone") check(item);
    }
    render_notices();
    $("toolbar").hidden = page.items.size === 0 && page.notices.length === 0;
    update_toolbar();
    // What the files became, brought into view below the drop zone.
    if (first_new) first_new.element.scrollIntoView({ block: "nearest" });
  }

  // ---- Running the tools in the worker.

  // A connection the page's policy stopped, in the page or its worker: there
  // is none to make, so one is shown as a fault of the page.
  function show_blocked(url) {
    const list = $("blocked");
    list.hidden = false;
    const li = document.createElement("li");
    bilingual(li, "通信を止めました: " + url, "A connection was stopped: " + url);
    list.append(li);
  }

  function start_worker() {
    const source = zip_crc32_update.toString() + "\n(" + qmtools_worker.toString() + ")(self);";
    const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    const worker = new Worker(url);
    // Messages of the run under way go to its handler (run_tool).
    worker.on_run_message = () => {};
    const ready = new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        const message = event.data;
        if (message.op === "blocked") return show_blocked(message.url);
        if (message.op === "ready") {
          URL.revokeObjectURL(url);
          resolve(worker);
        } else if (message.op === "failed") {
          reject(new Error(message.error));
        } else {
          worker.on_run_message(message);
        }
      };
      worker.onerror = (event) => reject(new Error(event.message || "the worker did not start"));
    });
    worker.postMessage({ op: "load", module: page.module });
    return ready;
  }

  // Runs `command` over `files` in the worker, one run at a time; the
  // worker reads back the files the tool replaced. `writes` is how many
  // bytes the run is expected to write, for its progress. Each run has a
  // worker of its own, which goes with its memory when the run is over.
  function run_tool(command, files, writes, on_progress) {
    const run = page.queue.then(async () => {
      const worker = page.worker || (await start_worker());
      page.worker = null;
      const id = page.next_id++;
      return new Promise((resolve, reject) => {
        const fail = (error) => {
          worker.terminate();
          reject(new Error(error));
        };
        worker.on_run_message = (message) => {
          if (message.id !== id) return;
          if (message.op === "progress") on_progress(message.done / message.total);
          if (message.op === "done") {
            worker.terminate();
            resolve(message);
          }
          if (message.op === "error") fail(message.error);
        };
        worker.onerror = (event) => fail(event.message || "the worker stopped");
        worker.postMessage({ op: "run", id, command, files, writes });
      });
    });
    page.queue = run.catch(() => {});
    return run;
  }

  // What a tool is run on: every dropped file is a file, whatever its
  // name, so the name follows "--".
  // qmwide reads a name "-" as standard input even after "--", as other
  // tools do, so a file of that name is given as "./-".
  function command_of(item) {
    const tool = KINDS[item.kind].tool;
    return [tool, "--", qm_argument_of(tool, item.name)];
  }

  // The bytes the run is expected to write: the files it converts.
  function expected_writes(item) {
    const written =
      item.kind === "set" ? item.files.filter((f) => SET_CONVERTED.includes(extension_of(f.name))) : item.files;
    return written.reduce((n, f) => n + f.size, 0);
  }

  async function run_item(item) {
    const command = command_of(item);
    // The whole run: the tool's reads and writes.
    const message = await run_tool(command, item.files, expected_writes(item), (fraction) => {
      item.view.progress.hidden = false;
      item.view.progress.value = fraction;
      item.view.progress.setAttribute("aria-valuetext", Math.round(fraction * 100) + "%");
    });
    const outputs = message.files.map((f) => ({ name: f.name, blob: f.blob, size: f.size, crc: f.crc }));
    return { command, status: message.status, messages: message.messages, outputs, read: message.read };
  }

  // What the tool would do: its lines, with the sizes before and after.
  async function check(item) {
    // A data file is binary throughout: only a known signature tells there.
    item.sniffed = item.kind === "text" ? await sniff(item.files[0]) : await sniff(item.files[0], true);
    if (item.sniffed) bilingual(item.view.what, item.sniffed.ja, item.sniffed.en);
    if (item.kind === "text" && item.files[0].size === 0) {
      show_state(
        item,
        "empty",
        "空のファイルです。変換するものはありません。",
        "The file is empty: there is nothing to convert.",
      );
      update_toolbar();
      return;
    }
    show_state(item, "busy", "確認中…", "Checking…");
    item.element.setAttribute("aria-busy", "true");
    // The bar is there while the item is busy, at 0% while its run waits its turn.
    item.view.progress.value = 0;
    item.view.progress.hidden = false;
    try {
      item.check = await run_item(item);
    } catch (error) {
      item.check = { failed: String(error) };
    } finally {
      item.element.removeAttribute("aria-busy");
      item.view.progress.hidden = true;
    }
    if (item.check.status === 0) item.result = item.check;
    render_check(item);
    update_toolbar();
  }

  // What the page makes of a text's first bytes: a file that is plainly
  // not a text (a known signature, NUL bytes), or a text in UTF-8; null
  // for what may be a Shift_JIS text.
  const SIGNATURES = [
    [[0xff, 0xd8, 0xff], "JPEG 画像", "a JPEG image"],
    [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG 画像", "a PNG image"],
    [[0x47, 0x49, 0x46, 0x38], "GIF 画像", "a GIF image"],
    [[0x25, 0x50, 0x44, 0x46, 0x2d], "PDF 文書", "a PDF document"],
    [[0x50, 0x4b, 0x03, 0x04], "ZIP アーカイブ", "a ZIP archive"],
    [[0x50, 0x4b, 0x05, 0x06], "ZIP アーカイブ", "a ZIP archive"],
    [[0x1f, 0x8b], "gzip アーカイブ", "a gzip archive"],
    [[0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c], "7z アーカイブ", "a 7z archive"],
    [[0x52, 0x61, 0x72, 0x21, 0x1a, 0x07], "RAR アーカイブ", "a RAR archive"],
    [[0x7f, 0x45, 0x4c, 0x46], "プログラム (ELF)", "a program (ELF)"],
    [[0xff, 0xfe], "UTF-16 のテキスト", "a text in UTF-16"],
    [[0xfe, 0xff], "UTF-16 のテキスト", "a text in UTF-16"],
  ];

  // What the page says a file is: `ja` and `en` for its kind line,
  // `what_ja` and `what_en` for the line that says why it is refused.
  function kind_of(ja, en, binary, line_ja = ja, line_en = en) {
    return { ja: line_ja, en: line_en, binary, what_ja: ja, what_en: en };
  }

  async function sniff(file, signatures_only = false) {
    const head = new Uint8Array(await file.slice(0, 65536).arrayBuffer());
    for (const [sig, ja, en] of SIGNATURES) {
      if (!sig.every((b, i) => head[i] === b)) continue;
      if (signatures_only) return kind_of(ja, en, true, ja + "（データ・ファイルではありません）", en + " (not a data file)");
      return kind_of(ja, en, true, ja + "（テキストではありません）", en + " (not a text)");
    }
    if (signatures_only) return null;
    if (head.includes(0)) {
      return kind_of(
        "バイナリ・データ",
        "binary data",
        true,
        "バイナリ・データ（テキストではありません）",
        "binary data, not a text (it holds NUL bytes)",
      );
    }
    // UTF-8 throughout, with a character of three or four bytes (kana,
    // kanji): what qmwide refuses as not Shift_JIS. A sequence cut at the
    // end of the sample does not count against it.
    let sample = head;
    if (file.size > head.length) {
      let cut = sample.length;
      while (cut > sample.length - 4 && cut > 0 && (sample[cut - 1] & 0xc0) === 0x80) cut--;
      if (cut > 0 && sample[cut - 1] >= 0xc0) cut--;
      sample = sample.subarray(0, cut);
    }
    try {
      const text = new TextDecoder("utf-8", { fatal: true }).decode(sample);
      if ([...text].some((c) => c.codePointAt(0) >= 0x800)) return kind_of("UTF-8 のテキスト", "a text in UTF-8", false);
    } catch {
      // Not UTF-8: a Shift_JIS text, as far as the page can tell.
    }
    return null;
  }

  // Offers what the check made; `focus` moves the focus to its download.
  async function convert(item, focus) {
    if (!item.check || item.check.status !== 0 || item.converted) return;
    item.view.convert.disabled = true;
    if (!item.result) {
      show_state(item, "busy", "変換中…", "Converting…");
      try {
        item.result = await run_item(item);
      } catch (error) {
        item.result = { failed: String(error) };
      }
    }
    item.converted = true;
    render_result(item);
    update_toolbar();
    const link = item.view.actions.querySelector("a.download");
    if (focus && link) link.focus();
  }

  // ---- Showing the items.

  function render_item(item) {
    const li = document.createElement("li");
    li.className = "item";
    li.dataset.name = item.name;
    li.dataset.kind = item.kind;
    const title = document.createElement("h2");
    title.textContent = item.name;
    li.append(title);
    const what = document.createElement("p");
    what.className = "what";
    what.dataset.role = "what";
    if (item.kind === "lone") {
      bilingual(what, "索引セットのファイル", "a file of an index set");
    } else {
      bilingual(what, KINDS[item.kind].ja, KINDS[item.kind].en);
    }
    li.append(what);
    const members = document.createElement("ul");
    members.className = "members";
    for (const file of item.files) {
      const entry = document.createElement("li");
      entry.dataset.name = file.name;
      entry.append(file.name + ": " + bytes_text(file.size));
      members.append(entry);
    }
    li.append(members);
    if (item.kind === "set") {
      const present = item.files.map((f) => extension_of(f.name));
      for (const member of SET_MEMBERS.filter((m) => !present.includes(m))) {
        li.append(
          line(
            "missing",
            set_base_of(item.name) + "." + member + " がありません。",
            set_base_of(item.name) + "." + member + " is missing.",
          ),
        );
      }
    }
    // Each change of the item's state is read out.
    const state = document.createElement("p");
    state.className = "state";
    state.setAttribute("role", "status");
    state.id = "state-" + item.id;
    li.append(state);
    const progress = document.createElement("progress");
    progress.max = 1;
    progress.value = 0;
    progress.hidden = true;
    progress.setAttribute("aria-labelledby", state.id);
    li.append(progress);
    const outcome = document.createElement("div");
    outcome.className = "outcome";
    li.append(outcome);
    const actions = document.createElement("div");
    actions.className = "actions";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "convert";
    button.hidden = true;
    bilingual(button, "変換", "Convert");
    button.addEventListener("click", () => convert(item, true));
    actions.append(button);
    li.append(actions);
    item.element = li;
    item.view = { what, state, progress, outcome, members, convert: button, actions };
    if (item.kind === "lone") {
      show_state(
        item,
        "refused",
        "このファイルだけでは変換できません。同じ名前の索引ファイル (" +
          set_base_of(item.name) +
          ".IDX) も入れてください。",
        "This file cannot be converted on its own: add its index file (" + set_base_of(item.name) + ".IDX) too.",
      );
    }
    return li;
  }

  function show_state(item, state, ja, en) {
    item.element.dataset.state = state;
    bilingual(item.view.state, ja, en);
  }

  function command_line(run) {
    const p = document.createElement("p");
    p.className = "command";
    const code = document.createElement("code");
    code.textContent = "$ " + run.command.join(" ");
    p.append(code);
    return p;
  }

  // The tool's messages, each line exactly as it printed it, with its
  // English under it (web/messages.js) and the next step where there is one.
  function messages_block(run) {
    const block = document.createElement("div");
    block.className = "messages";
    for (const { ja, en, next, english } of qm_english_lines(run.command[0], run.messages)) {
      const p = document.createElement("p");
      p.className = "line";
      // A line the tool wrote in English needs no rendering under it.
      if (english) p.dataset.english = "true";
      const original = document.createElement("span");
      original.className = "ja";
      original.lang = english ? "en" : "ja";
      original.textContent = ja;
      p.append(original);
      if (en !== null) {
        const english = document.createElement("span");
        english.className = "en";
        english.lang = "en";
        english.textContent = en;
        p.append(english);
      }
      block.append(p);
      if (next) block.append(line("next", next.ja, next.en));
    }
    return block;
  }

  function render_check(item) {
    const run = item.check;
    const outcome = item.view.outcome;
    outcome.replaceChildren();
    if (!run.failed) item.element.dataset.status = run.status;
    if (run.failed) {
      show_state(item, "refused", "ページの中で変換が止まりました: " + run.failed, "The page failed: " + run.failed);
      return;
    }
    outcome.append(command_line(run));
    if (run.messages !== "") outcome.append(messages_block(run));
    if (run.status !== 0) {
      show_state(
        item,
        "refused",
        "変換できません（終了ステータス " + run.status + "）。元のファイルはそのままです。",
        "Cannot be converted (exit status " + run.status + "). The original stays as it is.",
      );
      // What the page made of the file, when that is why.
      if (item.sniffed && item.sniffed.binary) {
        outcome.append(
          line(
            "why",
            "このファイルは" + item.sniffed.what_ja + "のようです。" + KINDS[item.kind].only_ja,
            "This file looks like " + item.sniffed.what_en + ": " + KINDS[item.kind].only_en,
          ),
        );
      }
      return;
    }
    if (item.kind === "set") {
      show_state(
        item,
        "ready",
        "変換できます。IDX・USF・GPI が Version 3.00 になります（GPD は読むだけで、変わりません）。",
        "Can be converted: IDX, USF and GPI become version 3.00 (GPD is only read and stays as it is).",
      );
    } else if (item.kind === "cfg") {
      show_state(item, "ready", "変換できます。Version 3.00 になります。", "Can be converted to version 3.00.");
    } else {
      show_state(item, "ready", "半角文字を全角にできます。", "Its half-width characters can be widened.");
    }
    show_sizes(item, run);
    item.view.convert.hidden = false;
  }

  // Each file's size before and after, that it is only read, or that the
  // tool did not read it (it took another spelling of the name, or had no
  // use for the file).
  function show_sizes(item, run) {
    for (const entry of item.view.members.children) {
      const file = item.files.find((f) => f.name === entry.dataset.name);
      const output = run.outputs.find((o) => o.name === file.name);
      const after = document.createElement("span");
      after.className = "after";
      if (output) {
        after.textContent = " → " + bytes_text(output.size);
      } else if (run.read.includes(file.name)) {
        bilingual(after, "（読むだけ）", "(only read)");
      } else {
        entry.dataset.unused = "true";
        bilingual(after, "（qmconv はこのファイルを読みませんでした）", "(qmconv did not read this file)");
      }
      entry.append(after);
    }
  }

  function download_link(name, blob) {
    const a = document.createElement("a");
    a.className = "button download";
    a.download = name;
    a.href = URL.createObjectURL(blob);
    bilingual(a, "ダウンロード: " + name, "Download");
    return a;
  }

  function render_result(item) {
    const run = item.result;
    item.view.convert.hidden = true;
    if (run.failed) {
      show_state(item, "refused", "ページの中で変換が止まりました: " + run.failed, "The page failed: " + run.failed);
      return;
    }
    if (run !== item.check) {
      item.element.dataset.status = run.status;
      item.view.outcome.replaceChildren(command_line(run));
      if (run.messages !== "") item.view.outcome.append(messages_block(run));
    }
    if (run.status !== 0) {
      show_state(
        item,
        "refused",
        "変換できませんでした（終了ステータス " + run.status + "）。元のファイルはそのままです。",
        "Not converted (exit status " + run.status + "). The original stays as it is.",
      );
      return;
    }
    item.downloads = item.kind === "set" ? [{ name: zip_name(item), blob: zip_store(run.outputs) }] : run.outputs;
    show_state(
      item,
      "done",
      item.kind === "set" ? "変換しました。3 つのファイルを ZIP にまとめました。" : "変換しました。",
      item.kind === "set" ? "Converted: the three files are in one ZIP." : "Converted.",
    );
    for (const d of item.downloads) item.view.actions.append(download_link(d.name, d.blob));
  }

  function zip_name(item) {
    return set_base_of(item.name) + ".zip";
  }

  function render_notices() {
    let list = $("notices");
    if (!list) {
      list = document.createElement("ul");
      list.id = "notices";
      list.className = "notices";
      $("items").before(list);
    }
    list.replaceChildren();
    for (const notice of page.notices) {
      const li = document.createElement("li");
      li.dataset.name = notice.name;
      if (notice.kind === "folder") {
        bilingual(
          li,
          "フォルダー " + notice.name + " は入れられません。中のファイルを選んでください。",
          "The folder " + notice.name + " cannot be taken: choose the files in it.",
        );
      } else {
        bilingual(
          li,
          "同じ名前のファイル " + notice.name + " がすでに一覧にあります。入れませんでした。",
          "A file named " + notice.name + " is already listed; this one was not taken.",
        );
      }
      list.append(li);
    }
  }

  function update_toolbar() {
    const items = [...page.items.values()];
    const ready = items.filter((i) => i.check && i.check.status === 0 && !i.converted);
    $("convert-all").disabled = ready.length === 0;
    const refused = items.filter((i) => i.element.dataset.state === "refused").length;
    const done = items.filter((i) => i.downloads);
    bilingual(
      $("summary"),
      `${items.length} 件: 変換できるもの ${ready.length}、変換したもの ${done.length}、変換できないもの ${refused}`,
      `${items.length} in the list: ${ready.length} can be converted, ${done.length} converted, ${refused} cannot be`,
    );
    $("download-all").hidden = done.length < 2 || !$("download-all").href;
  }

  async function convert_all() {
    const items = [...page.items.values()];
    for (const item of items) await convert(item, false);
    // The converted files themselves, a set's among them.
    const done = items.filter((i) => i.downloads);
    if (done.length < 2) {
      const link = document.querySelector("#items a.download");
      if (link) link.focus();
      return;
    }
    const downloads = done.flatMap((i) => i.result.outputs);
    const all = $("download-all");
    if (all.href) URL.revokeObjectURL(all.href);
    all.download = "qmtools-converted.zip";
    all.href = URL.createObjectURL(zip_store(downloads));
    bilingual(all, "すべてを 1 つの ZIP で", "Everything in one ZIP");
    all.hidden = false;
    all.focus();
  }

  function clear() {
    for (const item of page.items.values()) {
      for (const a of item.element.querySelectorAll("a[href]")) URL.revokeObjectURL(a.href);
    }
    page.files.clear();
    page.items.clear();
    page.notices = [];
    $("items").replaceChildren();
    render_notices();
    const all = $("download-all");
    if (all.href) URL.revokeObjectURL(all.href);
    all.removeAttribute("href");
    all.hidden = true;
    $("toolbar").hidden = true;
  }

  // ---- Taking files.

  function files_of_drop(event) {
    const files = [];
    const folders = [];
    const items = event.dataTransfer.items ? [...event.dataTransfer.items] : [];
    if (items.length === 0) return { files: [...event.dataTransfer.files], folders };
    for (const entry of items) {
      if (entry.kind !== "file") continue;
      const handle = entry.webkitGetAsEntry ? entry.webkitGetAsEntry() : null;
      if (handle && handle.isDirectory) {
        folders.push(handle.name);
        continue;
      }
      const file = entry.getAsFile();
      if (file) files.push(file);
    }
    return { files, folders };
  }

  function take_files() {
    const drop = $("drop");
    for (const name of ["dragenter", "dragover"]) {
      drop.addEventListener(name, (event) => {
        event.preventDefault();
        drop.classList.add("over");
      });
    }
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("over");
      const { files, folders } = files_of_drop(event);
      add_files(files, folders);
    });
    // A file dropped beside the zone is not opened by the browser instead.
    for (const name of ["dragover", "drop"]) window.addEventListener(name, (event) => event.preventDefault());
    $("pick").addEventListener("change", (event) => {
      add_files([...event.target.files], []);
      event.target.value = "";
    });
    $("convert-all").addEventListener("click", convert_all);
    $("clear").addEventListener("click", clear);
  }

  // ---- Start.

  function module_bytes() {
    const text = atob(globalThis.QM_WASM_BASE64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  async function versions() {
    const lines = [];
    for (const tool of ["qmconv", "qmwide"]) {
      const run = await run_tool([tool, "--version"], [], 0, () => {});
      lines.push(run.messages.trim());
    }
    $("versions").textContent = lines.join(" · ");
  }

  async function start() {
    document.addEventListener("securitypolicyviolation", (event) => show_blocked(event.blockedURI));
    const status = $("load-status");
    if (typeof WebAssembly !== "object" || typeof Worker !== "function") {
      bilingual(
        status,
        "このブラウザーでは動きません（WebAssembly とワーカーが必要です）。",
        "This browser cannot run the page: it needs WebAssembly and workers.",
      );
      status.className = "status refused";
      return;
    }
    try {
      page.module = await WebAssembly.compile(module_bytes());
      page.worker = await start_worker();
      await versions();
    } catch (error) {
      bilingual(status, "読み込めませんでした: " + error, "The page could not start: " + error);
      status.className = "status refused";
      return;
    }
    bilingual(status, "準備ができました。", "Ready.");
    status.className = "status ready";
    document.body.dataset.ready = "true";
    take_files();
  }

  start();
})();
