// Runs one program of the module road.js per message, in a fresh instance
// each time (the programs keep state in statics), on a copy of the
// workspace in the instance's in-memory file system; or asks the module
// which programs take a picture, or for a copy of a picture at most
// width pixels wide.
//
// In:  {id, program, argument, locale, files: [{name, blob}]}, where a
//      name may hold directories ("FIELD.BM_/Bmp000.bmp"), and argument
//      may be a list of files (MAPCUT's levels, cut in one run),
//   or {id, picture: blob}, or {id, reduce: blob, width}.
// Out: {id, status, console, outputs: [{name, blob}], zip, removed: [names],
//      read: [names], unreadable: [names], milliseconds, memory},
//      {id, programs: [names]}, {id, factor, reduced: blob or null} or
//      {id, failure: "text"}, where zip is a Blob of all outputs (null
//      when there are none or too many), and read names the files of the
//      workspace that the run opened to read and did not write.
// The files travel as Blobs, so that the page's own thread never copies
// their bytes: the largest map's pictures are tens of megabytes.
'use strict';
importScripts('road.js', 'zip.js');

const kWorkspace = '/workspace';

// Compiled once; every run instantiates it anew.
let compiled = null;
function roadModule() {
  if (!compiled) {
    compiled = fetch('road.wasm')
      .then((response) => {
        if (!response.ok) throw new Error(`road.wasm: HTTP ${response.status}`);
        return response.arrayBuffer();
      })
      .then((bytes) => WebAssembly.compile(bytes));
  }
  return compiled;
}
roadModule().catch(() => {});

async function writeWorkspace(FS, files, unreadable) {
  FS.mkdir(kWorkspace);
  for (const file of files) {
    const parts = file.name.split('/');
    let dir = kWorkspace;
    for (const part of parts.slice(0, -1)) {
      dir += '/' + part;
      if (!FS.analyzePath(dir).exists) FS.mkdir(dir);
    }
    const path = `${kWorkspace}/${file.name}`;
    let bytes;
    try {
      bytes = new Uint8Array(await file.blob.arrayBuffer());
    } catch {
      unreadable.push(file.name);  // a folder, or a file gone since
      continue;
    }
    FS.writeFile(path, bytes);
    // Whatever the run writes has a later time than this.
    FS.utime(path, 0, 0);
  }
}

// Every file under the workspace, name relative to it, with its stat.
function listWorkspace(FS, dir = kWorkspace, prefix = '', found = []) {
  for (const entry of FS.readdir(dir)) {
    if (entry === '.' || entry === '..') continue;
    const path = `${dir}/${entry}`;
    const stat = FS.stat(path);
    if (FS.isDir(stat.mode)) listWorkspace(FS, path, `${prefix}${entry}/`, found);
    else if (FS.isFile(stat.mode)) found.push({name: prefix + entry, path, stat});
  }
  return found;
}

// A fresh instance of the module, with options for its runtime.
async function instance(options) {
  const module = await roadModule();
  return createRoad({
    noInitialRun: true,
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((made) => done(made));
      return {};
    },
    print() {},
    printErr() {},
    ...options,
  });
}

// The programs that take a picture, the one to run first first, as the
// programs' own readers see it.
async function picturePrograms(request) {
  const road = await instance({});
  const bytes = new Uint8Array(await request.picture.arrayBuffer());
  road.FS.writeFile('/picture', bytes);
  const programs = road.ccall('picture_programs', 'string', ['string'], ['/picture']);
  return {id: request.id, programs: programs.split(' ')};
}

// A copy of a picture for the page's width: factor is the module's
// answer (road.cpp), and reduced the copy when it made one.
async function reducedPicture(request) {
  const road = await instance({});
  road.FS.writeFile('/picture', new Uint8Array(await request.reduce.arrayBuffer()));
  const factor = road.ccall('reduce_picture', 'number', ['string', 'string', 'number'],
                            ['/picture', '/reduced', request.width]);
  const reduced = factor >= 2 ? new Blob([road.FS.readFile('/reduced')], {type: 'image/png'}) : null;
  return {id: request.id, factor, reduced};
}

async function run(request) {
  const consoleBytes = [];
  const road = await instance({
    // The runtime notes every path opened for reading in FS.readFiles.
    logReadFiles: true,
    preRun: [(road) => {
      const keep = (byte) => {
        if (byte !== null && byte !== undefined) consoleBytes.push(byte);
      };
      road.FS.init(null, keep, keep);
      road.ENV.LANG = request.locale;
    }],
  });
  const FS = road.FS;
  const unreadable = [];
  await writeWorkspace(FS, request.files, unreadable);
  FS.chdir(kWorkspace);
  const started = performance.now();
  let status;
  try {
    // The files follow "--", so that a dropped file named -x.png stays a
    // file.
    const files = Array.isArray(request.argument) ? request.argument : [request.argument];
    status = road.callMain([request.program, '--', ...files]);
  } catch (error) {
    return {id: request.id, failure: String(error)};
  }
  const milliseconds = performance.now() - started;
  const outputs = [];
  const present = new Set();
  for (const file of listWorkspace(FS)) {
    present.add(file.name);
    if (file.stat.mtime.getTime() !== 0) {
      outputs.push({name: file.name, data: FS.readFile(file.path)});
    }
  }
  outputs.sort((a, b) => (a.name < b.name ? -1 : 1));
  // A file the run wrote is an output, even where the run opened it again
  // after writing it (to flush it to the disk).
  const given = new Set(request.files.map((file) => file.name));
  const written = new Set(outputs.map((file) => file.name));
  const read = Object.keys(FS.readFiles || {})
      .map((path) => (path.startsWith('/') ? path : `${kWorkspace}/${path}`).replace(/\/\.\//g, '/'))
      .filter((path) => path.startsWith(`${kWorkspace}/`))
      .map((path) => path.slice(kWorkspace.length + 1))
      .filter((name) => given.has(name) && !written.has(name) && !unreadable.includes(name));
  const zip = outputs.length > 0 ? makeZip(outputs) : null;
  const blobs = outputs.map((file) => ({name: file.name, blob: new Blob([file.data], {type: 'application/octet-stream'})}));
  const removed = request.files.map((f) => f.name)
      .filter((name) => !present.has(name) && !unreadable.includes(name));
  return {
    id: request.id,
    status,
    console: new Uint8Array(consoleBytes),
    outputs: blobs,
    zip,
    removed,
    read,
    unreadable,
    milliseconds,
    memory: road.HEAPU8 ? road.HEAPU8.buffer.byteLength : 0,
  };
}

self.onmessage = async (event) => {
  let answer;
  try {
    const request = event.data;
    if (request.picture) answer = await picturePrograms(request);
    else if (request.reduce) answer = await reducedPicture(request);
    else answer = await run(request);
  } catch (error) {
    answer = {id: event.data.id, failure: String(error)};
  }
  self.postMessage(answer, answer.console ? [answer.console.buffer] : []);
};
