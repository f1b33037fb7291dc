// The page's worker: runs the tools' WebAssembly module (qmtools.wasm, built
// from platform/wasm/entry.cpp and the tools' own code) away from the page,
// so that the page can show progress while a tool works.
//
// It is one function, which the page starts as a worker from its own text:
// a page opened from a file may not start a worker from a file. It loads
// nothing itself; the page hands it the compiled module and the files.
//
// Messages it takes:
//   {op: "load", module}                          instantiate the module
//   {op: "run", id, command, files, writes}       copy `files` (File or Blob,
//       with a name) into an empty folder, run `command` (["qmconv", "--",
//       name]), and read back the files the tool replaced; `writes` is how
//       many bytes the page expects the tool to write
// Messages it sends:
//   {op: "ready"} or {op: "failed", error}        after "load"
//   {op: "progress", id, done, total}             from the start of a run to
//       its end: the files copied in, the bytes the tool reads and writes,
//       the files read back, in bytes
//   {op: "done", id, status, messages, files, read}  after "run": files are
//       {name, blob, size, crc} for each file the tool replaced (crc: its
//       CRC-32, for a ZIP), and read names every file the tool opened for
//       reading
//   {op: "error", id, error}                      when a run could not be made
//   {op: "blocked", url}                          a connection the page's
//       policy stopped (there is none to make: the page shows it if one is)
function qmtools_worker(scope) {
  "use strict";

  scope.addEventListener("securitypolicyviolation", (event) => {
    scope.postMessage({ op: "blocked", url: event.blockedURI });
  });

  // Files go in and out in pieces of this size: small enough for the bar
  // to move on a text of a few megabytes.
  const PIECE = 1024 * 1024;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder("utf-8");
  let exports = null;
  // What the run under way reports of the tool's bytes read and written.
  let run_progress = () => {};

  function bytes() {
    return new Uint8Array(exports.memory.buffer);
  }

  // Copies `data` into the module's memory: the address, which the caller frees.
  function copy_in(data) {
    const at = exports.malloc(Math.max(data.length, 1)) >>> 0;
    if (at === 0) throw new Error("out of memory");
    bytes().set(data, at);
    return at;
  }

  // Text written to standard output or standard error by the module.
  function fd_write(fd, iovs, count, written_at) {
    const view = new DataView(exports.memory.buffer);
    let text = "";
    let total = 0;
    for (let i = 0; i < count; i++) {
      const base = view.getUint32(iovs + i * 8, true);
      const length = view.getUint32(iovs + i * 8 + 4, true);
      text += decoder.decode(bytes().subarray(base, base + length));
      total += length;
    }
    view.setUint32(written_at, total, true);
    console.log(text);
    return 0;
  }

  function clock_time_get(clock, precision, time_at) {
    const ns = BigInt(Math.round((clock === 0 ? Date.now() : performance.now()) * 1e6));
    new DataView(exports.memory.buffer).setBigUint64(time_at, ns, true);
    return 0;
  }

  const imports = {
    page: {
      progress(done) {
        run_progress(done);
      },
    },
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      fd_write,
      clock_time_get,
      proc_exit(code) {
        throw new Error("the module ended with status " + code);
      },
    },
  };

  async function load(module) {
    const instance = await WebAssembly.instantiate(module, imports);
    exports = instance.exports;
    exports._initialize();
  }

  // `name` as UTF-8 in the module's memory, with its length.
  function with_name(name, action) {
    const encoded = encoder.encode(name);
    const at = copy_in(encoded);
    try {
      return action(at, encoded.length);
    } finally {
      exports.free(at);
    }
  }

  // The pieces of `file` in turn, read into one buffer again and again, so
  // that reading leaves no copies behind for the collector.
  async function* pieces_of(file) {
    let piece = new Uint8Array(new ArrayBuffer(PIECE));
    let reader = null;
    try {
      reader = file.stream().getReader({ mode: "byob" });
    } catch {
      // No reader into a buffer of one's own: pieces of the file, one by one.
    }
    if (!reader) {
      for (let at = 0; at < file.size; at += PIECE) yield new Uint8Array(await file.slice(at, at + PIECE).arrayBuffer());
      return;
    }
    for (;;) {
      const { done, value } = await reader.read(piece);
      if (done) return;
      yield value;
      piece = new Uint8Array(value.buffer);
    }
  }

  // Copies `file` into the folder piece by piece, so that no whole copy of
  // it is held beside the folder's; `on_piece` hears the bytes copied.
  async function put(file, on_piece) {
    const h = with_name(file.name, (name, length) => exports.folder_create(name, length, file.size));
    if (h < 0) throw new Error("could not put " + file.name + " in the folder");
    const buffer = exports.malloc(PIECE) >>> 0;
    try {
      if (buffer === 0) throw new Error("out of memory");
      let copied = 0;
      for await (const piece of pieces_of(file)) {
        bytes().set(piece, buffer);
        if (exports.folder_write(h, buffer, piece.length) !== 0) throw new Error("out of memory");
        copied += piece.length;
        on_piece(copied);
      }
      if (copied !== file.size) throw new Error("could not read " + file.name);
    } finally {
      if (buffer !== 0) exports.free(buffer);
      exports.folder_close(h);
    }
  }

  // Reads a file of the folder back in pieces, with its CRC-32.
  function read_back(name, on_piece) {
    const h = with_name(name, (at, length) => exports.folder_open(at, length));
    if (h < 0) throw new Error("could not read " + name + " back");
    try {
      const size = exports.folder_size(h);
      // Each piece goes straight from the module's memory into the Blob's
      // parts: the browser keeps them, the worker holds no copy.
      const parts = [];
      let crc = 0;
      let done = 0;
      const buffer = exports.malloc(Math.min(Math.max(size, 1), PIECE)) >>> 0;
      if (buffer === 0) throw new Error("out of memory");
      try {
        for (;;) {
          const got = exports.folder_read(h, buffer, Math.min(Math.max(size, 1), PIECE));
          if (got < 0) throw new Error("could not read " + name + " back");
          if (got === 0) break;
          const part = bytes().subarray(buffer, buffer + got);
          crc = zip_crc32_update(crc, part);
          parts.push(new Blob([part]));
          done += got;
          on_piece(done);
        }
      } finally {
        exports.free(buffer);
      }
      return { name, blob: new Blob(parts, { type: "application/octet-stream" }), size, crc };
    } finally {
      exports.folder_close(h);
    }
  }

  function text_of(at, size) {
    return decoder.decode(bytes().slice(at >>> 0, (at >>> 0) + size));
  }

  async function run(message) {
    exports.folder_empty();
    // The run's work in bytes: the files copied in, the tool's reads and
    // writes, the files read back.
    const inputs = message.files.reduce((n, f) => n + f.size, 0);
    const writes = message.writes || 0;
    const total = Math.max(inputs + inputs + writes + writes, 1);
    let last = -Infinity;
    const report = (done) => {
      const value = Math.min(done, total);
      if (value - last < total / 200 && value < total) return;
      last = value;
      scope.postMessage({ op: "progress", id: message.id, done: value, total });
    };
    report(0);
    let copied = 0;
    for (const file of message.files) {
      await put(file, (n) => report(copied + n));
      copied += file.size;
    }
    run_progress = (done) => report(inputs + Math.min(done, inputs + writes));
    const command = encoder.encode(message.command.map((arg) => arg + "\0").join(""));
    const at = copy_in(command);
    let status;
    try {
      status = exports.tool_run(at, command.length, writes);
    } finally {
      exports.free(at);
      run_progress = () => {};
    }
    const messages = text_of(exports.tool_messages(), exports.tool_messages_size());
    const taken = text_of(exports.tool_files(), exports.tool_files_size())
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => ({ replaced: line[0] === "W", name: line.slice(2) }));
    // Only what the page put in the folder: never the tool's work files.
    const put_names = new Set(message.files.map((f) => f.name));
    const read = taken.filter((t) => put_names.has(t.name)).map((t) => t.name);
    const replaced = taken.filter((t) => t.replaced && put_names.has(t.name)).map((t) => t.name);
    let back = inputs + inputs + writes;
    const files = [];
    for (const name of replaced) {
      const file = read_back(name, (n) => report(back + n));
      back += file.size;
      files.push(file);
    }
    exports.folder_empty();
    report(total);
    scope.postMessage({ op: "done", id: message.id, status, messages, files, read });
  }

  scope.onmessage = async (event) => {
    const message = event.data;
    if (message.op === "load") {
      try {
        await load(message.module);
        scope.postMessage({ op: "ready" });
      } catch (error) {
        scope.postMessage({ op: "failed", error: String(error) });
      }
      return;
    }
    if (message.op === "run") {
      try {
        await run(message);
      } catch (error) {
        // The module may be left in any state: the page starts a new worker.
        scope.postMessage({ op: "error", id: message.id, error: String(error) });
      }
    }
  };
}
