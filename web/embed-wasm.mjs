// Writes the module as a script the page loads (qmtools-wasm.js): a page
// opened from a file may not fetch a file beside it, but may run one.
//   node embed-wasm.mjs qmtools.wasm qmtools-wasm.js
import { readFileSync, writeFileSync } from "node:fs";

const [input, output] = process.argv.slice(2);
const base64 = readFileSync(input).toString("base64");
writeFileSync(
  output,
  "// qmtools.wasm in base64, made by the build (web/embed-wasm.mjs) from the module beside it.\n" +
    `globalThis.QM_WASM_BASE64 = "${base64}";\n`,
);
