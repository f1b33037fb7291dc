// A ZIP archive whose members are stored as they are (no compression), for
// offering an index set's converted files as one download. Names are
// UTF-8 (general purpose flag bit 11); sizes and offsets must stay below
// 4 GiB, which a set of the converter's never reaches. The archive is a
// Blob of its headers and the members' own Blobs: no member is copied or
// read again, its CRC-32 is taken as it is read back from the tool's
// folder (the worker has zip_crc32_update too).
"use strict";

// The CRC-32 of `bytes` following on from `crc`, the CRC of what came
// before (0 for none).
function zip_crc32_update(crc, bytes) {
  let table = zip_crc32_update.table;
  if (!table) {
    table = zip_crc32_update.table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
  }
  let c = (crc ^ 0xffffffff) >>> 0;
  for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The date and time fields of MS-DOS, which ZIP keeps: local time, in
// two-second steps, from 1980 on.
function zip_dos_time(date) {
  const year = Math.max(date.getFullYear(), 1980);
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    day: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// A Blob holding the archive of `entries`, each {name, blob, crc}, in their
// order.
function zip_store(entries, date = new Date()) {
  const encoder = new TextEncoder();
  const { time, day } = zip_dos_time(date);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const data = entry.blob;
    const crc = entry.crc;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true); // local file header
    local.setUint16(4, 20, true); // version needed: 2.0
    local.setUint16(6, 0x0800, true); // names in UTF-8
    local.setUint16(8, 0, true); // stored
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, data.size, true);
    local.setUint32(22, data.size, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    parts.push(local.buffer, name, entry.blob);

    const record = new DataView(new ArrayBuffer(46));
    record.setUint32(0, 0x02014b50, true); // central directory header
    record.setUint16(4, 20, true); // made by: 2.0, MS-DOS attributes
    record.setUint16(6, 20, true);
    record.setUint16(8, 0x0800, true);
    record.setUint16(10, 0, true);
    record.setUint16(12, time, true);
    record.setUint16(14, day, true);
    record.setUint32(16, crc, true);
    record.setUint32(20, data.size, true);
    record.setUint32(24, data.size, true);
    record.setUint16(28, name.length, true);
    // extra field, comment, disk number, internal and external attributes: 0
    record.setUint32(42, offset, true);
    central.push(record.buffer, name);
    offset += 30 + name.length + data.size;
  }
  const central_size = central.reduce((sum, part) => sum + part.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true); // end of central directory
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, central_size, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end.buffer], { type: "application/zip" });
}
