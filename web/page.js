// The page: a workspace of files, the program each dropped file calls
// for, run in a Web Worker (worker.js) on a copy of the workspace, and
// what it wrote offered back as downloads. The page knows no byte of any
// file format: the programs do all of that.
// name ("FIELD.BM_/Bmp000.bmp") -> Blob; a dropped File is one already.
const workspace = new Map();
const $ = (id) => document.getElementById(id);

// The program a file calls for, by its extension in any case.
function programFor(name) {
  if (name.includes('/')) return null;  // a file the programs made in a folder
  const lower = name.toLowerCase();
  if (/\.(bmp|png)$/.test(lower)) return 'chipcut';
  if (/\.(rme|tmx|tmj)$/.test(lower)) return 'mapbake';
  if (/\.d$/.test(lower)) return 'mapview';
  return null;
}
const kOrder = ['chipcut', 'mapbake', 'mapview'];

// The browser's language as a POSIX locale in UTF-8 ("ja-JP" gives
// "ja_JP.UTF-8"), which the programs read to choose their language.
function browserLocale() {
  const tag = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  const [language, ...rest] = tag.split('-');
  const region = rest.find((part) => /^([A-Za-z]{2}|[0-9]{3})$/.test(part));
  const name = language.toLowerCase().replace(/[^a-z]/g, '') || 'en';
  return `${name}${region ? '_' + region.toUpperCase() : ''}.UTF-8`;
}
const locale = browserLocale();

// The programs write UTF-8 in a UTF-8 locale; a program that speaks only
// the home system's character set writes Shift-JIS.
function consoleText(bytes) {
  try {
    return new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch {
    return new TextDecoder('shift_jis').decode(bytes);
  }
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function element(tag, text, attributes = {}) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  return node;
}

function downloadLink(name, blob, label = name.split('/').pop()) {
  const link = element('a', label, {download: name.split('/').pop()});
  link.href = URL.createObjectURL(blob);
  return link;
}

// --- The worker ---------------------------------------------------------

const worker = new Worker('worker.js');
const waiting = new Map();
let nextId = 1;
worker.onmessage = (event) => {
  const done = waiting.get(event.data.id);
  waiting.delete(event.data.id);
  if (done) done(event.data);
};
worker.onerror = (event) => {
  for (const [id, done] of waiting) done({id, failure: event.message || 'the worker failed'});
  waiting.clear();
};

function runInWorker(program, argument) {
  const id = nextId++;
  const files = [...workspace].map(([name, blob]) => ({name, blob}));
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage({id, program, argument, locale, files});
  });
}

// One run at a time, in the order the files came.
let queue = Promise.resolve();
function enqueue(task) {
  queue = queue.then(task, task);
  return queue;
}

// --- The workspace ------------------------------------------------------

let workspaceUrls = [];
function workspaceItem(name, label) {
  const blob = workspace.get(name);
  const item = element('li');
  const link = downloadLink(name, blob, label);
  workspaceUrls.push(link.href);
  item.append(link, element('span', sizeText(blob.size), {class: 'size'}));
  const program = programFor(name);
  if (program) {
    const button = element('button', `Run ${program.toUpperCase()}`, {type: 'button'});
    button.addEventListener('click', () => enqueue(() => run(program, name)));
    item.append(button);
  }
  const remove = element('button', 'Remove', {type: 'button'});
  remove.addEventListener('click', () => {
    workspace.delete(name);
    showWorkspace();
  });
  item.append(remove);
  return item;
}

// The files at the top, each folder (the previews) folded under its name.
function showWorkspace() {
  for (const url of workspaceUrls) URL.revokeObjectURL(url);
  workspaceUrls = [];
  const list = $('workspace');
  const open = new Set([...list.querySelectorAll('details[open]')].map((d) => d.dataset.folder));
  list.replaceChildren();
  $('workspace-empty').hidden = workspace.size > 0;
  const folders = new Map();
  for (const name of [...workspace.keys()].sort()) {
    const slash = name.lastIndexOf('/');
    if (slash < 0) {
      list.append(workspaceItem(name, name));
      continue;
    }
    const folder = name.slice(0, slash + 1);
    if (!folders.has(folder)) folders.set(folder, []);
    folders.get(folder).push(name);
  }
  for (const [folder, names] of folders) {
    const details = element('details', undefined, {'data-folder': folder});
    details.open = open.has(folder);
    details.append(element('summary', `${folder} (${names.length} files)`));
    const inner = element('ul');
    for (const name of names) inner.append(workspaceItem(name, name.slice(folder.length)));
    details.append(inner);
    const item = element('li', undefined, {class: 'folder'});
    item.append(details);
    list.append(item);
  }
}

function addFiles(files) {
  const added = [];
  for (const file of files) {
    // As plain bytes: a link to the file downloads it, even a dropped
    // page, and never shows it.
    workspace.set(file.name, file.slice(0, file.size, 'application/octet-stream'));
    added.push(file.name);
  }
  showWorkspace();
  // paldata.d and chrdata.d dropped beside a console map are its
  // companions; alone, MAPVIEW draws the character file.
  const maps = added.filter((name) => programFor(name) === 'mapview' &&
                                      !/^(paldata|chrdata)\.d$/i.test(name));
  const runs = added
    .filter((name) => programFor(name) && (maps.length === 0 || programFor(name) !== 'mapview' ||
                                           maps.includes(name)))
    .map((name) => ({program: programFor(name), name}))
    .sort((a, b) => kOrder.indexOf(a.program) - kOrder.indexOf(b.program));
  for (const {program, name} of runs) enqueue(() => run(program, name));
}

// --- A run --------------------------------------------------------------

function note(text) {
  $('log').append(element('p', text, {class: 'note'}));
}

function showBusy(program, argument, started) {
  const busy = $('busy');
  const tick = () => {
    const seconds = (performance.now() - started) / 1000;
    if (seconds < 0.3) return;
    busy.hidden = false;
    $('busy-text').textContent = `${program.toUpperCase()} ${argument}: ${seconds.toFixed(1)} s`;
  };
  const timer = setInterval(tick, 100);
  return () => {
    clearInterval(timer);
    busy.hidden = true;
  };
}

async function run(program, argument) {
  const article = element('article', undefined, {class: 'run', 'data-program': program});
  article.append(element('h3', `${program} ${argument}`));
  const status = element('p', 'running…', {class: 'status'});
  article.append(status);
  $('log').append(article);
  const started = performance.now();
  const stopBusy = showBusy(program, argument, started);
  const answer = await runInWorker(program, argument);
  stopBusy();
  // A file that could not be read (a dropped folder) leaves the workspace.
  for (const name of answer.unreadable || []) {
    workspace.delete(name);
    note(`${name} could not be read and has left the workspace (a folder? drop the files in it).`);
  }
  if ((answer.unreadable || []).length > 0) showWorkspace();
  const elapsed = performance.now() - started;
  article.dataset.milliseconds = elapsed.toFixed(0);

  if (answer.failure !== undefined) {
    status.textContent = `${program.toUpperCase()} stopped: ${answer.failure}`;
    article.classList.add('failed');
    article.dataset.status = 'failed';
    article.dataset.done = '1';
    return;
  }
  article.insertBefore(element('pre', consoleText(answer.console), {class: 'console'}), status);
  status.textContent = `exit status ${answer.status} · ${(elapsed / 1000).toFixed(2)} s`;
  article.dataset.status = String(answer.status);
  article.dataset.memory = String(answer.memory);
  if (answer.status !== 0) {
    article.classList.add('failed');
    article.append(element('p', 'Nothing was written.'));
    article.dataset.done = '1';
    return;
  }

  for (const file of answer.outputs) workspace.set(file.name, file.blob);
  for (const name of answer.removed) workspace.delete(name);
  showWorkspace();

  const outputs = answer.outputs;
  const list = element('ul', undefined, {class: 'outputs'});
  const folders = new Map();
  for (const file of outputs) {
    const slash = file.name.lastIndexOf('/');
    if (slash < 0) {
      const item = element('li');
      item.append(downloadLink(file.name, file.blob), ' ',
                  element('span', sizeText(file.blob.size), {class: 'size'}));
      list.append(item);
      continue;
    }
    const folder = file.name.slice(0, slash + 1);
    if (!folders.has(folder)) folders.set(folder, []);
    folders.get(folder).push(file);
  }
  for (const [folder, files] of folders) {
    const item = element('li');
    const details = element('details');
    details.append(element('summary', `${folder} (${files.length} files)`));
    for (const file of files) details.append(downloadLink(file.name, file.blob), ' ');
    item.append(details);
    list.append(item);
  }
  if (answer.zip) {
    const item = element('li');
    const count = outputs.length === 1 ? 'The file' : `All ${outputs.length} files`;
    const link = element('a', `${count} as one zip`,
                         {download: `${argument}-${program}.zip`, class: 'zip'});
    link.href = URL.createObjectURL(answer.zip);
    item.append(link);
    list.append(item);
  }
  article.append(list);

  if (program === 'mapview') {
    const pictures = element('div', undefined, {class: 'pictures'});
    for (const file of outputs) {
      if (!file.name.toLowerCase().endsWith('.png')) continue;
      const figure = element('figure');
      const picture = element('img', undefined, {alt: file.name, decoding: 'async'});
      picture.src = URL.createObjectURL(file.blob.slice(0, file.blob.size, 'image/png'));
      figure.append(picture, element('figcaption', file.name));
      pictures.append(figure);
    }
    article.append(pictures);
  }
  article.dataset.done = '1';
}

// --- Picking and dropping -------------------------------------------------

$('pick').addEventListener('change', (event) => {
  const files = [...event.target.files];
  event.target.value = '';
  addFiles(files);
});

const hint = $('drop-hint');
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  hint.hidden = false;
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) hint.hidden = true;
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  hint.hidden = true;
  // Folders cannot be handed over as they are: only their files can.
  const files = [];
  const items = [...event.dataTransfer.items].filter((item) => item.kind === 'file');
  for (const [index, file] of [...event.dataTransfer.files].entries()) {
    const entry = items[index] && items[index].webkitGetAsEntry ? items[index].webkitGetAsEntry() : null;
    if (entry && entry.isDirectory) note(`${file.name} is a folder: drop the files in it.`);
    else files.push(file);
  }
  addFiles(files);
});

document.body.dataset.locale = locale;
document.body.dataset.ready = '1';
