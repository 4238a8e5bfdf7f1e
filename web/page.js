// The page: a workspace of files, the program each dropped file calls
// for, run in a Web Worker (worker.js) on a copy of the workspace, and
// what it wrote offered back as downloads. The page knows no byte of any
// file format: the programs do all of that. It knows only which program
// takes which name, and where each file of the workspace came from; which
// of the two programs that take pictures a picture is for, the programs'
// own readers say.
import {code, language, locale, momentText, plain, programName, say, sayText} from './texts.js';
import {openStore} from './store.js';

// name ("FIELD.BM_/Bmp000.bmp") -> {blob, source, offers}, where source is
// {kind: 'drop' or 'pick', at} or {kind: 'run', program, argument, at},
// and offers names the programs the page offers for the file, the one a
// drop runs first.
const workspace = new Map();
let store = null;
const $ = (id) => document.getElementById(id);

// The programs that may take a file, by its extension in any case: a
// picture is a tile sheet or a map drawn as one picture.
function programsByName(name) {
  if (name.includes('/')) return [];  // a file the programs made in a folder
  const lower = name.toLowerCase();
  if (/\.(bmp|png)$/.test(lower)) return ['chipcut', 'mapcut'];
  if (/\.(rme|tmx|tmj|json)$/.test(lower)) return ['mapbake'];
  if (/\.d$/.test(lower)) return ['mapview'];
  return [];
}
const isPicture = (name) => programsByName(name).includes('chipcut');
const isTileset = (name) => /\.(tsx|tsj)$/i.test(name);
const kOrder = ['chipcut', 'mapcut', 'mapbake', 'mapview'];

// Which programs go on from the file name that program wrote: the maps
// of CHIPCUT and MAPCUT to MAPBAKE and their character file to MAPVIEW,
// MAPBAKE's console map to MAPVIEW, and MAPVIEW's chip sheet to CHIPCUT,
// which cuts it back into the same palette and character file. MAPVIEW's
// pictures of a map are for looking at: a sheet cut from one would not
// be the one the map was made from. Nor is CHIPCUT offered on MAPCUT's
// chip sheet, which would only write again what MAPCUT wrote.
function goesOn(program, name) {
  if (program === 'mapview') return name === 'chrdata.d.png' ? ['chipcut'] : [];
  return {chipcut: ['mapbake', 'mapview'], mapcut: ['mapbake', 'mapview'], mapbake: ['mapview']}[program];
}

// The worker's answer (worker.js) of which programs take a picture, the
// one to run first first; a picture's sides decide, as the programs'
// readers see them.
function pictureTakers(blob) {
  return runInWorker({picture: blob}).then((answer) => answer.programs || ['chipcut', 'mapcut']);
}

// The programs the page offers for a file: the first is the one a drop
// runs.
async function offersFor(name, blob, source) {
  let programs = programsByName(name);
  if (source.kind === 'run') programs = programs.filter((p) => goesOn(source.program, name).includes(p));
  if (programs.length > 1 && isPicture(name)) {
    const takers = await pictureTakers(blob);
    programs = takers.filter((program) => programs.includes(program));
  }
  return programs;
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function element(tag, content, attributes = {}) {
  const node = document.createElement(tag);
  if (typeof content === 'string') node.textContent = content;
  else if (content !== undefined) node.append(content);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  return node;
}

function sizeNote(bytes) {
  return element('span', sizeText(bytes), {class: 'size', translate: 'no'});
}

function downloadLink(name, blob, label = name.split('/').pop(), url = URL.createObjectURL(blob)) {
  const link = element('a', label, {download: name.split('/').pop(), translate: 'no'});
  link.href = url;
  return link;
}

// The programs write UTF-8 in a UTF-8 locale; a program that speaks only
// the home system's character set writes Shift-JIS.
function consoleText(bytes) {
  try {
    return new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch {
    return new TextDecoder('shift_jis').decode(bytes);
  }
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

// request: {program, argument, locale, files}, {picture} or {reduce, width}
// (worker.js).
function runInWorker(request) {
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage({id, ...request});
  });
}

// One run at a time, in the order the files came.
let queue = Promise.resolve();
function enqueue(task) {
  queue = queue.then(task, task);
  return queue;
}

// --- The workspace ------------------------------------------------------

// A change of the workspace reaches the list only once the browser's
// storage holds it: a reload, or the tab closed, the moment the list
// shows it finds the workspace as the list showed it. (Leaving the page
// drops a change the storage has not finished.) Where the storage
// refuses a change (a full disk), the page goes on with what it holds.

// entries: {name, blob, source}, each with the programs it offers.
async function keep(entries) {
  const offers = await Promise.all(entries.map(({name, blob, source}) => offersFor(name, blob, source)));
  if (store) await store.put(entries.map(({name, blob, source}) => ({name, blob, source})));
  for (const [index, {name, blob, source}] of entries.entries()) {
    workspace.set(name, {blob, source, offers: offers[index]});
  }
}

async function forget(names) {
  if (store) await store.remove(names);
  for (const name of names) workspace.delete(name);
}

// The address of each file of the workspace, made once for its blob:
// Chromium takes a few milliseconds for each new one, which a workspace
// of hundreds of files (previews) would cost at every change.
const workspaceUrls = new Map();  // name -> {blob, url}
function workspaceUrl(name, blob) {
  const known = workspaceUrls.get(name);
  if (known && known.blob === blob) return known.url;
  if (known) URL.revokeObjectURL(known.url);
  const url = URL.createObjectURL(blob);
  workspaceUrls.set(name, {blob, url});
  return url;
}

function workspaceItem(name, label) {
  const {blob} = workspace.get(name);
  const item = element('li');
  item.append(downloadLink(name, blob, label, workspaceUrl(name, blob)), sizeNote(blob.size));
  for (const program of workspace.get(name).offers) {
    const button = element('button', say('run', programName(program)),
                           {type: 'button', 'data-program': program});
    button.addEventListener('click', () => enqueue(() => run(program, name, new Set([name]))));
    item.append(button);
  }
  const remove = element('button', say('remove'), {type: 'button'});
  remove.addEventListener('click', async () => {
    await forget([name]);
    showWorkspace();
  });
  item.append(remove);
  return item;
}

// The files at the top, each folder (the previews) folded under its name.
function showWorkspace() {
  for (const [name, {url}] of workspaceUrls) {
    if (workspace.has(name)) continue;
    URL.revokeObjectURL(url);
    workspaceUrls.delete(name);
  }
  const list = $('workspace');
  const open = new Set([...list.querySelectorAll('details[open]')].map((d) => d.dataset.folder));
  list.replaceChildren();
  $('workspace-empty').hidden = workspace.size > 0;
  $('clear').hidden = workspace.size === 0;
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
    details.append(element('summary', say('folder', folder, names.length)));
    const inner = element('ul');
    for (const name of names) inner.append(workspaceItem(name, name.slice(folder.length)));
    details.append(inner);
    const item = element('li', undefined, {class: 'folder'});
    item.append(details);
    list.append(item);
  }
}

// The log of this visit's runs and notes, newest first. Until its first
// entry it says that the runs of an earlier visit are gone (their files
// stay in the workspace).
function logEntry(node) {
  $('runs-empty').hidden = true;
  $('log').prepend(node);
}

// What the page says of a file that starts no run.
function note(content) {
  logEntry(element('p', content, {class: 'note'}));
}

// Drops are taken in the order they came, each once the programs it
// offers are known.
let adding = Promise.resolve();
function addFiles(files, how) {
  const task = () => addNow(files, how);
  adding = adding.then(task, task);
}

async function addNow(files, how) {
  const at = Date.now();
  const added = files.map((file) => file.name);
  // As plain bytes: a link to the file downloads it, even a dropped
  // page, and never shows it.
  await keep(files.map((file) => ({
    name: file.name,
    blob: file.slice(0, file.size, 'application/octet-stream'),
    source: {kind: how, at},
  })));
  showWorkspace();
  // What a drop runs: the first program each file offers.
  const programOf = new Map(added.map((name) => [name, workspace.get(name).offers[0]]));
  // paldata.d and chrdata.d dropped beside a console map are its
  // companions; alone, MAPVIEW draws the character file. A tileset goes
  // with the map that names it.
  const maps = added.filter((name) => programOf.get(name) === 'mapview' &&
                                      !/^(paldata|chrdata)\.d$/i.test(name));
  const given = new Set(added);
  const runs = added
    .filter((name) => programOf.get(name) &&
                      (maps.length === 0 || programOf.get(name) !== 'mapview' || maps.includes(name)))
    .map((name) => ({program: programOf.get(name), name}))
    .sort((a, b) => kOrder.indexOf(a.program) - kOrder.indexOf(b.program));
  const mapGiven = added.some((name) => programOf.get(name) === 'mapbake');
  for (const name of added) {
    if (programOf.get(name)) continue;
    if (isTileset(name)) {
      if (!mapGiven) note(say('tileset', name, programName('mapbake')));
      continue;
    }
    note(say('unknown', name, programName('chipcut'), '.bmp', '.png', programName('mapcut'),
             programName('mapbake'), '.rme', '.tmx', '.tmj', '.json', programName('mapview'), 'NAME.d'));
  }
  // The maps drawn as pictures of one drop are a game's levels: one run
  // of MAPCUT takes them all, as a drop on its icon does.
  const levels = runs.filter((r) => r.program === 'mapcut').map((r) => r.name).sort();
  for (const {program, name} of runs) {
    if (program !== 'mapcut') enqueue(() => run(program, name, given));
    else if (name === levels[0]) enqueue(() => run(program, levels.length > 1 ? levels : name, given));
  }
}

// The pictures of the workspace that MAPCUT cut: the levels of its set.
function levelPictures() {
  const cut = new Set();
  for (const {source} of workspace.values()) {
    if (source.kind !== 'run' || source.program !== 'mapcut') continue;
    for (const name of [].concat(source.argument)) cut.add(name);
  }
  return [...cut].filter((name) => workspace.has(name) && workspace.get(name).source.kind !== 'run').sort();
}

// A file of the workspace that CHIPCUT wrote: a sheet was cut here.
function sheetCut() {
  return [...workspace.values()].some(({source}) => source.kind === 'run' && source.program === 'chipcut');
}

// What the page adds to a run of MAPCUT: where CHIPCUT cut a sheet in the
// workspace and the run was refused, the offer to clear it; where a
// picture joined a set beside other levels, the offer to cut them all in
// one run (a run the programs refuse shows its refusal, as every run).
function mapcutOffers(article, argument, status, levelsBefore) {
  if (status !== 0) {
    if (!sheetCut()) return;
    const offer = element('p', say('sheetInWorkspace', programName('chipcut'), programName('mapcut')),
                          {class: 'note offer'});
    const clear = element('button', say('clear'), {type: 'button', class: 'clear-workspace'});
    clear.addEventListener('click', clearWorkspace);
    offer.append(' ', clear);
    article.append(offer);
    return;
  }
  const given = [].concat(argument);
  const others = levelsBefore.filter((name) => !given.includes(name));
  if (given.length !== 1 || others.length === 0) return;
  const all = [...new Set([...others, ...given])].sort();
  const offer = element('p', say('levelsOffer', given[0], programName('mapcut'), others.length),
                        {class: 'note offer'});
  const button = element('button', say('runLevels', programName('mapcut')),
                         {type: 'button', class: 'run-levels'});
  button.addEventListener('click', () => enqueue(() => run('mapcut', all, new Set(all))));
  offer.append(' ', button);
  article.append(offer);
}

// --- A run --------------------------------------------------------------

function showBusy(program, argument, started) {
  const busy = $('busy');
  const tick = () => {
    const elapsed = performance.now() - started;
    if (elapsed < 300) return;
    busy.hidden = false;
    $('busy-text').replaceChildren(say('busy', programName(program), argument,
                                       plain((elapsed / 1000).toFixed(1))));
  };
  const timer = setInterval(tick, 100);
  return () => {
    clearInterval(timer);
    busy.hidden = true;
  };
}

// Where a file of the workspace that the run read came from.
function usedNote(name, source) {
  const when = plain(momentText(source.at));
  if (source.kind === 'run') {
    return say('usedFromRun', name, `${source.program} ${[].concat(source.argument).join(' ')}`, when);
  }
  return say(source.kind === 'pick' ? 'usedPicked' : 'usedDropped', name, when);
}

let pictureGroups = 0;

// Whether an <img> shows its picture: false when it cannot be read.
function settled(image) {
  return new Promise((resolve) => {
    if (image.complete && image.getAttribute('src')) {
      resolve(image.naturalWidth > 0);
      return;
    }
    image.addEventListener('load', () => resolve(true), {once: true});
    image.addEventListener('error', () => resolve(false), {once: true});
  });
}

// A picture of MAPVIEW's at 1 ×, 2 ×, 4 × or the width of the page, its
// pixels kept at every size. A picture wider than the page shows at the
// page's width as a copy of that width, which the programs make
// (road.cpp): Chromium, scaling the largest map's pictures down itself,
// decodes each whole again for every piece of the page it draws, and
// the page stalls for seconds. start() once the figure is in the page,
// where its width is known.
function pictureFigure(file) {
  const figure = element('figure');
  const picture = element('img', undefined, {alt: file.name, decoding: 'async'});
  const original = URL.createObjectURL(file.blob.slice(0, file.blob.size, 'image/png'));
  let narrow = null;  // the copy at the page's width
  const frame = element('div', picture, {class: 'frame'});
  const sizes = element('fieldset', element('legend', say('zoom')), {class: 'zoom'});
  const group = `zoom-${++pictureGroups}`;
  const radios = [];
  for (const scale of ['1', '2', '4', 'fit']) {
    const radio = element('input', undefined, {type: 'radio', name: group, value: scale});
    const label = element('label', radio);
    label.append(scale === 'fit' ? say('fit') : `${scale} ×`);
    sizes.append(label);
    radios.push(radio);
  }
  let scale = null;
  const setWidth = () => {
    if (scale === null) return;
    picture.style.width = scale === 'fit' ? '100%' : `${picture.naturalWidth * Number(scale)}px`;
  };
  picture.addEventListener('load', setWidth);
  // A magnified picture scrolls in its frame, which the keyboard then
  // reaches to scroll it. At the page's width it needs no scrolling, and
  // gets none: Chromium stalls the page for seconds drawing the largest
  // map's pictures in a scrolled frame.
  const show = (chosen) => {
    scale = chosen;
    figure.dataset.zoom = chosen;
    frame.classList.toggle('scrolled', chosen !== 'fit');
    if (chosen === 'fit') frame.removeAttribute('tabindex');
    else frame.setAttribute('tabindex', '0');
    const source = chosen === 'fit' && narrow ? narrow : original;
    if (picture.getAttribute('src') === source) setWidth();
    else picture.src = source;  // its load sets the width
  };
  sizes.addEventListener('change', (event) => show(event.target.value));
  const start = async () => {
    const width = Math.ceil(frame.clientWidth * devicePixelRatio);
    const answer = await runInWorker({reduce: file.blob, width});
    if (answer.reduced) narrow = URL.createObjectURL(answer.reduced);
    // At 1 × where it fits, else as wide as the page.
    let chosen = narrow ? 'fit' : '1';
    if (!answer.factor) {
      // No copy to be had: the picture itself says whether it fits.
      picture.src = original;
      if (!(await settled(picture))) return;
      chosen = picture.naturalWidth > frame.clientWidth ? 'fit' : '1';
    }
    radios.find((radio) => radio.value === chosen).checked = true;
    show(chosen);
    await settled(picture);
  };
  figure.append(element('figcaption', code(file.name)), sizes, frame);
  return {figure, start};
}

function outputList(outputs, zip, argument, program) {
  const list = element('ul', undefined, {class: 'outputs'});
  const folders = new Map();
  for (const file of outputs) {
    const slash = file.name.lastIndexOf('/');
    if (slash < 0) {
      const item = element('li');
      item.append(downloadLink(file.name, file.blob), ' ', sizeNote(file.blob.size));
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
    details.append(element('summary', say('folder', folder, files.length)));
    for (const file of files) details.append(downloadLink(file.name, file.blob), ' ');
    item.append(details);
    list.append(item);
  }
  if (zip) {
    const item = element('li');
    const text = outputs.length === 1 ? say('zipOne', 'zip') : say('zipAll', 'zip', outputs.length);
    const link = element('a', text, {download: `${argument}-${program}.zip`, class: 'zip'});
    link.href = URL.createObjectURL(zip);
    item.append(link);
    list.append(item);
  }
  return list;
}

// given: the files handed over with this run (its drop, or the file whose
// button started it); a run that reads any other file of the workspace
// says which, and where that file came from.
async function run(program, argument, given) {
  const shownArgument = [].concat(argument).join(' ');
  const levelsBefore = program === 'mapcut' ? levelPictures() : [];
  const article = element('article', undefined, {class: 'run', 'data-program': program});
  article.append(element('h3', `${program} ${shownArgument}`, {translate: 'no'}));
  const status = element('p', say('running'), {class: 'status'});
  article.append(status);
  logEntry(article);
  const started = performance.now();
  const stopBusy = showBusy(program, shownArgument, started);
  const sources = new Map([...workspace].map(([name, entry]) => [name, entry.source]));
  const files = [...workspace].map(([name, entry]) => ({name, blob: entry.blob}));
  const answer = await runInWorker({program, argument, locale, files});
  stopBusy();
  const elapsed = performance.now() - started;
  article.dataset.milliseconds = elapsed.toFixed(0);

  if (answer.failure !== undefined) {
    status.replaceChildren(say('stopped', programName(program), answer.failure));
    article.classList.add('failed');
    article.dataset.status = 'failed';
    article.dataset.done = '1';
    return;
  }
  article.insertBefore(element('pre', consoleText(answer.console),
                               {class: 'console', tabindex: '0', translate: 'no'}), status);
  status.replaceChildren(say('status', answer.status, plain((elapsed / 1000).toFixed(2))));
  article.dataset.status = String(answer.status);
  article.dataset.memory = String(answer.memory);
  for (const name of answer.read.filter((name) => !given.has(name)).sort()) {
    article.append(element('p', usedNote(name, sources.get(name)), {class: 'used'}));
  }
  // A file that could not be read (a dropped folder) leaves the workspace.
  for (const name of answer.unreadable) {
    article.append(element('p', say('unreadable', name), {class: 'note'}));
  }
  if (answer.unreadable.length > 0) {
    await forget(answer.unreadable);
    showWorkspace();
  }
  if (answer.status !== 0) {
    article.classList.add('failed');
    article.append(element('p', say('nothingWritten')));
    if (program === 'mapcut') mapcutOffers(article, argument, answer.status, levelsBefore);
    article.dataset.done = '1';
    return;
  }

  const at = Date.now();
  await keep(answer.outputs.map((file) => ({
    name: file.name, blob: file.blob, source: {kind: 'run', program, argument, at},
  })));
  await forget(answer.removed);
  showWorkspace();
  article.append(outputList(answer.outputs, answer.zip, [].concat(argument)[0], program));
  if (program === 'mapcut') mapcutOffers(article, argument, answer.status, levelsBefore);

  if (program === 'mapview') {
    // The map first: the picture named after the file drawn.
    const pictures = answer.outputs
      .filter((file) => file.name.toLowerCase().endsWith('.png'))
      .sort((a, b) => (b.name === `${argument}.png`) - (a.name === `${argument}.png`) ||
                      (a.name < b.name ? -1 : 1));
    const shown = pictures.map(pictureFigure);
    const box = element('div', undefined, {class: 'pictures'});
    box.append(...shown.map((p) => p.figure));
    article.append(box);
    await Promise.all(shown.map((p) => p.start()));
  }
  article.dataset.done = '1';
}

// --- Picking and dropping -------------------------------------------------

$('pick').addEventListener('change', (event) => {
  const files = [...event.target.files];
  event.target.value = '';
  addFiles(files, 'pick');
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
    if (entry && entry.isDirectory) note(say('folderDropped', file.name));
    else files.push(file);
  }
  addFiles(files, 'drop');
});

async function clearWorkspace() {
  await forget([...workspace.keys()]);
  showWorkspace();
}
$('clear').addEventListener('click', clearWorkspace);

// --- Starting -------------------------------------------------------------

// The page's own texts in the browser's language.
function showTexts() {
  document.documentElement.lang = language;
  document.title = sayText('title');
  const programs = ['chipcut', 'mapbake', 'mapview', 'mapcut'].map(programName);
  const texts = {
    heading: programs,
    intro: ['.bmp', '.png', programs[0], programs[3], '.rme', '.tmx', '.tmj', '.json', '.tsx',
            programs[1], 'NAME.d', 'paldata.d', 'chrdata.d', programs[2]],
  };
  for (const node of document.querySelectorAll('[data-text]')) {
    node.replaceChildren(say(node.dataset.text, ...(texts[node.dataset.text] || [])));
  }
}

// The page's own files kept for a visit without a network. Every load
// asks whether the page has changed (the browser alone would wait); a
// changed page installs at once, and this one offers to reload into it.
function keepForOffline() {
  if (!('serviceWorker' in navigator)) return;
  const updating = Boolean(navigator.serviceWorker.controller);
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (updating) $('new-version').hidden = false;
  });
  // Offline, or with storage refused, the page works on as it is.
  const ignore = () => {};
  navigator.serviceWorker.register('sw.js').then((registration) => {
    // Not while the first install runs: Chromium holds both jobs then.
    if (updating) registration.update().catch(ignore);
  }, ignore);
}

$('reload').addEventListener('click', () => location.reload());

async function start() {
  showTexts();
  store = await openStore();
  if (store) {
    let kept = [];
    try {
      kept = await store.all();
    } catch {
      store = null;
    }
    // What each file offers is asked again: this build's programs decide.
    const offers = await Promise.all(kept.map(({name, blob, source}) => offersFor(name, blob, source)));
    for (const [index, {name, blob, source}] of kept.entries()) {
      workspace.set(name, {blob, source, offers: offers[index]});
    }
  }
  $(store ? 'no-storage' : 'storage').hidden = true;
  if (!store) $('runs-empty').replaceChildren(say('runsEmptyNoStorage'));
  showWorkspace();
  keepForOffline();
  document.body.dataset.locale = locale;
  document.body.dataset.ready = '1';
}
start();
