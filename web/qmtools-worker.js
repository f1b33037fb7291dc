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
//   {op: "run", id, command, files, read}         copy `files` (File or Blob,
//       with a name) into an empty folder, run `command` (["qmconv", name]),
//       and read back the files named in `read`
// Messages it sends:
//   {op: "ready"} or {op: "failed", error}        after "load"
//   {op: "progress", id, done, total}             while a tool reads
//   {op: "done", id, status, messages, files}     after "run": files are
//       {name, parts: [ArrayBuffer], size}, or {name, missing: true}
//   {op: "error", id, error}                      when a run could not be made
//   {op: "blocked", url}                          a connection the page's
//       policy stopped (there is none to make: the page shows it if one is)
function qmtools_worker(scope) {
  "use strict";

  scope.addEventListener("securitypolicyviolation", (event) => {
    scope.postMessage({ op: "blocked", url: event.blockedURI });
  });

  const READ_PIECE = 8 * 1024 * 1024;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder("utf-8");
  let exports = null;
  let current_run = 0;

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
      progress(done, total) {
        scope.postMessage({ op: "progress", id: current_run, done, total });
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

  async function put(file) {
    const data = new Uint8Array(await file.arrayBuffer());
    const at = copy_in(data);
    try {
      const put = with_name(file.name, (name, length) => exports.folder_put(name, length, at, data.length));
      if (put !== 0) throw new Error("could not put " + file.name + " in the folder");
    } finally {
      exports.free(at);
    }
  }

  function read_back(name) {
    const h = with_name(name, (at, length) => exports.folder_open(at, length));
    if (h < 0) return { name, missing: true };
    try {
      const size = exports.folder_size(h);
      const parts = [];
      const buffer = exports.malloc(Math.min(Math.max(size, 1), READ_PIECE)) >>> 0;
      if (buffer === 0) throw new Error("out of memory");
      try {
        for (;;) {
          const got = exports.folder_read(h, buffer, Math.min(Math.max(size, 1), READ_PIECE));
          if (got < 0) throw new Error("could not read " + name + " back");
          if (got === 0) break;
          parts.push(bytes().slice(buffer, buffer + got).buffer);
        }
      } finally {
        exports.free(buffer);
      }
      return { name, parts, size };
    } finally {
      exports.folder_close(h);
    }
  }

  async function run(message) {
    current_run = message.id;
    exports.folder_empty();
    for (const file of message.files) await put(file);
    const command = encoder.encode(message.command.map((arg) => arg + "\0").join(""));
    const at = copy_in(command);
    let status;
    try {
      status = exports.tool_run(at, command.length);
    } finally {
      exports.free(at);
    }
    const messages = decoder.decode(
      bytes().slice(exports.tool_messages() >>> 0, (exports.tool_messages() >>> 0) + exports.tool_messages_size()),
    );
    const files = message.read.map(read_back);
    exports.folder_empty();
    const transfer = files.flatMap((f) => f.parts || []);
    scope.postMessage({ op: "done", id: message.id, status, messages, files }, transfer);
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
