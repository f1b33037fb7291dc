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
import { pathToFileURL } from "node:url";

const [page_dir, bin_dir, out_dir, modules_dir] = process.argv.slice(2).map((p) => path.resolve(p));
const { chromium } = createRequire(path.join(modules_dir, "package.json"))("playwright-core");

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

// What the native tool does: in a directory holding `files`, `tool name`
// prints `out` (in a UTF-8 locale: its messages, then the lines on standard
// error that point at a fault, which the page shows after them) and ends
// with `status`; the files it leaves, by name.
function native_run(tool, name, files) {
  const dir = fs.mkdtempSync(path.join(scratch, "native-"));
  for (const [file, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), data);
  const run = spawnSync(path.join(bin_dir, tool), [name], { cwd: dir, env: { ...process.env, LC_ALL: "C.UTF-8" } });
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
  ["index set already converted", "DONE.IDX", renamed(set4_v300, (n) => n.replace("MEMO", "DONE"))],
  ["index set without its image data", "NOGPD.IDX", set_as("NOGPD", { "MEMO.GPD": null })],
  ["index set without its external characters", "NOUSF.IDX", set_as("NOUSF", { "MEMO.USF": null })],
  ["index set with image data cut short", "CUT.IDX", set_as("CUT", { "MEMO.GPD": set4["MEMO.GPD"].subarray(0, 100) })],
  ["index set with a negative count, records behind it", "NEG.IDX",
    set_as("NEG", { "MEMO.USF": changed(set4["MEMO.USF"], 51, "\xff\xff") })],
  ["index file cut short", "TRUNC.IDX", set_as("TRUNC", { "MEMO.IDX": set4["MEMO.IDX"].subarray(0, 120) })],
];
const CASES = [
  ...ONE_FILE.map(([what, entry, data]) => ({ what, entry, files: { [entry]: data } })),
  ...SETS.map(([what, entry, files]) => ({ what, entry, files })),
  // Picked rather than dropped, and watched for progress.
  { what: "index set of 32767 records", entry: "BIG.IDX", files: big_set, large: true },
  { what: "text of 6 MB", entry: "large.txt", files: { "large.txt": big_text }, large: true },
];
for (const c of CASES) {
  c.tool = /\.(cfg|idx)$/i.test(c.entry) ? "qmconv" : "qmwide";
  c.native = native_run(c.tool, c.entry, c.files);
  // What the tool writes: the set's IDX, USF and GPI; the file itself otherwise.
  c.written = Object.keys(c.files).filter((n) => c.tool === "qmwide" || /\.(cfg|idx|usf|gpi)$/i.test(n));
}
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
        (window.qm_progress[item.dataset.name] ||= new Set()).add(element.value);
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
for (const c of CASES) await wait_state(page, c.entry, ["ready", "refused"]);
const checked_in = Date.now() - dropped_at;
await page.screenshot({ path: path.join(out_dir, "page-before.png"), fullPage: true });

// What the page says before converting: the tool's messages and outcome.
for (const c of CASES) {
  const item = item_of(page, c.entry);
  const state = await item.getAttribute("data-state");
  const expected = c.native.status === 0 ? "ready" : "refused";
  check(state === expected, `${c.what}: the page says ${state}, the tool ended with ${c.native.status}`);
  check((await item.getAttribute("data-status")) === String(c.native.status), `${c.what}: exit status shown`);
  const messages = await item.locator("pre.messages").allTextContents();
  const shown = messages[0] || "";
  check(shown === c.native.out, `${c.what}: messages ${JSON.stringify(shown)}, the tool's ${JSON.stringify(c.native.out)}`);
  const members = await item.locator("ul.members > li").evaluateAll((lis) => lis.map((li) => li.dataset.name));
  check(same_names(members, Object.keys(c.files)), `${c.what}: the page took ${members} together`);
}
check((await item_of(page, LONE.name).getAttribute("data-state")) === "refused", "a set's member alone is refused");
check((await page.locator('#notices li[data-name="memo.cfg"]').count()) === 1, "a name dropped twice is refused");
const timings = [];
for (const c of large) {
  const seen = await page.evaluate((name) => [...(window.qm_progress[name] || [])], c.entry);
  check(seen.filter((v) => v > 0 && v < 1).length >= 5, `${c.what}: progress shown (${seen.length} steps)`);
  const t = await page.evaluate((name) => window.qm_times[name], c.entry);
  const size = Object.values(c.files).reduce((n, d) => n + d.length, 0);
  timings.push(`${c.entry} (${size} bytes) ${((t.state - t.first_report) / 1000).toFixed(2)} s`);
}

// One conversion by its own button, then the rest at once.
const first = CASES[0];
await item_of(page, first.entry).locator("button.convert").click();
await wait_state(page, first.entry, ["done"]);
await page.click("#convert-all");
for (const c of CASES) await wait_state(page, c.entry, c.native.status === 0 ? ["done"] : ["refused"]);
await page.screenshot({ path: path.join(out_dir, "page-after.png"), fullPage: true });

// Every download against the tool's files.
let compared = 0;
for (const c of CASES) {
  const links = item_of(page, c.entry).locator("a.download");
  const count = await links.count();
  if (c.native.status !== 0) {
    check(count === 0, `${c.what}: a refused file offers no download`);
    continue;
  }
  check(count === 1, `${c.what}: one download (${count})`);
  if (count !== 1) continue;
  const got = await download(page, links.first());
  let files = { [got.name]: got.data };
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
const converted = CASES.filter((c) => c.native.status === 0);
check(same_names(Object.keys(all), converted.flatMap((c) => c.written)), "everything in one ZIP: every file");
for (const c of converted) {
  for (const name of c.written) check(same_bytes(all[name], c.native.left[name]), `one ZIP: ${name}`);
}
await check_requests(session, "file: URL");
await session.context.close();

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

const PAGE_FILES = ["index.html", "qmtools.css", "qmtools.js", "qmtools-worker.js", "zip.js", "qmtools-wasm.js"];
const sizes = [...PAGE_FILES, "qmtools.wasm"].map((f) => [f, fs.statSync(path.join(page_dir, f)).size]);
const loaded = sizes.filter(([f]) => f !== "qmtools.wasm").reduce((n, [, s]) => n + s, 0);
console.log(`page: ${CASES.length} cases through the page, ${compared} bytes compared with the tools' output`);
console.log(`page: the checks of every case took ${(checked_in / 1000).toFixed(1)} s after the drop`);
console.log(`page: the tool's run and the files read back, from its first report: ${timings.join(", ")}`);
console.log(`page: files ${sizes.map(([f, s]) => f + " " + s).join(", ")}; the browser loads ${loaded} bytes`);
console.log(`page: screenshots in ${out_dir}; ${((Date.now() - started) / 1000).toFixed(1)} s in all`);
if (failures > 0) {
  console.log(`page: ${failures} checks failed; the files are kept in ${scratch}`);
  process.exit(1);
}
fs.rmSync(scratch, { recursive: true, force: true });
console.log("page: every check passed");
