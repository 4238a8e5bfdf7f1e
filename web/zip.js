// A zip archive of stored (uncompressed) files, written by the page's
// worker so that a run's outputs, its preview directory included,
// download as one file. A classic script for importScripts(): it defines
// crc32() and makeZip().
'use strict';
//
// Layout, all numbers little-endian:
//   per file:  local header (30 bytes + name), then the file's bytes
//     0  4  signature 50 4B 03 04
//     4  2  version needed, 10 (1.0: stored)
//     6  2  flags: bit 11 when the name is UTF-8 beyond ASCII
//     8  2  method 0 (stored)
//    10  2  time, 12 2 date (MS-DOS format, local time)
//    14  4  CRC-32 of the bytes
//    18  4  compressed size, 22 4 uncompressed size (the same)
//    26  2  name length, 28 2 extra length 0
//   then per file: central directory header (46 bytes + name)
//     0  4  signature 50 4B 01 02, 4 2 version made by, 6 2 version needed,
//     8 .. 31 as 4 .. 27 of the local header, 32 2 comment length 0,
//    34  2  disk 0, 36 2 internal attributes, 38 4 external attributes,
//    42  4  offset of the local header
//   end of central directory (22 bytes)
//     0  4  signature 50 4B 05 06, 4 2 disk 0, 6 2 disk of the directory 0,
//     8  2  entries on this disk, 10 2 entries, 12 4 directory size,
//    16  4  directory offset, 20 2 comment length 0
// Without the 64-bit extension a zip holds fewer than 65535 files and
// less than 4 GiB; makeZip() returns null beyond that.

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function dosTime(date) {
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((Math.max(date.getFullYear(), 1980) - 1980) << 9) |
          ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// files: [{name: "FIELD.BM_/Bmp000.bmp", data: Uint8Array}]. A Blob, or
// null when the files do not fit a plain zip.
function makeZip(files, when = new Date()) {
  const encoder = new TextEncoder();
  const stamp = dosTime(when);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const file of files) {
    const name = encoder.encode(file.name);
    const utf8 = /[^\x20-\x7e]/.test(file.name) ? 0x0800 : 0;
    const crc = crc32(file.data);
    const size = file.data.length;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 10, true);
    local.setUint16(6, utf8, true);
    local.setUint16(8, 0, true);
    local.setUint16(10, stamp.time, true);
    local.setUint16(12, stamp.date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, size, true);
    local.setUint32(22, size, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 10, true);
    for (let i = 6; i < 28; i++) entry.setUint8(i + 2, local.getUint8(i));
    entry.setUint32(42, offset, true);
    parts.push(local, name, file.data);
    central.push(entry, name);
    offset += 30 + name.length + size;
    if (offset > 0xffffffff) return null;
  }
  const directorySize = central.reduce((n, part) => n + part.byteLength, 0);
  if (files.length > 0xfffe || offset + directorySize > 0xffffffff) return null;
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, directorySize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end], {type: 'application/zip'});
}
