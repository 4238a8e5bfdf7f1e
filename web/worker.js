// Runs one program of the module road.js per message, in a fresh instance
// each time (the programs keep state in statics), on a copy of the
// workspace in the instance's in-memory file system.
//
// In:  {id, program, argument, locale, files: [{name, data}]}, where a
//      name may hold directories ("FIELD.BM_/Bmp000.bmp").
// Out: {id, status, console, outputs: [{name, data}], removed: [names],
//      milliseconds, memory} or {id, failure: "text"}.
'use strict';
importScripts('road.js');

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

function writeWorkspace(FS, files) {
  FS.mkdir(kWorkspace);
  for (const file of files) {
    const parts = file.name.split('/');
    let dir = kWorkspace;
    for (const part of parts.slice(0, -1)) {
      dir += '/' + part;
      if (!FS.analyzePath(dir).exists) FS.mkdir(dir);
    }
    const path = `${kWorkspace}/${file.name}`;
    FS.writeFile(path, file.data);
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

async function run(request) {
  const module = await roadModule();
  const consoleBytes = [];
  const road = await createRoad({
    noInitialRun: true,
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
    preRun: [(road) => {
      const keep = (byte) => {
        if (byte !== null && byte !== undefined) consoleBytes.push(byte);
      };
      road.FS.init(null, keep, keep);
      road.ENV.LANG = request.locale;
    }],
    print() {},
    printErr() {},
  });
  const FS = road.FS;
  writeWorkspace(FS, request.files);
  FS.chdir(kWorkspace);
  const started = performance.now();
  let status;
  try {
    status = road.callMain([request.program, request.argument]);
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
  const removed = request.files.map((f) => f.name).filter((name) => !present.has(name));
  return {
    id: request.id,
    status,
    console: new Uint8Array(consoleBytes),
    outputs,
    removed,
    milliseconds,
    memory: road.HEAPU8 ? road.HEAPU8.buffer.byteLength : 0,
  };
}

self.onmessage = async (event) => {
  let answer;
  try {
    answer = await run(event.data);
  } catch (error) {
    answer = {id: event.data.id, failure: String(error)};
  }
  const transfer = (answer.outputs || []).map((file) => file.data.buffer);
  if (answer.console) transfer.push(answer.console.buffer);
  self.postMessage(answer, transfer);
};
