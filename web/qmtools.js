// The page: takes the files the user drops or picks, tells for each what it
// is and what the tool would do with it, converts on request and offers the
// converted files as downloads (one ZIP for an index set). The tools run in
// a worker (qmtools-worker.js) over copies of the files in memory; the
// user's files are only ever read. The page connects nowhere and fetches
// nothing: the module comes in qmtools-wasm.js, a script beside it.
"use strict";

(function () {
  // The argument that makes a tool only tell what it would do. Until the
  // tools take one, the check converts copies and keeps the result, which
  // the conversion then offers; with it, the check runs the tool with it
  // and shows its line, and the conversion runs the tool itself.
  const DRY_RUN_OPTION = null;

  const SET_MEMBERS = ["USF", "GPI", "GPD"];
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

  const KINDS = {
    cfg: { tool: "qmconv", ja: "環境ファイル (CFG)", en: "environment file (CFG)" },
    set: { tool: "qmconv", ja: "索引セット (IDX・USF・GPI・GPD)", en: "index set (IDX, USF, GPI, GPD)" },
    text: { tool: "qmwide", ja: "テキスト・ファイル (Shift_JIS)", en: "text file (Shift_JIS)" },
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
      const base = ascii_upper(set_base_of(name));
      const files = [file];
      for (const [other, other_file] of page.files) {
        if (SET_MEMBERS.some((member) => ascii_upper(other) === base + "." + member)) {
          files.push(other_file);
          claimed.add(other);
        }
      }
      const order = (file) => ["IDX", ...SET_MEMBERS].indexOf(extension_of(file.name));
      wanted.set("set:" + name, { kind: "set", name, files: files.sort((a, b) => order(a) - order(b)) });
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
    for (const [key, next] of wanted) {
      if (page.items.has(key)) continue;
      const item = { ...next, key, id: page.next_id++, check: null, result: null };
      page.items.set(key, item);
      $("items").append(render_item(item));
      if (item.kind !== "lone") check(item);
    }
    render_notices();
    $("toolbar").hidden = page.items.size === 0 && page.notices.length === 0;
    update_toolbar();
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
    const source = "(" + qmtools_worker.toString() + ")(self);";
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

  // Runs `command` over `files` in the worker, one run at a time, and
  // reads back the files named in `read`.
  function run_tool(command, files, read, on_progress) {
    const run = page.queue.then(async () => {
      if (!page.worker) page.worker = await start_worker();
      const worker = page.worker;
      const id = page.next_id++;
      return new Promise((resolve, reject) => {
        // The module may be left in any state: the next run gets a new one.
        const fail = (error) => {
          worker.terminate();
          page.worker = null;
          reject(new Error(error));
        };
        worker.on_run_message = (message) => {
          if (message.id !== id) return;
          if (message.op === "progress") on_progress(message.done / message.total);
          if (message.op === "done") resolve(message);
          if (message.op === "error") fail(message.error);
        };
        worker.onerror = (event) => fail(event.message || "the worker stopped");
        worker.postMessage({ op: "run", id, command, files, read });
      });
    });
    page.queue = run.catch(() => {});
    return run;
  }

  // What a tool is run on: the name it is given and the files it reads.
  function command_of(item, dry_run) {
    const args = dry_run && DRY_RUN_OPTION ? [DRY_RUN_OPTION, item.name] : [item.name];
    return [KINDS[item.kind].tool, ...args];
  }

  function written_names(item) {
    if (item.kind !== "set") return [item.name];
    return item.files.map((f) => f.name).filter((name) => SET_CONVERTED.includes(extension_of(name)));
  }

  async function run_item(item, dry_run) {
    const command = command_of(item, dry_run);
    // A dry run writes nothing: there is nothing to read back.
    const read = dry_run && DRY_RUN_OPTION ? [] : written_names(item);
    try {
      // Shown from the tool's first report on: not while the run waits its turn.
      const message = await run_tool(command, item.files, read, (fraction) => {
        item.view.progress.hidden = false;
        item.view.progress.value = fraction;
      });
      const outputs = message.files
        .filter((f) => !f.missing)
        .map((f) => ({ name: f.name, blob: new Blob(f.parts, { type: "application/octet-stream" }), size: f.size }));
      return { command, status: message.status, messages: message.messages, outputs };
    } finally {
      item.view.progress.hidden = true;
    }
  }

  // What the tool would do: its line, with the sizes before and after.
  async function check(item) {
    show_state(item, "busy", "確認中…", "Checking…");
    try {
      item.check = await run_item(item, true);
    } catch (error) {
      item.check = { failed: String(error) };
    }
    if (!DRY_RUN_OPTION && item.check.status === 0) item.result = item.check;
    render_check(item);
    update_toolbar();
  }

  async function convert(item) {
    if (!item.check || item.check.status !== 0 || item.converted) return;
    item.view.convert.disabled = true;
    if (!item.result) {
      show_state(item, "busy", "変換中…", "Converting…");
      try {
        item.result = await run_item(item, false);
      } catch (error) {
        item.result = { failed: String(error) };
      }
    }
    item.converted = true;
    await render_result(item);
    update_toolbar();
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
    const state = document.createElement("p");
    state.className = "state";
    li.append(state);
    const progress = document.createElement("progress");
    progress.max = 1;
    progress.hidden = true;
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
    button.addEventListener("click", () => convert(item));
    actions.append(button);
    li.append(actions);
    item.element = li;
    item.view = { state, progress, outcome, members, convert: button, actions };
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

  // The tool's messages, exactly as it printed them.
  function messages_block(run) {
    const pre = document.createElement("pre");
    pre.className = "messages";
    pre.lang = "ja";
    pre.textContent = run.messages;
    return pre;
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
    if (run.outputs.length > 0) show_sizes(item, run.outputs);
    item.view.convert.hidden = false;
  }

  // Each file's size before and after, or that it is only read.
  function show_sizes(item, outputs) {
    for (const entry of item.view.members.children) {
      const file = item.files.find((f) => f.name === entry.dataset.name);
      const output = outputs.find((o) => o.name === file.name);
      const after = document.createElement("span");
      after.className = "after";
      if (output) after.textContent = " → " + bytes_text(output.size);
      else bilingual(after, "（読むだけ）", "(only read)");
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

  async function render_result(item) {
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
    item.downloads = item.kind === "set" ? [{ name: zip_name(item), blob: await zip_store(run.outputs) }] : run.outputs;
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
    for (const item of items) await convert(item);
    // The converted files themselves, a set's among them.
    const done = items.filter((i) => i.downloads);
    if (done.length < 2) return;
    const downloads = done.flatMap((i) => i.result.outputs);
    const all = $("download-all");
    if (all.href) URL.revokeObjectURL(all.href);
    all.download = "qmtools-converted.zip";
    all.href = URL.createObjectURL(await zip_store(downloads));
    bilingual(all, "すべてを 1 つの ZIP で", "Everything in one ZIP");
    all.hidden = false;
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
      const run = await run_tool([tool, "--version"], [], [], () => {});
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
