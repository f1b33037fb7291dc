// Reads the message catalogues of both tools from their sources
// (converter/messages.cpp, widener/messages.cpp): every entry's name and its
// texts as written there in UTF-8, each a list of lines. The page test checks
// the page's English table (web/messages.js) against them, so that a
// message added to a catalogue and left out of the table fails the test.
import fs from "node:fs";
import path from "node:path";

// The C string literals and the commas between them in `body`, comments left out.
function tokens(body) {
  const out = [];
  for (let i = 0; i < body.length; ) {
    const c = body[i];
    if (c === "/" && body[i + 1] === "/") {
      while (i < body.length && body[i] !== "\n") i++;
    } else if (c === '"') {
      const bytes = [];
      for (i++; body[i] !== '"'; ) {
        if (body[i] !== "\\") {
          bytes.push(...Buffer.from(body[i++], "utf8"));
          continue;
        }
        const e = body[i + 1];
        if (e === "x") {
          let j = i + 2;
          while (/[0-9a-fA-F]/.test(body[j])) j++;
          bytes.push(parseInt(body.slice(i + 2, j), 16) & 0xff);
          i = j;
        } else {
          bytes.push({ n: 10, t: 9, r: 13, "\\": 92, '"': 34, "'": 39, 0: 0 }[e]);
          i += 2;
        }
      }
      i++;
      out.push(bytes);
    } else {
      if (c === ",") out.push(",");
      i++;
    }
  }
  return out;
}

// The entries of one catalogue: [{name, lines}], each line as printed,
// "%s" standing for the file name.
function read(file, type) {
  const source = fs.readFileSync(file, "utf8");
  const decoder = new TextDecoder("utf-8");
  const entries = [];
  const pattern = new RegExp(`const ${type} (\\w+)\\s*\\{`, "g");
  for (let m; (m = pattern.exec(source)); ) {
    const end = source.indexOf("};", m.index);
    const texts = [];
    let text = null;
    for (const t of tokens(source.slice(pattern.lastIndex, end))) {
      if (t === ",") {
        if (text) texts.push(text);
        text = null;
      } else {
        text = [...(text || []), ...t];
      }
    }
    if (text) texts.push(text);
    // A text is printed as a line.
    const lines = texts.map((bytes) => decoder.decode(Uint8Array.from(bytes)));
    entries.push({ name: m[1], lines });
  }
  return entries;
}

export function catalogue(root) {
  return {
    qmconv: read(path.join(root, "converter/messages.cpp"), "Message"),
    qmwide: read(path.join(root, "widener/messages.cpp"), "Message"),
  };
}
