// Drives the page (build-web/index.html) in the installed Chromium: drops the
// end-to-end cases of both tools on it, converts them, and compares what the
// page says and every byte it offers for download with what the command-line
// tools print and leave on the same files. Checks that the page made no
// request but for its own files, and keeps screenshots before and after the
// conversion. Run by tools/test-web.sh:
//
//   node page_test.mjs PAGE_DIR NATIVE_BIN_DIR OUT_DIR NODE_MODULES_DIR
import { execFileSync, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { catalogue } from "./catalogue.mjs";

const [page_dir, bin_dir, out_dir, modules_dir] = process.argv.slice(2).map((p) => path.resolve(p));
const require_module = createRequire(path.join(modules_dir, "package.json"));
const { chromium } = require_module("playwright-core");
const axe_source = fs.readFileSync(require_module.resolve("axe-core/axe.min.js"), "utf8");
const repo_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

let failures = 0;
function check(ok, what) {
  if (ok) return;
  failures++;
  console.log("FAILED: " + what);
}

// ---- Inputs: made by the native sample generator, and by hand for the
// cases its files do not cover.

const scratch = path.join(out_dir, "scratch");
fs.rmSync(out_dir, { recursive: true, force: true });
fs.mkdirSync(scratch, { recursive: true });

const bytes = (text) => Buffer.from(text, "latin1");

function qmsample(...args) {
  const dir = fs.mkdtempSync(path.join(scratch, "sample-"));
  execFileSync(path.join(bin_dir, "qmsample"), args, { cwd: dir });
  const files = {};
  for (const name of fs.readdirSync(dir)) files[name] = fs.readFileSync(path.join(dir, name));
  return files;
}

// What the native tool does: in a directory holding `files`, `tool -- name`
// prints `out` (in a UTF-8 locale: its messages, then the lines on standard
// error that point at a fault, which the page shows after them) and ends
// with `status`; the files it leaves, by name.
function native_run(tool, name, files) {
  const dir = fs.mkdtempSync(path.join(scratch, "native-"));
  for (const [file, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), data);
  // As the page names the file (qmwide takes "-" for standard input).
  const arg = tool === "qmwide" && name === "-" ? "./-" : name;
  const run = spawnSync(path.join(bin_dir, tool), ["--", arg], {
    cwd: dir,
    env: { ...process.env, LC_ALL: "C.UTF-8" },
  });
  const left = {};
  for (const file of fs.readdirSync(dir)) left[file] = fs.readFileSync(path.join(dir, file));
  return { out: run.stdout.toString("utf8") + run.stderr.toString("utf8"), status: run.status, left };
}

function renamed(files, rename) {
  const out = {};
  for (const [name, data] of Object.entries(files)) out[rename(name)] = data;
  return out;
}

function changed(data, at, patch) {
  const copy = Buffer.from(data);
  bytes(patch).copy(copy, at);
  return copy;
}

const cfg = qmsample("cfg", "memo.cfg")["memo.cfg"];
const cfg_v300 = native_run("qmconv", "memo.cfg", { "memo.cfg": cfg }).left["memo.cfg"];
const set4 = qmsample("index", "MEMO", "4");
const set4_v300 = native_run("qmconv", "MEMO.IDX", set4).left;
const big_set = qmsample("index", "BIG", "32767");
const kanji = qmsample("kanji", "kanji.txt", "3000")["kanji.txt"];
const big_text = qmsample("text", "large.txt", "6000000")["large.txt"];

// Each case: the files dropped, and the one the page runs the tool on.
// Names differ from case to case, as a folder's do. First the cases of one
// file: what, name, bytes.
const ONE_FILE = [
  ["environment file", "memo.cfg", cfg],
  ["environment file, name in upper case", "UPPER.CFG", cfg],
  ["environment file, Japanese name", "テスト.cfg", cfg],
  ["environment file, a dot at Shift_JIS byte 12", "あいうえおか.cfg", cfg],
  ["environment file, a dot at Shift_JIS byte 13", "あいうえおかa.cfg", cfg],
  ["environment file, bytes after the last section", "tail.cfg", Buffer.concat([cfg, bytes("xyz")])],
  ["environment file already converted", "done.cfg", cfg_v300],
  ["environment file cut short", "short.cfg", cfg.subarray(0, 700)],
  ["environment file with 0xFF in its header", "ff.cfg", changed(cfg, 10, "\xff")],
  ["not an environment file", "other.cfg", Buffer.alloc(1494, 0x41)],
  ["a name with two dots", "two.dots.cfg", cfg],
  ["a name without a dot early enough", "averylongname.cfg", cfg],
  ["text", "notes.txt", qmsample("text", "notes.txt", "400")["notes.txt"]],
  ["text, mostly kanji", "kanji.txt", kanji],
  ["text, CR LF", "crlf.txt", bytes("ABC\r\n")],
  ["text, bare LF", "lf.txt", bytes("A\nB\n")],
  ["text, bare CR", "cr.txt", bytes("A\rB\r")],
  ["text, Ctrl-Z in the middle, bad bytes after it", "ctrlz.txt", bytes("A\x1aB\t\x83")],
  ["text, empty", "empty.txt", bytes("")],
  ["text, space, digits and the JIS Roman choices", "roman.txt", bytes(" 09\\~\"'`-")],
  ["text, half-width kana and sound marks", "kana.txt", bytes("\xb6\xde\xca\xdf\xa1\xa2\xa7\xb0\xdd")],
  ["text, lead byte before CR LF", "leadcrlf.txt", bytes("\x83\r\nA")],
  ["text, lead byte at the end", "leadend.txt", bytes("A\x83")],
  ["text, a name without an extension", "README", bytes("read me\n")],
  ["text named as the work file", "tmpfile.$$$", bytes("A")],
  // Every dropped name is a file's: names that begin with "-", and names
  // equal to each option of either tool.
  ["text named like an option", "-memo.txt", bytes("ABC\r\n")],
  ...["--help", "--version", "-n", "--dry-run", "-b", "--backup", "-c", "--stdout", "-h", "-p", "-S", "--", "-",
    "-x", "---"].map((name) => ["text named " + name, name, bytes("ABC\r\n")]),
  ...["-n.cfg", "--help.cfg", "--.cfg", "-.cfg", "-b.CFG"].map((name) => ["environment file named " + name, name, cfg]),
  // The converter's limit on a name: 12 bytes before the first dot, in the
  // old system's encoding, where a kanji takes 2.
  ["a name of 12 letters before the dot", "abcdefghijkl.cfg", cfg],
  ["a name of 5 kanji before the dot", "漢字変換例.cfg", cfg],
  ["a name of 6 kanji before the dot", "漢字変換例文.cfg", cfg],
  ["a name of 7 kanji before the dot", "漢字変換例文書.cfg", cfg],
  // What the page makes of a file before it runs the tool.
  ["a JPEG image", "photo.jpg", bytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01")],
  ["a PNG image named as a text", "image.txt", bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR")],
  ["a ZIP archive", "files.zip", bytes("PK\x03\x04\x14\x00\x00\x00")],
  ["a JPEG image named as an environment file", "photo.cfg", bytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01")],
  ["a text in UTF-8", "utf8.txt", Buffer.from("かな漢字のテキスト\n", "utf8")],
  ...["\t", "\0", "\x1b", "\x7f", "\x80", "\xa0", "\xfd", "\xfe", "\xff"].map((bad, i) => [
    "text with byte " + bad.charCodeAt(0).toString(16),
    "bad" + i + ".txt",
    bytes("AB\r\n" + bad + "C"),
  ]),
];

// The sample set of four records under another base name, with some of
// its files replaced (null: left out).
function set_as(base, replaced = {}) {
  const files = {};
  for (const [name, data] of Object.entries({ ...set4, ...replaced })) {
    if (data !== null) files[name.replace("MEMO", base)] = data;
  }
  return files;
}
const lower_set = renamed(qmsample("index", "LOWER", "3"), (n) => n.toLowerCase());
const mixed_set = renamed(qmsample("index", "MIXED", "2"), (n) =>
  n.replace("MIXED.IDX", "Mixed.idx").replace("MIXED.GPD", "mixed.gpd"),
);
// Then the index sets: what, the name given, the files.
const SETS = [
  ["index set", "MEMO.IDX", set4],
  ["index set of no records", "ZERO.IDX", qmsample("index", "ZERO", "0")],
  ["index set of one record", "ONE.IDX", qmsample("index", "ONE", "1")],
  ["index set, names in lower case", "lower.idx", lower_set],
  ["index set, names in mixed case", "Mixed.idx", mixed_set],
  ["index set, a letter right after あ", "あa.idx", renamed(set_as("あA"), (n) => n.replace("あA.IDX", "あa.idx"))],
  ["index set already converted", "DONE.IDX", renamed(set4_v300, (n) => n.replace("MEMO", "DONE"))],
  ["index set without its image data", "NOGPD.IDX", set_as("NOGPD", { "MEMO.GPD": null })],
  ["index set without its external characters", "NOUSF.IDX", set_as("NOUSF", { "MEMO.USF": null })],
  ["index set with image data cut short", "CUT.IDX", set_as("CUT", { "MEMO.GPD": set4["MEMO.GPD"].subarray(0, 100) })],
  ["index set with a negative count, records behind it", "NEG.IDX",
    set_as("NEG", { "MEMO.USF": changed(set4["MEMO.USF"], 51, "\xff\xff") })],
  ["index file cut short", "TRUNC.IDX", set_as("TRUNC", { "MEMO.IDX": set4["MEMO.IDX"].subarray(0, 120) })],
  ["index set named like an option", "-N.IDX", set_as("-N")],
];
// A companion under two spellings: the tool takes the one named as it
// names a companion, never the other (here the USF of another set).
const SPELLINGS = {
  what: "index set with its USF under two spellings",
  entry: "NDU-9H9X.IDX",
  files: { ...set_as("NDU-9H9X"), "nDU-9H9X.USF": qmsample("index", "OTHER", "2")["OTHER.USF"] },
  unused: ["nDU-9H9X.USF"],
};
const CASES = [
  ...ONE_FILE.map(([what, entry, data]) => ({ what, entry, files: { [entry]: data } })),
  ...SETS.map(([what, entry, files]) => ({ what, entry, files })),
  SPELLINGS,
  // Picked rather than dropped, and watched for progress.
  { what: "index set of 32767 records", entry: "BIG.IDX", files: big_set, large: true },
  { what: "text of 6 MB", entry: "large.txt", files: { "large.txt": big_text }, large: true },
];
for (const c of CASES) {
  c.tool = /\.(cfg|idx)$/i.test(c.entry) ? "qmconv" : "qmwide";
  c.native = native_run(c.tool, c.entry, c.files);
  // An empty text, which the page says has nothing to convert.
  c.empty = c.tool === "qmwide" && c.files[c.entry].length === 0;
  // What the tool wrote: the file itself, or those of a set it changed.
  c.written = Object.keys(c.files).filter(
    (n) => c.native.status === 0 && (c.tool === "qmwide" || !same_bytes(c.native.left[n], c.files[n])),
  );
}
// A set of no records: the tool has no image to look for in its GPD.
CASES.find((c) => c.entry === "ZERO.IDX").unused = ["ZERO.GPD"];
// A file of a set without its index file, which the page refuses itself.
const LONE = { name: "ORPHAN.USF", data: set4["MEMO.USF"] };

// ---- The browser.

function chromium_path() {
  if (process.env.QM_CHROMIUM) return process.env.QM_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error("no chromium on PATH (or set QM_CHROMIUM)");
}

const browser = await chromium.launch({
  executablePath: chromium_path(),
  args: [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});

// Every request the page makes, and every connection its policy stopped.
async function open_page(url) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 900 } });
  const requests = [];
  context.on("request", (r) => requests.push(r.url()));
  context.on("websocket", (w) => requests.push(w.url()));
  // Anything but the page's own files never reaches a server.
  await context.route("**/*", (route) => (own_file(route.request().url()) ? route.continue() : route.abort()));
  await context.addInitScript(() => {
    window.qm_violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.qm_violations.push(e.blockedURI));
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 30000 });
  return { context, page, requests, errors };
}
let page_url = pathToFileURL(path.join(page_dir, "index.html")).href;

function own_file(url) {
  if (url.startsWith("blob:")) return true;
  const base = new URL(".", page_url).href;
  if (!url.startsWith(base)) return false;
  return fs.existsSync(path.join(page_dir, decodeURIComponent(url.slice(base.length))));
}

async function check_requests(session, where) {
  const foreign = session.requests.filter((url) => !own_file(url));
  check(foreign.length === 0, where + ": requests beyond the page's own files: " + foreign.join(", "));
  const violations = await session.page.evaluate(() => window.qm_violations);
  check(violations.length === 0, where + ": connections the page's policy stopped: " + violations.join(", "));
  // The worker's, which only the page hears of.
  const stopped = await session.page.locator("#blocked li").allTextContents();
  check(stopped.length === 0, where + ": the page shows connections stopped: " + stopped.join(", "));
  check(session.errors.length === 0, where + ": errors on the page: " + session.errors.join(" | "));
}

function file_payload(name, data) {
  return { name, base64: Buffer.from(data).toString("base64") };
}

// Drops files on the drop zone as a drag from the desktop does.
async function drop(page, files) {
  const transfer = await page.evaluateHandle((payloads) => {
    const dt = new DataTransfer();
    for (const p of payloads) {
      const raw = atob(p.base64);
      const data = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) data[i] = raw.charCodeAt(i);
      dt.items.add(new File([data], p.name));
    }
    return dt;
  }, files);
  await page.dispatchEvent("#drop", "drop", { dataTransfer: transfer });
}

// Picks files with the file chooser, from a folder (large files go this way).
async function pick(page, files) {
  const dir = fs.mkdtempSync(path.join(scratch, "picked-"));
  for (const [name, data] of files) fs.writeFileSync(path.join(dir, name), data);
  await page.setInputFiles("#pick", files.map(([name]) => path.join(dir, name)));
}

const item_of = (page, name) => page.locator(`li.item[data-name="${name}"]`);

async function wait_state(page, name, states) {
  await page.waitForFunction(
    ([n, s]) => {
      const li = [...document.querySelectorAll("li.item")].find((e) => e.dataset.name === n);
      return li && s.includes(li.dataset.state);
    },
    [name, states],
    { timeout: 60000 },
  );
}

// Chromium lets a page start only so many downloads in a row and drops a
// click now and then: such a click is made again.
async function download(page, link) {
  for (let attempt = 1; ; attempt++) {
    try {
      const [dl] = await Promise.all([page.waitForEvent("download", { timeout: 5000 }), link.click()]);
      check((await dl.failure()) === null, "download " + dl.suggestedFilename() + ": " + (await dl.failure()));
      return { name: dl.suggestedFilename(), data: fs.readFileSync(await dl.path()) };
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

// The members of a ZIP, read by Python's zipfile, which checks every CRC.
let zips = 0;
function unzip(data) {
  const zip = path.join(scratch, `download-${++zips}.zip`);
  fs.writeFileSync(zip, data);
  const listing = execFileSync("python3", [
    "-c",
    "import base64, json, sys, zipfile\n" +
      "z = zipfile.ZipFile(sys.argv[1])\n" +
      "assert z.testzip() is None\n" +
      "print(json.dumps({i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist()}))",
    zip,
  ], { maxBuffer: 1 << 30 });
  return Object.fromEntries(Object.entries(JSON.parse(listing)).map(([n, b]) => [n, Buffer.from(b, "base64")]));
}

function same_names(a, b) {
  return JSON.stringify([...a].sort()) === JSON.stringify([...b].sort());
}

function same_bytes(a, b) {
  return a !== undefined && b !== undefined && Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
}

// ---- From a file: URL: every case.

const started = Date.now();
const session = await open_page(page_url);
const { page } = session;

// Progress of the large runs, as the page shows it, and when each item's
// run first reported and when its state last changed (for the timings
// printed at the end; nothing depends on them).
await page.evaluate(() => {
  window.qm_progress = {};
  window.qm_times = {};
  new MutationObserver((changes) => {
    for (const change of changes) {
      const element = change.target;
      const item = element.closest("li.item");
      if (!item) continue;
      const times = (window.qm_times[item.dataset.name] ||= {});
      if (element.tagName === "PROGRESS") {
        (window.qm_progress[item.dataset.name] ||= []).push([element.value, item.dataset.state]);
        times.first_report ||= performance.now();
      } else if (element === item && change.attributeName === "data-state") {
        times.state = performance.now();
      }
    }
  }).observe(document.getElementById("items"), {
    attributes: true,
    subtree: true,
    attributeFilter: ["value", "data-state"],
  });
});

// Small cases dropped, large ones picked; then the lone member and a name twice.
const small = CASES.filter((c) => !c.large);
const large = CASES.filter((c) => c.large);
await drop(page, small.flatMap((c) => Object.entries(c.files).map(([n, d]) => file_payload(n, d))));
const dropped_at = Date.now();
await pick(page, large.flatMap((c) => Object.entries(c.files)));
await drop(page, [file_payload(LONE.name, LONE.data), file_payload("memo.cfg", cfg)]);
for (const c of CASES) await wait_state(page, c.entry, ["ready", "refused", "empty"]);
const checked_in = Date.now() - dropped_at;
await page.screenshot({ path: path.join(out_dir, "page-before.png"), fullPage: true });

// What the page says before converting: the tool's messages, each line
// with its English, and outcome.
for (const c of CASES) {
  const item = item_of(page, c.entry);
  const state = await item.getAttribute("data-state");
  const expected = c.empty ? "empty" : c.native.status === 0 ? "ready" : "refused";
  check(state === expected, `${c.what}: the page says ${state}, the tool ended with ${c.native.status}`);
  if (!c.empty) check((await item.getAttribute("data-status")) === String(c.native.status), `${c.what}: exit status shown`);
  const lines = await item.locator(".messages .line").evaluateAll((ps) =>
    ps.map((p) => ({
      ja: p.querySelector(".ja").textContent,
      en: p.querySelector(".en")?.textContent ?? null,
      english: p.dataset.english === "true",
    })),
  );
  const shown = lines.map((l) => l.ja + "\n").join("");
  check(shown === c.native.out, `${c.what}: messages ${JSON.stringify(shown)}, the tool's ${JSON.stringify(c.native.out)}`);
  for (const l of lines) {
    // The tool's own English lines are shown as they are, in ASCII.
    if (l.english) check(/^[\x20-\x7e]+$/.test(l.ja), `${c.what}: ${JSON.stringify(l.ja)} shown as English`);
    else check(l.en !== null && l.en !== "", `${c.what}: no English under ${JSON.stringify(l.ja)}`);
  }
  const members = await item.locator("ul.members > li").evaluateAll((lis) => lis.map((li) => li.dataset.name));
  check(same_names(members, Object.keys(c.files)), `${c.what}: the page took ${members} together`);
  if (c.tool === "qmconv" && c.native.status === 0) {
    const unused = await item.locator("ul.members > li[data-unused]").evaluateAll((l) => l.map((li) => li.dataset.name));
    check(same_names(unused, c.unused || []), `${c.what}: the page says the tool does not take ${unused}`);
  }
}

// What the page says a file is, why it cannot convert it, and what to do.
const SAYS = [
  ["photo.jpg", ".what", "a JPEG image (not a text)"],
  ["photo.jpg", ".why", "This file looks like a JPEG image: qmwide widens Shift_JIS texts only."],
  ["image.txt", ".what", "a PNG image (not a text)"],
  ["photo.cfg", ".what", "a JPEG image (not a data file)"],
  ["photo.cfg", ".why", "This file looks like a JPEG image: qmconv converts data files of version 2.01 only."],
  ["memo.cfg", ".what", "environment file (CFG)"],
  ["files.zip", ".what", "a ZIP archive (not a text)"],
  ["bad1.txt", ".what", "binary data, not a text (it holds NUL bytes)"],
  ["utf8.txt", ".what", "a text in UTF-8"],
  ["utf8.txt", ".next", "This text is already UTF-8; it needs no widening, or convert it to Shift_JIS first."],
  ["notes.txt", ".what", "text file (Shift_JIS)"],
  ["empty.txt", ".state", "The file is empty: there is nothing to convert."],
  ["漢字変換例文書.cfg", ".next", "Rename it: at most 12 letters or digits (or 6 kanji) before the first dot"],
  ["averylongname.cfg", ".next", "Rename it: at most 12 letters or digits (or 6 kanji) before the first dot"],
];
for (const [name, where, english] of SAYS) {
  const shown = (await item_of(page, name).locator(where).allTextContents()).join(" | ");
  check(shown.includes(english), `${name}: ${where} says ${JSON.stringify(shown)}, not ${JSON.stringify(english)}`);
}

// The page's English table holds every message of both catalogues, line for line.
const table = await page.evaluate(() => QM_MESSAGES);
for (const [tool, entries] of Object.entries(catalogue(repo_root))) {
  const names = (table[tool] || []).map((e) => e.name);
  check(same_names(names, entries.map((e) => e.name)), `${tool}: the English table has ${names}`);
  for (const entry of entries) {
    const row = (table[tool] || []).find((e) => e.name === entry.name);
    if (!row) continue;
    check(JSON.stringify(row.ja) === JSON.stringify(entry.lines), `${tool} ${entry.name}: the table's Japanese differs`);
    check(
      row.en.length === entry.lines.length && row.en.every((en, i) => en !== "" && en !== entry.lines[i]),
      `${tool} ${entry.name}: the table has no English for each line`,
    );
    const names_file = entry.lines.filter((l) => l.includes("%s")).length;
    check(row.en.filter((l) => l.includes("%s")).length === names_file, `${tool} ${entry.name}: the English names the file`);
  }
}
check((await item_of(page, LONE.name).getAttribute("data-state")) === "refused", "a set's member alone is refused");
check((await page.locator('#notices li[data-name="memo.cfg"]').count()) === 1, "a name dropped twice is refused");
const timings = [];
for (const c of large) {
  // The bar counts the whole run: it starts at 0, never goes back, and is at
  // 100% while the run is still under way, before the result is shown.
  const seen = await page.evaluate((name) => window.qm_progress[name] || [], c.entry);
  const values = seen.map(([v]) => v);
  check(new Set(values.filter((v) => v > 0 && v < 1)).size >= 5, `${c.what}: progress shown (${values.length} steps)`);
  check(values.length > 0 && values[0] < 0.05, `${c.what}: progress starts at ${values[0]}`);
  check(values.every((v, i) => i === 0 || v >= values[i - 1]), `${c.what}: progress went back: ${values}`);
  const last = seen[seen.length - 1] || [];
  check(last[0] === 1 && last[1] === "busy", `${c.what}: progress ends at ${last[0]} while ${last[1]}`);
  const t = await page.evaluate((name) => window.qm_times[name], c.entry);
  const size = Object.values(c.files).reduce((n, d) => n + d.length, 0);
  timings.push(`${c.entry} (${size} bytes) ${((t.state - t.first_report) / 1000).toFixed(2)} s`);
}

// One conversion by its own button, then the rest at once.
const first = CASES[0];
await item_of(page, first.entry).locator("button.convert").click();
await wait_state(page, first.entry, ["done"]);
await page.click("#convert-all");
for (const c of CASES) {
  await wait_state(page, c.entry, c.empty ? ["empty"] : c.native.status === 0 ? ["done"] : ["refused"]);
}
await page.screenshot({ path: path.join(out_dir, "page-after.png"), fullPage: true });

// Every download against the tool's files.
let compared = 0;
for (const c of CASES) {
  const links = item_of(page, c.entry).locator("a.download");
  const count = await links.count();
  if (c.native.status !== 0 || c.empty) {
    check(count === 0, `${c.what}: a refused or empty file offers no download`);
    continue;
  }
  check(count === 1, `${c.what}: one download (${count})`);
  if (count !== 1) continue;
  const got = await download(page, links.first());
  // Chromium saves a download whose name is only dashes as "download".
  const saved_as = /^-+$/.test(c.entry) && got.name === "download" ? c.entry : got.name;
  let files = { [saved_as]: got.data };
  if (/\.idx$/i.test(c.entry)) {
    check(got.name === c.entry.replace(/\.idx$/i, "") + ".zip", `${c.what}: the ZIP's name ${got.name}`);
    files = unzip(got.data);
  }
  check(same_names(Object.keys(files), c.written), `${c.what}: downloaded ${Object.keys(files)}`);
  for (const name of c.written) {
    check(same_bytes(files[name], c.native.left[name]), `${c.what}: ${name} differs from the tool's`);
    compared += files[name] ? files[name].length : 0;
  }
}
const all = unzip((await download(page, page.locator("#download-all"))).data);
const converted = CASES.filter((c) => c.native.status === 0 && !c.empty);
check(same_names(Object.keys(all), converted.flatMap((c) => c.written)), "everything in one ZIP: every file");
for (const c of converted) {
  for (const name of c.written) check(same_bytes(all[name], c.native.left[name]), `one ZIP: ${name}`);
}
await check_requests(session, "file: URL");
await session.context.close();

// ---- At desktop and phone sizes, by keyboard alone: every state seen,
// audited by axe-core, no wider than the window, kept as a screenshot.

const LONG_TEXT = "とても長い名前のテキスト_" + "x".repeat(90) + ".txt";
const LONG_CFG = "a".repeat(100) + ".cfg";
const STATE_FILES = [
  ["memo.cfg", cfg],
  [LONG_TEXT, bytes("ABC\r\n")],
  [LONG_CFG, cfg],
  ["photo.jpg", bytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01")],
  ["utf8.txt", Buffer.from("かな漢字のテキスト\n", "utf8")],
  ["empty.txt", bytes("")],
  ["ORPHAN.USF", set4["MEMO.USF"]],
];
const SIZES = [
  ["desktop", { width: 1280, height: 800 }],
  ["phone", { width: 390, height: 844 }],
];
let audits = 0;

// axe-core over the page as it is: no violation at the serious or critical
// level. It reads no style sheet again (preload), which the page's policy
// would stop and show.
async function audit(page, where) {
  await page.evaluate(axe_source);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"], preload: false }));
  audits++;
  for (const v of result.violations.filter((v) => v.impact === "serious" || v.impact === "critical")) {
    const targets = v.nodes.map((n) => n.target.join(" ")).join(", ");
    check(false, `${where}: axe ${v.impact} ${v.id}: ${v.help} (${targets})`);
  }
}

async function state_seen(page, size, state) {
  const where = `${size} ${state}`;
  const width = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  check(width[0] <= width[1], `${where}: the page is ${width[0]} px wide in a window of ${width[1]}`);
  await audit(page, where);
  await page.screenshot({ path: path.join(out_dir, `${size}-${state}.png`), fullPage: true });
}

// Tabs on until `test(arg)` holds for the focused element: false after `limit` presses.
async function tab_to(page, test, arg = null, limit = 60) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(test, arg)) return true;
  }
  return false;
}

// How the focused element, or the label around it, is marked.
const focus_marked = () => {
  const focused = document.activeElement;
  const shown = focused.closest("label") || focused;
  const style = getComputedStyle(shown);
  return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
};

for (const [size, viewport] of SIZES) {
  const context = await browser.newContext({ acceptDownloads: true, viewport });
  const states = await context.newPage();
  const errors = [];
  states.on("pageerror", (e) => errors.push(e.message));
  await states.goto(pathToFileURL(path.join(page_dir, "index.html")).href);
  await states.waitForSelector("body[data-ready=true]", { timeout: 30000 });
  await state_seen(states, size, "ready");

  // Tab to "Choose files", seen to have the focus; Space opens the chooser.
  check(await tab_to(states, () => document.activeElement.id === "pick"), `${size}: Tab reaches Choose files`);
  check(await states.evaluate(focus_marked), `${size}: the focus on Choose files is not seen`);
  const dir = fs.mkdtempSync(path.join(scratch, "keyboard-"));
  for (const [name, data] of STATE_FILES) fs.writeFileSync(path.join(dir, name), data);
  const [chooser] = await Promise.all([states.waitForEvent("filechooser"), states.keyboard.press("Space")]);
  await chooser.setFiles(STATE_FILES.map(([name]) => path.join(dir, name)));
  for (const [name] of STATE_FILES) await wait_state(states, name, ["ready", "refused", "empty"]);
  const listed = await states.locator("li.item").evaluateAll((lis) => lis.map((li) => li.dataset.name));
  check(same_names(listed, STATE_FILES.map(([n]) => n)), `${size}: the keyboard's files listed as ${listed}`);
  // The results are brought into view.
  const in_view = await states.evaluate(() => {
    const box = document.querySelector("li.item").getBoundingClientRect();
    return box.top < window.innerHeight && box.bottom > 0;
  });
  check(in_view, `${size}: the first result is not brought into view`);
  await state_seen(states, size, "checked");

  // Enter on one Convert button, Space on the other: the focus lands on each download.
  for (const [name, key] of [["memo.cfg", "Enter"], [LONG_TEXT, "Space"]]) {
    const reached = await tab_to(
      states,
      (n) => document.activeElement.matches("button.convert") && document.activeElement.closest("li.item").dataset.name === n,
      name,
    );
    check(reached, `${size}: Tab reaches the Convert button of ${name}`);
    check(await states.evaluate(focus_marked), `${size}: the focus on Convert is not seen`);
    await states.keyboard.press(key);
    await wait_state(states, name, ["done"]);
    const focused = await states.evaluate(() => {
      const a = document.activeElement;
      return a.matches("a.download") ? a.closest("li.item").dataset.name : a.tagName;
    });
    check(focused === name, `${size}: after ${key} on Convert the focus is on ${focused}, not the download of ${name}`);
    check(await states.evaluate(focus_marked), `${size}: the focus on the download is not seen`);
    const announced = await item_of(states, name).locator('.state[role="status"]').textContent();
    check(announced.includes("Converted"), `${size}: ${name}'s state read out as ${JSON.stringify(announced)}`);
  }
  const got = await download(states, states.locator(`li.item[data-name="${LONG_TEXT}"] a.download`));
  check(same_bytes(got.data, native_run("qmwide", LONG_TEXT, { [LONG_TEXT]: bytes("ABC\r\n") }).left[LONG_TEXT]),
    `${size}: the long name's download`);
  await state_seen(states, size, "converted");
  check(errors.length === 0, `${size}: errors on the page: ${errors.join(" | ")}`);
  const stopped = await states.locator("#blocked li").allTextContents();
  check(stopped.length === 0, `${size}: the page shows connections stopped: ${stopped.join(", ")}`);
  await context.close();
}

// ---- A large set picked: the bar over the whole run, sampled every 200 ms,
// and the memory the browser's processes take for it.

// The resident memory of every process under this one (the browser's).
function browser_resident() {
  const children = new Map();
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch {
      // A process that ended meanwhile.
    }
  }
  let total = 0;
  const walk = (pid) => {
    for (const child of children.get(pid) || []) {
      try {
        const status = fs.readFileSync(`/proc/${child}/status`, "utf8");
        const rss = /VmRSS:\s+(\d+) kB/.exec(status);
        if (rss) total += Number(rss[1]) * 1024;
      } catch {
        // Gone.
      }
      walk(child);
    }
  };
  walk(process.pid);
  return total;
}

const large_set = Object.entries(big_set);

// The busy state, while the large set is checked, at both sizes.
for (const [size, viewport] of SIZES) {
  const context = await browser.newContext({ viewport });
  const busy_page = await context.newPage();
  await busy_page.goto(pathToFileURL(path.join(page_dir, "index.html")).href);
  await busy_page.waitForSelector("body[data-ready=true]", { timeout: 30000 });
  await pick(busy_page, large_set);
  await wait_state(busy_page, "BIG.IDX", ["busy"]);
  await busy_page.screenshot({ path: path.join(out_dir, `${size}-busy.png`), fullPage: true });
  await audit(busy_page, `${size} busy`);
  await wait_state(busy_page, "BIG.IDX", ["ready"]);
  await context.close();
}
const large_size = large_set.reduce((n, [, d]) => n + d.length, 0);
const large_session = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 800 } });
const lp = await large_session.newPage();
await lp.goto(pathToFileURL(path.join(page_dir, "index.html")).href);
await lp.waitForSelector("body[data-ready=true]", { timeout: 30000 });
await lp.evaluate(() => {
  window.qm_samples = [];
  window.qm_sampler = setInterval(() => {
    const item = document.querySelector('li.item[data-name="BIG.IDX"]');
    if (!item) return;
    const bar = item.querySelector("progress");
    window.qm_samples.push([bar.hidden ? null : bar.value, item.dataset.state]);
  }, 200);
});
// The browser settles first: a process of an earlier page may still be
// growing or giving memory back. Two readings 250 ms apart within 1 MiB,
// for at most 5 s.
let resident_before = browser_resident();
for (let i = 0; i < 20; i++) {
  await new Promise((resolve) => setTimeout(resolve, 250));
  const now = browser_resident();
  const steady = Math.abs(now - resident_before) < 2 ** 20;
  resident_before = now;
  if (steady) break;
}
let resident_peak = resident_before;
const memory_sampler = setInterval(() => {
  resident_peak = Math.max(resident_peak, browser_resident());
}, 200);
await pick(lp, large_set);
await wait_state(lp, "BIG.IDX", ["ready"]);
await item_of(lp, "BIG.IDX").locator("button.convert").click();
await wait_state(lp, "BIG.IDX", ["done"]);
const big_zip = await download(lp, item_of(lp, "BIG.IDX").locator("a.download"));
clearInterval(memory_sampler);
resident_peak = Math.max(resident_peak, browser_resident());
const samples = await lp.evaluate(() => {
  clearInterval(window.qm_sampler);
  return window.qm_samples;
});
const busy = samples.filter(([, state]) => state === "busy");
// Every sample of the busy run shows the bar, and no sample goes back.
check(busy.length > 0 && busy.every(([v]) => v !== null), `large set: a busy sample without the bar: ${JSON.stringify(busy)}`);
const shown = busy.map(([v]) => v);
check(shown.every((v, i) => i === 0 || v >= shown[i - 1]), `large set: the bar went back: ${shown}`);
const big_files = unzip(big_zip.data);
const big_native = CASES.find((c) => c.entry === "BIG.IDX");
for (const name of big_native.written) check(same_bytes(big_files[name], big_native.native.left[name]), `large set: ${name}`);
// At the peak, while the set is converted, and what the page keeps once
// the run is over and its worker gone (the converted files), each within 3
// times the set. The least of a few samples for the latter, as the
// worker's memory goes back some moments after it ends.
let resident_after = Infinity;
for (let i = 0; i < 10; i++) {
  await new Promise((resolve) => setTimeout(resolve, 200));
  resident_after = Math.min(resident_after, browser_resident());
}
const growth = resident_peak - resident_before;
const kept = resident_after - resident_before;
check(growth <= 3 * large_size, `large set: the browser took ${growth} bytes more at the peak, over 3 times the set's ${large_size}`);
check(kept <= 3 * large_size, `large set: the browser keeps ${kept} bytes more, over 3 times the set's ${large_size}`);
await large_session.close();
const mib = (n) => (n / 2 ** 20).toFixed(0) + " MiB";
const memory_line =
  `the ${large_size}-byte set took the browser's processes from ${mib(resident_before)} to ${mib(resident_peak)} ` +
  `at the peak (+${(growth / large_size).toFixed(2)} times the set), ${mib(resident_after)} once converted ` +
  `(+${(kept / large_size).toFixed(2)} times)`;
const progress_line = `the set's bar, every 200 ms while busy: ${shown.map((v) => Math.round(v * 100) + "%").join(" ")}`;

// ---- From a web server: the page asks it for its own files only.

const server = createServer((request, response) => {
  const file = path.join(page_dir, decodeURIComponent(new URL(request.url, "http://x").pathname));
  if (!file.startsWith(page_dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    response.writeHead(404).end();
    return;
  }
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
  response.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
  response.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
page_url = `http://127.0.0.1:${server.address().port}/index.html`;
const served = await open_page(page_url);
await drop(served.page, [file_payload("memo.cfg", cfg)]);
await wait_state(served.page, "memo.cfg", ["ready"]);
await item_of(served.page, "memo.cfg").locator("button.convert").click();
await wait_state(served.page, "memo.cfg", ["done"]);
const from_server = await download(served.page, item_of(served.page, "memo.cfg").locator("a.download"));
check(same_bytes(from_server.data, CASES[0].native.left["memo.cfg"]), "from a web server: memo.cfg");
await check_requests(served, "web server");
await served.context.close();
server.close();
await browser.close();

const PAGE_FILES = ["index.html", "qmtools.css", "qmtools.js", "qmtools-worker.js", "zip.js", "messages.js", "qmtools-wasm.js"];
const sizes = [...PAGE_FILES, "qmtools.wasm"].map((f) => [f, fs.statSync(path.join(page_dir, f)).size]);
const loaded = sizes.filter(([f]) => f !== "qmtools.wasm").reduce((n, [, s]) => n + s, 0);
console.log(`page: ${CASES.length} cases through the page, ${compared} bytes compared with the tools' output`);
console.log(`page: the checks of every case took ${(checked_in / 1000).toFixed(1)} s after the drop`);
console.log(`page: the tool's run and the files read back, from its first report: ${timings.join(", ")}`);
console.log(`page: ${memory_line}`);
console.log(`page: ${progress_line}; ${audits} states audited by axe-core`);
console.log(`page: files ${sizes.map(([f, s]) => f + " " + s).join(", ")}; the browser loads ${loaded} bytes`);
console.log(`page: screenshots in ${out_dir}; ${((Date.now() - started) / 1000).toFixed(1)} s in all`);
if (failures > 0) {
  console.log(`page: ${failures} checks failed; the files are kept in ${scratch}`);
  process.exit(1);
}
fs.rmSync(scratch, { recursive: true, force: true });
console.log("page: every check passed");
