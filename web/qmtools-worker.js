// The page's worker: runs the tools' WebAssembly module (qmtools.wasm, built
// from web/page_entry.cpp and the tools' own code) away from the page,
// so that the page can show progress while a tool works.
//
// It is one function, which the page starts as a worker from its own text:
// a page opened from a file may not start a worker from a file. It loads
// nothing itself; the page hands it the compiled module and the files.
//
// Messages it takes:
//   {op: "load", module}                          instantiate the module
//   {op: "run", id, command, files, writes}       put `files` (File or Blob,
//       with a name) in an empty folder, run `command` (["qmconv", "--",
//       name]), and take back the files the tool replaced; `writes` is how
//       many bytes the page expects the tool to write
// Messages it sends:
//   {op: "ready"} or {op: "failed", error}        after "load"
//   {op: "progress", id, done, total}             from the start of a run to
//       its end: the bytes the tool reads and writes, in bytes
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

  // Files are read in pieces of this size: small enough for the bar to
  // move on a text of a few megabytes.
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

  // The folder's files (platform/memory/page_folder.h) are Blobs of the
  // worker's, by number: the files the user chose as they are, and what the
  // tool writes, a piece at a time, as Blobs of the pieces. None of them is
  // copied into the module's memory; reads take a piece of a Blob at a
  // time, the last piece read kept for the reads that follow it. A Blob
  // the tool wrote from its start to its end in order has its CRC-32 (for
  // a ZIP) taken as it was written, in `crcs`: it need not be read back.
  const blobs = new Map();
  const crcs = new Map();
  let next_blob = 1;
  const reader = typeof FileReaderSync === "function" ? new FileReaderSync() : null;
  let cached = { blob: 0, at: 0, bytes: new Uint8Array(0) };

  function blob_add(blob) {
    const id = next_blob++;
    blobs.set(id, blob);
    return id;
  }

  function blob_read(id, offset, buf, n) {
    const blob = blobs.get(id);
    if (!blob || !reader) return -1;
    if (cached.blob !== id || offset < cached.at || offset + n > cached.at + cached.bytes.length) {
      const end = Math.min(blob.size, offset + Math.max(n, PIECE));
      cached = { blob: id, at: offset, bytes: new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, end))) };
    }
    const from = offset - cached.at;
    const got = Math.min(n, cached.bytes.length - from);
    bytes().set(cached.bytes.subarray(from, from + got), buf >>> 0);
    return got;
  }

  function blob_splice(id, size, at, buf, n) {
    const blob = blobs.get(id) || new Blob([]);
    const parts = [];
    if (at < size) parts.push(blob.slice(0, at));
    else if (size > 0) parts.push(blob);
    if (at > size) parts.push(new Uint8Array(at - size));
    // The Blob takes a copy of the bytes as it is made.
    const piece = bytes().subarray(buf >>> 0, (buf >>> 0) + n);
    parts.push(piece);
    if (at + n < size) parts.push(blob.slice(at + n, size));
    const made = blob_add(new Blob(parts));
    const crc = id === 0 ? 0 : crcs.get(id);
    if (at === size && crc !== undefined) crcs.set(made, zip_crc32_update(crc, piece));
    return made;
  }

  function blob_drop(id) {
    blobs.delete(id);
    crcs.delete(id);
    if (cached.blob === id) cached = { blob: 0, at: 0, bytes: new Uint8Array(0) };
  }

  const imports = {
    page: {
      progress(done) {
        run_progress(done);
      },
      blob_read,
      blob_splice,
      blob_drop,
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

  // Takes back the file of the folder under `name`: its Blob, with its
  // CRC-32, read in pieces where it was not taken as the file was written
  // (the tools write each file anew, so that it always was).
  function take_back(name) {
    const id = with_name(name, (at, length) => exports.folder_blob(at, length));
    const blob = blobs.get(id);
    if (!blob) throw new Error("could not read " + name + " back");
    let crc = crcs.get(id);
    if (crc === undefined) {
      if (!reader) throw new Error("could not read " + name + " back");
      crc = 0;
      for (let at = 0; at < blob.size; at += PIECE) {
        crc = zip_crc32_update(crc, new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, at + PIECE))));
      }
    }
    return { name, blob: blob.slice(0, blob.size, "application/octet-stream"), size: blob.size, crc };
  }

  function text_of(at, size) {
    return decoder.decode(bytes().slice(at >>> 0, (at >>> 0) + size));
  }

  async function run(message) {
    exports.folder_empty();
    // The run's work in bytes: the tool's reads and writes.
    const inputs = message.files.reduce((n, f) => n + f.size, 0);
    const writes = message.writes || 0;
    const total = Math.max(inputs + writes, 1);
    let last = -Infinity;
    const report = (done) => {
      const value = Math.min(done, total);
      if (value - last < total / 200 && value < total) return;
      last = value;
      scope.postMessage({ op: "progress", id: message.id, done: value, total });
    };
    report(0);
    for (const file of message.files) {
      const id = blob_add(file);
      if (with_name(file.name, (name, length) => exports.folder_add(name, length, id, file.size)) !== 0)
        throw new Error("could not put " + file.name + " in the folder");
    }
    run_progress = report;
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
    const files = replaced.map(take_back);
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
