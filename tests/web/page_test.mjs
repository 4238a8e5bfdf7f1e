// Drives the web page in Chromium and in Firefox as a user would, picking
// and dropping files, and compares every run with the native program's
// run on the same files in a directory of its own: the exit status, the
// console text and every file written, byte for byte, each downloaded by
// clicking the page's links and its zip. Also: a picture goes to CHIPCUT
// or MAPCUT by its size, each file offers the programs that go on from
// it (CHIPCUT on MAPVIEW's chip sheet, which gives back the same console
// files), a refused file offers nothing, a file name is never taken as
// HTML, no request leaves the page's origin, the page keeps running its
// timers while the largest maps are drawn and cut, a run names the
// workspace files it used that it was not given, the newest run comes
// first, pictures keep their pixels at every size, the workspace survives
// a reload (each drop, remove and clear kept before the list shows it,
// and the empty Runs list says why it is empty), the page works offline after one visit and takes a new build
// when there is one, axe-core finds nothing, every action works from the
// keyboard, and a Japanese browser sees no English text of the page.
//
//   node page_test.mjs NATIVE_BUILD_DIR WEB_DIR [chromium|firefox ...]
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const [nativeBuild, builtWeb] = process.argv.slice(2, 4).map((p) => path.resolve(p));
if (!nativeBuild || !builtWeb) {
  console.error('usage: node page_test.mjs NATIVE_BUILD_DIR WEB_DIR [chromium|firefox ...]');
  process.exit(2);
}
const browsers = process.argv.length > 4 ? process.argv.slice(4) : ['chromium', 'firefox'];
const here = path.dirname(fileURLToPath(import.meta.url));
const samples = path.resolve(here, '../../samples');
const programs = {
  chipcut: path.join(nativeBuild, 'tileset/chipcut'),
  mapbake: path.join(nativeBuild, 'mapconv/mapbake'),
  mapview: path.join(nativeBuild, 'mapview/mapview'),
  mapcut: path.join(nativeBuild, 'mapcut/mapcut'),
};
const executables = {
  chromium: process.env.CHROMIUM || '/usr/bin/chromium',
  firefox: process.env.FIREFOX || '/usr/bin/firefox-esr',
};

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));
const cases = path.join(scratch, 'cases');
fs.mkdirSync(path.join(cases, 'edited'), {recursive: true});
const made = spawnSync(path.join(nativeBuild, 'tests/web_cases'), [cases], {stdio: 'inherit'});
assert.equal(made.status, 0, 'web_cases failed');
const c = (name) => path.join(cases, name);

// --- Static files, as any web host serves them ---------------------------

// A copy of the built page, which the test changes as a new build would.
const webDir = path.join(scratch, 'web');
fs.cpSync(builtWeb, webDir, {recursive: true});
const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.wasm': 'application/wasm', '.svg': 'image/svg+xml'};
const served = {down: false, missing: []};
function serve() {
  const server = http.createServer((request, response) => {
    if (served.down) {
      request.socket.destroy();
      return;
    }
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1) || 'index.html';
    const file = path.join(webDir, path.normalize(name));
    if (!file.startsWith(webDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      served.missing.push(name);
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// --- The native side -----------------------------------------------------

function snapshot(dir, prefix = '', found = new Map()) {
  for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) snapshot(full, `${prefix}${entry.name}/`, found);
    else {
      const st = fs.statSync(full, {bigint: true});
      found.set(prefix + entry.name, `${st.ino}:${st.mtimeNs}:${st.size}`);
    }
  }
  return found;
}

// argument: a file, or a list of them (MAPCUT's levels).
function runNative(dir, program, argument, locale) {
  const before = snapshot(dir);
  const result = spawnSync(programs[program], ['--', ...[].concat(argument)], {
    cwd: dir, env: {PATH: process.env.PATH, LANG: locale}, maxBuffer: 1 << 26,
  });
  const outputs = new Map();
  for (const [name, stamp] of snapshot(dir)) {
    if (before.get(name) !== stamp) outputs.set(name, fs.readFileSync(path.join(dir, name)));
  }
  return {status: result.status, console: result.stdout, outputs};
}

function consoleText(bytes) {
  try {
    return new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch {
    return new TextDecoder('shift_jis').decode(bytes);
  }
}

// The entries of a stored zip, read through its central directory and
// checked against each local header.
function unzip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  assert.equal(view.getUint32(end, true), 0x06054b50, 'zip: end record');
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const files = new Map();
  for (let i = 0; i < count; i++) {
    assert.equal(view.getUint32(at, true), 0x02014b50, 'zip: directory entry');
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const local = view.getUint32(at + 42, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
    assert.equal(view.getUint32(local, true), 0x04034b50, `zip: local header of ${name}`);
    assert.equal(view.getUint16(local + 8, true), 0, `zip: ${name} stored`);
    assert.equal(view.getUint32(local + 18, true), size, `zip: compressed size of ${name}`);
    assert.equal(view.getUint32(local + 22, true), size, `zip: size of ${name}`);
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    files.set(name, Buffer.from(bytes.subarray(start, start + size)));
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return files;
}

// An indexed PNG of 8 bits a pixel, not interlaced, as the PNG standard
// defines it: its sides, its palette and its indexes, top row first.
function decodePng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), 'PNG signature');
  let header = null;
  let palette = null;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') header = body;
    else if (type === 'PLTE') palette = Buffer.from(body);
    else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  assert.deepEqual([header[8], header[9], header[12]], [8, 3, 0], 'an indexed PNG of 8 bits, not interlaced');
  const raw = zlib.inflateSync(Buffer.concat(data), {maxOutputLength: (width + 1) * height + 1});
  assert.equal(raw.length, (width + 1) * height, 'the PNG\'s rows');
  const pixels = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (width + 1)];
    const row = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    const out = y * width;
    for (let x = 0; x < width; x++) {
      const left = x > 0 ? pixels[out + x - 1] : 0;
      const up = y > 0 ? pixels[out - width + x] : 0;
      const corner = x > 0 && y > 0 ? pixels[out - width + x - 1] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        predicted = a <= b && a <= c ? left : b <= c ? up : corner;
      } else assert.equal(filter, 0, 'a PNG row filter');
      pixels[out + x] = (row[x] + predicted) & 0xff;
    }
  }
  return {width, height, palette, pixels};
}

// An independent reader checks the archive and its CRCs too.
function checkZipWithPython(file) {
  const check = spawnSync('python3', ['-c',
    'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); sys.exit(bad and 1)', file]);
  if (check.error) return;  // no python3 here: the reader above has checked it
  assert.equal(check.status, 0, `python's zipfile rejects ${file}: ${check.stderr}`);
}

// --- The browsers ----------------------------------------------------------

const axeSource = fs.readFileSync(path.join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');

// A browser in a language, with a context whose downloads are kept. Both
// are driven the same way; only the drop and the downloads differ, where
// Chromium's DevTools protocol gives more than WebDriver BiDi does.
async function launch(kind, language) {
  const downloadDir = fs.mkdtempSync(path.join(scratch, `downloads-${kind}-`));
  let browser;
  if (kind === 'chromium') {
    const args = [`--lang=${language}`, `--accept-lang=${language}`];
    // Chromium refuses to run as root with its sandbox.
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({
      executablePath: executables.chromium, headless: true, args,
      env: {...process.env, LANGUAGE: language},
    });
  } else {
    browser = await puppeteer.launch({
      browser: 'firefox', executablePath: executables.firefox, headless: true,
      extraPrefsFirefox: {
        'intl.accept_languages': language,
        'intl.locale.requested': language,
        // The downloads panel would take the focus from the page, and
        // the keyboard with it, at every download.
        'browser.download.alwaysOpenPanel': false,
      },
    });
  }
  const context = kind === 'firefox'
    ? await browser.createBrowserContext({downloadBehavior: {policy: 'allow', downloadPath: downloadDir}})
    : browser.defaultBrowserContext();
  return {kind, browser, context, downloadDir};
}

async function openPage(env, origin) {
  const page = await env.context.newPage();
  page.setDefaultTimeout(kPatienceMs);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('dialog', (dialog) => {
    throw new Error(`the page opened a dialog: ${dialog.message()}`);
  });
  page.on('pageerror', (error) => {
    throw new Error(`the page failed: ${error}`);
  });
  // Whatever the page's policy blocks, the favicon too, is a fault.
  await page.evaluateOnNewDocument(() => {
    window.testViolations = [];
    document.addEventListener('securitypolicyviolation',
                              (e) => window.testViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.evaluateOnNewDocument(slowStorage);
  const session = {...env, page, requests, origin, titles: [], downloads: new Map()};
  if (env.kind === 'chromium') {
    session.cdp = await page.createCDPSession();
    await session.cdp.send('Browser.setDownloadBehavior', {
      behavior: 'allowAndName', downloadPath: env.downloadDir, eventsEnabled: true,
    });
    session.cdp.on('Browser.downloadWillBegin', (e) => session.downloads.set(e.guid, {name: e.suggestedFilename}));
    session.cdp.on('Browser.downloadProgress', (e) => {
      const download = session.downloads.get(e.guid);
      if (download && e.state !== 'inProgress') {
        download.state = e.state;
        if (download.done) download.done();
      }
    });
  }
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('body[data-ready]');
  session.locale = await page.evaluate(() => document.body.dataset.locale);
  return session;
}

async function reload(session) {
  await session.page.reload();
  await session.page.waitForSelector('body[data-ready]');
}

// The storage of a slow disk, in the page: while testStorage.hold is set,
// every change the page makes to its stored workspace (a readwrite
// transaction of IndexedDB) stays unfinished, kept open by a read after
// read, until the test lets it go. testStorage.held counts the changes
// made while held. While testStorage.refuse is set, the storage refuses
// every change outright, as a browser does whose connection it closed.
function slowStorage() {
  window.testStorage = {hold: false, held: 0, refuse: false};
  const transaction = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function (names, mode, ...rest) {
    if (mode === 'readwrite' && window.testStorage.refuse) {
      throw new DOMException('The database connection is closing.', 'InvalidStateError');
    }
    const made = transaction.call(this, names, mode, ...rest);
    if (mode === 'readwrite' && window.testStorage.hold) {
      window.testStorage.held++;
      const store = made.objectStore(made.objectStoreNames[0]);
      const read = () => {
        if (window.testStorage.hold) store.count().onsuccess = read;
      };
      read();
    }
    return made;
  };
}

// A change of the workspace (a drop, a remove, a clear) made while the
// storage holds it: the list shows none of it until the storage has it,
// and the moment the list shows it a reload finds the workspace as it
// was shown. The change shows as the file name there (present true) or
// gone (false); with no name, as an empty list. Gives the list shown.
async function keptBeforeShown(session, what, action, {name = null, present = false}) {
  const {page} = session;
  const before = await workspaceList(page);
  await page.evaluate(() => Object.assign(window.testStorage, {hold: true, held: 0}));
  await action();
  await page.waitForFunction(() => window.testStorage.held > 0, {polling: 50});
  assert.deepEqual(await workspaceList(page), before, `${what}: the list shows it before the storage has it`);
  await page.evaluate(() => { window.testStorage.hold = false; });
  await page.waitForFunction((name, present) => {
    const names = [...document.querySelectorAll('#workspace li > a')].map((a) => a.textContent);
    return name === null ? names.length === 0 : names.includes(name) === present;
  }, {polling: 'mutation'}, name, present);
  const shown = await workspaceList(page);
  await reload(session);
  assert.deepEqual(await workspaceList(page), shown, `${what}: the workspace after a reload the moment the list showed it`);
  return shown;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long the test waits for the page to do what it must before it
// calls that a fault: long enough for a machine busy with other work,
// since every wait here is for a condition, never for a time.
const kPatienceMs = 180000;

// Chromium starts at most ten downloads a second from one frame and drops
// the rest without a word, so a user's click on an eleventh link within
// the second does nothing. The clicks here keep below that rate: each
// comes more than the window after the tenth click before it.
const kDownloadsPerWindow = 10;
const kDownloadWindowMs = 1200;  // the browser's second, and some slack
const downloadClicks = [];

// Downloads what a link offers, by a click or by the keyboard's Enter.
async function download(session, link, {keyboard = false} = {}) {
  if (downloadClicks.length >= kDownloadsPerWindow) {
    const tenthBefore = downloadClicks[downloadClicks.length - kDownloadsPerWindow];
    const wait = tenthBefore + kDownloadWindowMs - Date.now();
    if (wait > 0) await sleep(wait);
  }
  const known = new Set(session.downloads.keys());
  // Firefox saves under the link's name: one download at a time in an
  // empty folder.
  if (session.kind === 'firefox') {
    for (const entry of fs.readdirSync(session.downloadDir)) fs.rmSync(path.join(session.downloadDir, entry));
  }
  if (keyboard) {
    await link.focus();
    await session.page.keyboard.press('Enter');
  } else {
    await link.click();
  }
  downloadClicks.push(Date.now());
  if (downloadClicks.length > kDownloadsPerWindow) downloadClicks.shift();
  let last = null;
  for (const deadline = Date.now() + kPatienceMs; Date.now() < deadline;) {
    if (session.kind === 'chromium') {
      const guid = [...session.downloads.keys()].find((g) => !known.has(g));
      if (guid) {
        const entry = session.downloads.get(guid);
        if (!entry.state) await new Promise((resolve) => { entry.done = resolve; });
        assert.equal(entry.state, 'completed', `download of ${entry.name}`);
        const file = path.join(session.downloadDir, guid);
        return {name: entry.name, file, bytes: fs.readFileSync(file)};
      }
    } else {
      // Firefox writes into NAME.part beside an empty NAME, then renames.
      const entries = fs.readdirSync(session.downloadDir);
      if (entries.length === 1 && !entries[0].endsWith('.part')) {
        const file = path.join(session.downloadDir, entries[0]);
        const size = fs.statSync(file).size;
        if (last && last.name === entries[0] && last.size === size) {
          return {name: entries[0], file, bytes: fs.readFileSync(file)};
        }
        last = {name: entries[0], size};
      } else {
        last = null;
      }
    }
    await sleep(25);
  }
  throw new Error('a link started no download');
}

async function give(session, how, files) {
  if (typeof how === 'function') {
    await how();
    return;
  }
  if (how === 'pick') {
    const input = await session.page.$('#pick');
    await input.uploadFile(...files);
    return;
  }
  if (session.kind === 'chromium') {
    // A real drop, as the operating system's drag and drop delivers it.
    const data = {items: [], files, dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await session.cdp.send('Input.dispatchDragEvent', {type, x: 300, y: 200, data});
    }
    return;
  }
  // WebDriver BiDi has no drag from outside the browser: the files go
  // through an input of the test's own into the events a drop fires.
  const input = await session.page.evaluateHandle(() => {
    const node = document.createElement('input');
    node.type = 'file';
    node.multiple = true;
    node.hidden = true;
    document.body.append(node);
    return node;
  });
  await input.uploadFile(...files);
  await input.evaluate((node) => {
    const data = new DataTransfer();
    for (const file of node.files) data.items.add(file);
    node.remove();
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.body.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));
    }
  });
}

// Hands files to the page and to the native directory, and compares each
// run the files call for. refused: true or false says what the case is
// meant to give; null, that the page must only say what the program says.
async function step(session, nativeDir, how, files, runs, {refused = false, watch = null} = {}) {
  const page = session.page;
  const before = await page.$$eval('#log article.run', (a) => a.length);
  for (const file of files) {
    const target = path.join(nativeDir, path.basename(file));
    if (path.resolve(file) !== target) fs.copyFileSync(file, target);
  }
  const watching = watch ? await watch.start(page) : null;
  await give(session, how, files);
  await page.waitForFunction(
    (n) => document.querySelectorAll('#log article.run[data-done]').length >= n,
    {polling: 50}, before + runs.length);
  if (watching) await watch.finish(page);
  // The newest run first: this step's runs lead the log, the last one at
  // the top.
  const articles = (await page.$$('#log article.run')).slice(0, runs.length).reverse();
  assert.equal(await page.$$eval('#log article.run', (a) => a.length), before + runs.length,
               `runs for ${files.join(' ')}`);
  const results = [];
  for (const [index, [program, argument]] of runs.entries()) {
    const article = articles[index];
    const shown = await article.evaluate((a) => ({
      title: a.querySelector('h3').textContent,
      status: a.dataset.status,
      statusText: a.querySelector('.status').textContent,
      text: a.querySelector('pre') ? a.querySelector('pre').textContent : null,
      used: [...a.querySelectorAll('.used')].map((p) => p.textContent),
      milliseconds: Number(a.dataset.milliseconds),
      memory: Number(a.dataset.memory),
    }));
    shown.article = article;
    const label = `${program} ${[].concat(argument).join(' ')}`;
    assert.equal(shown.title, label);
    session.titles.push(label);
    const native = runNative(nativeDir, program, argument, session.locale);
    shown.written = [...native.outputs.keys()];
    assert.equal(shown.status, String(native.status), `${label}: exit status (${shown.statusText})`);
    assert.equal(shown.text, consoleText(native.console), `${label}: console text`);
    // Each case is meant to be refused or accepted: a case that the
    // programs came to refuse would otherwise compare two refusals.
    if (refused !== null) {
      assert.equal(native.status, refused ? 1 : 0,
                   `${label}: ${refused ? 'refused' : 'accepted'} (${consoleText(native.console).trim()})`);
    }
    const links = await article.$$('ul.outputs > li > a:not(.zip)');
    const zips = await article.$$('a.zip');
    if (native.status !== 0) {
      assert.equal(links.length + zips.length, 0, `${label}: a refused file offers nothing`);
      assert.equal((await article.$$('a')).length, 0, `${label}: no link at all`);
      results.push(shown);
      continue;
    }
    const topLevel = [...native.outputs.keys()].filter((name) => !name.includes('/'));
    assert.equal(links.length, topLevel.length, `${label}: one link per output file`);
    for (const link of links) {
      // The browser may change characters of the name that a file system
      // refuses; the link names the file as the program did.
      const name = await link.evaluate((a) => a.getAttribute('download'));
      const got = await download(session, link);
      assert.ok(native.outputs.has(name), `${label}: ${name} is no output`);
      assert.ok(got.bytes.equals(native.outputs.get(name)), `${label}: ${name} differs`);
    }
    assert.equal(zips.length, 1, `${label}: one zip`);
    const zip = await download(session, zips[0]);
    checkZipWithPython(zip.file);
    const entries = unzip(zip.bytes);
    // The programs' temporary files, their run record (.~run.tmp) and a
    // lock file (.~lock) are never outputs, on either side.
    const offered = [...entries.keys(), ...(await Promise.all(links.map(
      (link) => link.evaluate((a) => a.getAttribute('download')))))];
    for (const name of [...offered, ...native.outputs.keys()]) {
      assert.ok(!name.split('/').some((part) => part.startsWith('.~')),
                `${label}: ${name} is a temporary file`);
    }
    assert.deepEqual([...entries.keys()].sort(), [...native.outputs.keys()].sort(),
                     `${label}: the zip holds every output`);
    for (const [name, bytes] of entries) {
      assert.ok(bytes.equals(native.outputs.get(name)), `${label}: ${name} in the zip differs`);
    }
    if (program === 'mapview') {
      // The map first, then the rest.
      const pictures = await article.$$eval('.pictures img', (images) => images.map((i) => i.alt));
      const expected = topLevel.filter((n) => n.endsWith('.png')).sort();
      assert.deepEqual([...pictures].sort(), expected, `${label}: its pictures are shown`);
      if (expected.includes(`${argument}.png`)) assert.equal(pictures[0], `${argument}.png`, `${label}: the map first`);
    }
    results.push(shown);
  }
  return results;
}

// The workspace cleared by the button a run offers (or the workspace's
// own), and the native folder with it.
async function clearAll(session, nativeDir, button = '#clear') {
  await session.page.click(button);
  await session.page.waitForFunction(() => document.querySelectorAll('#workspace li').length === 0);
  for (const entry of fs.readdirSync(nativeDir)) fs.rmSync(path.join(nativeDir, entry), {recursive: true});
}

// A game's levels dropped together go to one run of MAPCUT; a level
// dropped beside them joins their set, and the page offers to cut all of
// them in one run.
async function levels(session, nativeDir) {
  const {page} = session;
  await step(session, nativeDir, 'drop', [c('level2.png'), c('level1.png')],
             [['mapcut', ['level1.png', 'level2.png']]]);
  const cut = await workspaceList(page);
  assert.ok(cut.some((t) => t.startsWith('level1.chips.png ')), 'the set is named after level1');
  assert.ok(!cut.some((t) => t.startsWith('level2.chips.png ')), 'one set');
  const [joined] = await step(session, nativeDir, 'drop', [c('level3.png')], [['mapcut', 'level3.png']]);
  const offer = await joined.article.$('button.run-levels');
  assert.ok(offer, 'the page offers to cut every level in one run');
  await step(session, nativeDir, () => offer.click(), [], [['mapcut', ['level1.png', 'level2.png', 'level3.png']]]);
}

// Every picture of a run at each size its control offers, its pixels kept.
async function checkPictures(article, label) {
  const figures = await article.$$('.pictures figure');
  assert.ok(figures.length > 0, `${label}: pictures`);
  for (const figure of figures) {
    for (const scale of ['1', '2', '4', 'fit']) {
      const radio = await figure.$(`input[value="${scale}"]`);
      const choice = await radio.evaluateHandle((r) => r.closest('label'));
      await choice.click();
      const shown = await figure.evaluate((f) => {
        const img = f.querySelector('img');
        return {
          zoom: f.dataset.zoom,
          width: img.getBoundingClientRect().width,
          natural: img.naturalWidth,
          frame: f.querySelector('.frame').clientWidth,
          rendering: getComputedStyle(img).imageRendering,
          alt: img.alt,
        };
      });
      const what = `${label}: ${shown.alt} at ${scale}`;
      assert.equal(shown.zoom, scale, what);
      assert.equal(shown.rendering, 'pixelated', `${what}: pixels kept`);
      const width = scale === 'fit' ? shown.frame : shown.natural * Number(scale);
      assert.ok(Math.abs(shown.width - width) < 1, `${what}: ${shown.width} px wide, not ${width}`);
    }
  }
}

// axe-core's rules on the page as it is: no violation at all.
async function checkAxe(session, when) {
  // The page's policy allows no script of the test's: the source goes in
  // as the browser's automation evaluates it, which no policy stops.
  if (!(await session.page.evaluate(() => Boolean(window.axe)))) {
    await session.page.evaluate(`${axeSource}\n;true`);
  }
  const violations = await session.page.evaluate(async () => {
    const result = await window.axe.run(document);
    return result.violations.map((v) => `${v.id} (${v.help}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(violations, [], `axe-core on the page ${when}`);
}

// The page's own text that a Japanese reader sees in English: every text
// and label outside names (translate="no": files, commands, programs).
async function latinTexts(page) {
  return page.evaluate(() => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.parentElement.closest('[translate="no"], script, style')) continue;
      if (/[A-Za-z]/.test(node.textContent)) found.push(node.textContent.trim());
    }
    for (const node of document.querySelectorAll('[aria-label], [title]')) {
      for (const attribute of ['aria-label', 'title']) {
        const value = node.getAttribute(attribute);
        if (value && /[A-Za-z]/.test(value)) found.push(`${attribute}="${value}"`);
      }
    }
    return found;
  });
}

// The workspace as the page lists it: names, sizes, the programs offered.
async function workspaceList(page) {
  return page.$$eval('#workspace li', (items) => items.map(
    (li) => [...li.children].map((child) => child.textContent.replace(/\s+/g, ' ').trim()).join(' ')));
}

// The programs a file of the workspace offers, as its buttons name them.
function offeredOn(list, name) {
  const item = list.find((text) => text.startsWith(name + ' '));
  assert.ok(item, `${name} is in the workspace`);
  return [...item.matchAll(/Run (\S+)/g)].map((m) => m[1]);
}

// Clicks the button that runs program on the workspace file name.
async function runButton(page, name, program) {
  const button = await page.evaluateHandle((name, label) => [...document.querySelectorAll('#workspace li')]
    .find((li) => li.querySelector('a').textContent === name)
    .querySelector(`button[data-program="${label}"]`), name, program.toLowerCase());
  await button.click();
}

// Presses Tab until the focus is on what test finds, from where it is.
// Past the page's last control, Firefox takes the focus to its own
// controls, and then back to the page's first.
const pageHasFocus = (page) => page.evaluate(() => document.hasFocus());
async function tabTo(page, test, what) {
  for (let i = 0; i < 600; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(test) && await pageHasFocus(page)) return;
  }
  throw new Error(`the keyboard reaches no ${what}`);
}

// Every control of the page, one Tab after another from the first: each
// link, button, input, folder and scrolled text or picture is reached.
async function checkTabOrder(page) {
  const count = await page.evaluate(() => {
    const controls = [...document.querySelectorAll(
      'a[href], button, input, summary, [tabindex]:not([tabindex="-1"])')]
      .filter((node) => node.checkVisibility() || node.id === 'pick');
    const groups = new Map();
    let next = 0;
    for (const node of controls) {
      // A group of radio buttons is one stop; the arrows choose in it.
      const key = node.type === 'radio' ? `radio ${node.name}` : `node ${next++}`;
      if (!groups.has(key)) groups.set(key, groups.size);
      node.dataset.testStop = String(groups.get(key));
    }
    // From the first control, the file picker.
    document.getElementById('pick').focus();
    return groups.size;
  });
  const reached = new Set(['0']);
  for (let i = 0; i < count + 40 && reached.size < count; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => (document.hasFocus() ? document.activeElement.dataset.testStop : undefined));
    if (stop !== undefined) reached.add(stop);
  }
  const missed = await page.evaluate((seen) => {
    const names = [];
    for (const node of document.querySelectorAll('[data-test-stop]')) {
      if (!seen.includes(node.dataset.testStop)) names.push(node.outerHTML.slice(0, 120));
      delete node.dataset.testStop;
    }
    return names;
  }, [...reached]);
  assert.deepEqual(missed, [], 'controls the keyboard does not reach');
  return count;
}

// The memory of the browser's processes, in KiB: its own and all of its
// descendants' resident sets.
let browserPid = 0;
function browserMemory() {
  const ps = spawnSync('ps', ['-e', '-o', 'pid=,ppid=,rss=']);
  if (ps.status !== 0) return 0;
  const rows = ps.stdout.toString().trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const family = new Set([browserPid]);
  let total = 0;
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, ppid] of rows) {
      if (family.has(ppid) && !family.has(pid)) {
        family.add(pid);
        grown = true;
      }
    }
  }
  for (const [pid, , rss] of rows) if (family.has(pid)) total += rss;
  return total;
}

// Counts the page's own timer ticks while a run goes on and its pictures
// are drawn, and whether the progress indication showed; samples the
// browser's memory meanwhile.
const responsiveness = {
  async start(page) {
    this.before = browserMemory();
    this.peak = this.before;
    this.sampler = setInterval(() => { this.peak = Math.max(this.peak, browserMemory()); }, 100);
    await page.evaluate(() => {
      window.testTicks = [];
      window.testBusySeen = false;
      window.testTimer = setInterval(() => {
        window.testTicks.push(performance.now());
        if (!document.getElementById('busy').hidden) window.testBusySeen = true;
      }, 50);
    });
    return true;
  },
  async finish(page) {
    clearInterval(this.sampler);
    console.log(`  browser memory: ${(this.before / 1024).toFixed(0)} MiB before the run, ` +
                `${(this.peak / 1024).toFixed(0)} MiB at most during it`);
    // The pictures are drawn after the run, where the user looks at them:
    // the page must keep going through that too.
    await page.evaluate(() => document.querySelector('#log article.run .pictures')?.scrollIntoView());
    await sleep(3000);
    const {ticks, busy} = await page.evaluate(() => {
      clearInterval(window.testTimer);
      window.testTicks.push(performance.now());
      return {ticks: window.testTicks, busy: window.testBusySeen};
    });
    let gap = 0;
    for (let i = 1; i < ticks.length; i++) gap = Math.max(gap, ticks[i] - ticks[i - 1]);
    const span = ticks.length ? (ticks[ticks.length - 1] - ticks[0]) / 1000 : 0;
    console.log(`  timer: ${ticks.length} ticks over ${span.toFixed(1)} s, longest gap ${gap.toFixed(0)} ms`);
    assert.ok(busy, 'a progress indication showed while the run took long');
    assert.ok(gap < 1000, `the page froze for ${gap.toFixed(0)} ms`);
  },
};

// Waits until the page's service worker holds the page and controls it.
async function offlineReady(page) {
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, {once: true}));
    }
  });
}

async function setOffline(session, offline) {
  served.down = offline;
  await session.page.setOfflineMode(offline);
}

// A new build of the page, as cmake makes it: one file changed, and its
// service worker named after the new contents.
function newBuild(marker) {
  fs.appendFileSync(path.join(webDir, 'page.css'), `\n/* ${marker} */\n`);
  const files = fs.readFileSync(path.join(webDir, 'sw.js'), 'utf8').match(/const kFiles = \[(.*)\];/)[1]
    .split(',').map((f) => f.trim().replace(/'/g, '')).join(',');
  const made = spawnSync('cmake', [`-DTEMPLATE=${path.resolve(here, '../../web/sw.js.in')}`, `-DDIR=${webDir}`,
                                   `-DFILES=${files}`, '-P', path.resolve(here, '../../web/service_worker.cmake')]);
  assert.equal(made.status, 0, `the service worker of the new build: ${made.stderr}`);
}

const pageCss = (page) => page.evaluate(async () => (await fetch('page.css')).text());

// English: the whole road, and every kind of file.
async function english(kind, origin) {
  const env = await launch(kind, 'en-US');
  browserPid = env.browser.process().pid;
  try {
    const s = await openPage(env, origin);
    const {page} = s;
    assert.equal(s.locale, 'en_US.UTF-8', 'the locale handed to the programs');
    const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
    assert.match(csp, /default-src 'none'/);
    await checkAxe(s, 'empty');
    const native = path.join(scratch, `native-en-${kind}`);
    fs.mkdirSync(native);
    const n = (name) => path.join(native, name);
    const started = Date.now();
    // The first file picked from the keyboard.
    const [first] = await step(s, native, async () => {
      await tabTo(page, () => document.activeElement.id === 'pick', 'file picker');
      // The browser is told to hand the chooser over before the key
      // opens it. Chromium hears it on the page's own channel, which
      // answers in order: once an evaluation there has come back, it has
      // heard. (Firefox hands every chooser over from the start.)
      const choosing = page.waitForFileChooser();
      await page.evaluate(() => true);
      await page.keyboard.press('Enter');
      await (await choosing).accept([path.join(samples, 'field.bmp')]);
    }, [path.join(samples, 'field.bmp')], [['chipcut', 'field.bmp']]);
    const loaded = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
    console.log(`  ${kind}: page loaded in ${loaded.toFixed(0)} ms; first conversion after load: chipcut ` +
                `field.bmp, ${first.milliseconds} ms in the page, ${Date.now() - started} ms with the comparison`);
    await checkAxe(s, 'after CHIPCUT');

    // The workspace is there again after a reload, programs offered and all.
    const kept = await workspaceList(page);
    await reload(s);
    assert.deepEqual(await workspaceList(page), kept, 'the workspace after a reload');
    // The runs are not: the page says so where they were, until the next.
    const runsNote = () => page.$eval('#runs-empty', (p) => (p.checkVisibility() ? p.textContent : null));
    assert.match(await runsNote() ?? '', /runs of an earlier visit are not kept.*files.*are/,
                 'the Runs list after a reload says why it is empty');

    await step(s, native, 'drop', [path.join(samples, 'field.rme')], [['mapbake', 'field.rme']]);
    assert.equal(await runsNote(), null, 'the Runs list\'s note once it holds a run');
    await checkAxe(s, 'after MAPBAKE');
    const [view] = await step(s, native, 'drop', [n('field.d'), n('paldata.d'), n('chrdata.d')],
                              [['mapview', 'field.d']]);
    assert.deepEqual(view.used, [], 'a run given every file it read names none');
    await checkPictures(view.article, 'mapview field.d');
    await checkAxe(s, 'after MAPVIEW');
    // MAPVIEW's pictures are for looking at: no program is offered on them.
    const offered = await workspaceList(page);
    for (const name of ['field.d.png', 'field.d.attr.png']) {
      assert.deepEqual(offeredOn(offered, name), [], `no program offered on ${name}`);
    }
    assert.deepEqual(offeredOn(offered, 'field.d'), ['MAPVIEW']);
    // A small picture may be a sheet or a map too small for one: both
    // programs, CHIPCUT the one the drop ran.
    assert.deepEqual(offeredOn(offered, 'field.bmp'), ['CHIPCUT', 'MAPCUT']);

    // After a reload, the palette dropped before is the stored one, and
    // the run that reads it says where it came from.
    await reload(s);
    const [drawn] = await step(s, native, 'drop', [n('chrdata.d')], [['mapview', 'chrdata.d']]);
    assert.equal(drawn.used.length, 1, `mapview chrdata.d names the palette it used: ${drawn.used}`);
    assert.match(drawn.used[0], /paldata\.d.*dropped at/);
    // MAPVIEW's chip sheet goes back through CHIPCUT to the same palette
    // and character file.
    assert.deepEqual(offeredOn(await workspaceList(page), 'chrdata.d.png'), ['CHIPCUT']);
    const consoleFiles = ['paldata.d', 'chrdata.d'].map((name) => fs.readFileSync(n(name)));
    const [sheet] = await step(s, native, () => runButton(page, 'chrdata.d.png', 'CHIPCUT'), [],
                               [['chipcut', 'chrdata.d.png']]);
    assert.deepEqual(sheet.written.filter((name) => /^(paldata|chrdata)\.d$/.test(name)).sort(),
                     ['chrdata.d', 'paldata.d'], 'chipcut chrdata.d.png writes both console files');
    for (const [index, name] of ['paldata.d', 'chrdata.d'].entries()) {
      assert.ok(fs.readFileSync(n(name)).equals(consoleFiles[index]), `chipcut chrdata.d.png: the same ${name}`);
    }

    // The keyboard: every control is reached, and each action works.
    const controls = await checkTabOrder(page);
    console.log(`  ${kind}: the keyboard reaches all ${controls} controls of the page`);
    await page.evaluate(() => document.activeElement.blur());
    // A file no program takes: a word in the log, and no run. The drop
    // and its removal are each kept before the list shows them.
    await keptBeforeShown(s, 'a drop', () => give(s, 'drop', [c('photo.jpg')]), {name: 'photo.jpg', present: true});
    assert.ok((await workspaceList(page)).some((t) => t.startsWith('photo.jpg ') && !/Run/.test(t)));
    await give(s, 'drop', [c('photo.jpg')]);
    await page.waitForFunction(() => document.querySelector('#log > .note')?.textContent.includes('photo.jpg'));
    const said = await page.$eval('#log', (log) => ({first: log.firstElementChild.textContent,
                                                     runs: log.querySelectorAll('article.run').length}));
    assert.equal(said.runs, 0, 'a file no program takes starts no run');
    assert.match(said.first, /photo\.jpg.*no program.*\.bmp.*\.rme.*NAME\.d/, 'the note says what the page takes');
    await keptBeforeShown(s, 'a remove', async () => {
      await tabTo(page, () => document.activeElement.textContent === 'Remove' &&
                  document.activeElement.closest('li').textContent.startsWith('photo.jpg'), 'Remove button');
      await page.keyboard.press(' ');
    }, {name: 'photo.jpg', present: false});
    // A drop the storage refuses outright joins the workspace all the
    // same, for this visit: the page goes on with what it holds.
    fs.copyFileSync(c('photo.jpg'), c('unkept.jpg'));
    await page.evaluate(() => { window.testStorage.refuse = true; });
    await give(s, 'drop', [c('unkept.jpg')]);
    await page.waitForFunction(() => [...document.querySelectorAll('#workspace li > a')]
      .some((a) => a.textContent === 'unkept.jpg'), {polling: 50});
    await page.evaluate(() => { window.testStorage.refuse = false; });
    const [again] = await step(s, native, async () => {
      await tabTo(page, () => document.activeElement.textContent === 'Run MAPVIEW' &&
                  document.activeElement.closest('li').querySelector('a').textContent === 'field.d', 'Run button');
      await page.keyboard.press('Enter');
    }, [], [['mapview', 'field.d']]);
    // The run's articles come first: its zoom control is the first.
    const zoomed = await page.$eval('#log article.run figure', (f) => f.dataset.zoom);
    await tabTo(page, () => document.activeElement.type === 'radio', 'size control');
    await page.keyboard.press('ArrowRight');
    const rezoomed = await page.$eval('#log article.run figure', (f) => f.dataset.zoom);
    assert.notEqual(rezoomed, zoomed, 'the arrow keys change the size');
    const link = await again.article.$('ul.outputs > li > a');
    const name = await link.evaluate((a) => a.getAttribute('download'));
    const got = await download(s, link, {keyboard: true});
    assert.ok(got.bytes.equals(fs.readFileSync(n(name))), `${name} downloaded by the keyboard`);

    // A map drawn as one picture, of more cells than a sheet holds, goes
    // to MAPCUT; in a workspace where CHIPCUT cut a sheet, MAPCUT leaves
    // its files alone, and the page offers to clear the workspace.
    const [beside] = await step(s, native, 'drop', [path.join(samples, 'field-map.bmp')],
                                [['mapcut', 'field-map.bmp']], {refused: true});
    assert.ok(await beside.article.$('button.clear-workspace'), 'the page offers to clear the workspace');
    await clearAll(s, native, '#log article.run button.clear-workspace');
    // What MAPCUT wrote goes on to MAPBAKE and MAPVIEW.
    await step(s, native, 'drop', [path.join(samples, 'field-map.bmp')], [['mapcut', 'field-map.bmp']]);
    await checkAxe(s, 'after MAPCUT');
    const cut = await workspaceList(page);
    assert.deepEqual(offeredOn(cut, 'field-map.bmp'), ['MAPCUT']);
    assert.deepEqual(offeredOn(cut, 'field-map.chips.png'), [], 'no program offered on MAPCUT\'s chip sheet');
    for (const [name, program] of [['field-map.rme', 'MAPBAKE'], ['field-map.tmx', 'MAPBAKE'],
                                   ['field-map.d', 'MAPVIEW']]) {
      assert.deepEqual(offeredOn(cut, name), [program], `${name} goes on`);
    }
    await step(s, native, () => runButton(page, 'field-map.tmx', 'MAPBAKE'), [], [['mapbake', 'field-map.tmx']]);
    // Another picture joins the set, as the programs decide.
    await step(s, native, 'pick', [c('map.png')], [['mapcut', 'map.png']], {refused: null});
    await clearAll(s, native);
    await levels(s, native);
    // A small sheet offers both programs: MAPCUT says how large a map is.
    await step(s, native, 'drop', [c('indexed.png')], [['chipcut', 'indexed.png']]);
    assert.deepEqual(offeredOn(await workspaceList(page), 'indexed.png'), ['CHIPCUT', 'MAPCUT']);
    await step(s, native, () => runButton(page, 'indexed.png', 'MAPCUT'), [], [['mapcut', 'indexed.png']],
               {refused: true});
    // Pictures of colours, indexed as on the command line: an RGBA sheet
    // and a grey one of 4 bits for CHIPCUT, a sheet with a pixel the
    // console cannot show refused, and an RGB level for MAPCUT in a
    // workspace of its own.
    await clearAll(s, native);
    await step(s, native, 'drop', [c('colours.png')], [['chipcut', 'colours.png']]);
    await step(s, native, 'drop', [c('grey.png')], [['chipcut', 'grey.png']]);
    await step(s, native, 'drop', [c('halfclear.png')], [['chipcut', 'halfclear.png']], {refused: true});
    await clearAll(s, native);
    await step(s, native, 'drop', [c('colourmap.png')], [['mapcut', 'colourmap.png']]);
    await clearAll(s, native);
    // The page's reduced copy of a picture of colours wider than the page:
    // each pixel the one at the middle of its square, as the browser
    // decodes the picture itself, a transparent one black.
    for (const name of ['widecolours.png', 'deepcolours.png', 'widegrey.png']) {
      const width = 150;
      const shown = await page.evaluate(async (base64, width) => {
        const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
        const worker = new Worker('worker.js');
        const answer = await new Promise((resolve) => {
          worker.onmessage = (event) => resolve(event.data);
          worker.postMessage({id: 1, reduce: new Blob([bytes], {type: 'image/png'}), width});
        });
        worker.terminate();
        const pixels = async (blob) => {
          const bitmap = await createImageBitmap(blob, {premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          const context = canvas.getContext('2d');
          context.drawImage(bitmap, 0, 0);
          return {width: bitmap.width, height: bitmap.height,
                  rgba: Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data)};
        };
        return {factor: answer.factor, failure: answer.failure || null,
                original: await pixels(new Blob([bytes])),
                copy: answer.reduced ? await pixels(answer.reduced) : null};
      }, fs.readFileSync(c(name)).toString('base64'), width);
      const {original, copy} = shown;
      const factor = Math.ceil(original.width / width);
      assert.equal(shown.factor, factor, `${name}: the factor (${shown.failure})`);
      assert.ok(copy, `${name}: a copy`);
      assert.deepEqual([copy.width, copy.height],
                       [Math.ceil(original.width / factor), Math.ceil(original.height / factor)], `${name}: the copy's size`);
      const at = (k, side) => Math.min(k * factor + Math.floor(factor / 2), side - 1);
      for (let y = 0; y < copy.height; y++) {
        for (let x = 0; x < copy.width; x++) {
          const from = 4 * (at(y, original.height) * original.width + at(x, original.width));
          const expected = original.rgba[from + 3] === 0 ? [0, 0, 0, 255] : original.rgba.slice(from, from + 4);
          const got = copy.rgba.slice(4 * (y * copy.width + x), 4 * (y * copy.width + x) + 4);
          assert.deepEqual(got, expected, `${name}: the copy's pixel (${x}, ${y})`);
        }
      }
    }

    // The stale tileset: the starter one of CHIPCUT's run is used, and the
    // run says so; with the edited one given, nothing to say.
    await step(s, native, 'drop', [c('indexed.png')], [['chipcut', 'indexed.png']]);
    const [stale] = await step(s, native, 'drop', [c('edited/indexed.tmx')], [['mapbake', 'indexed.tmx']]);
    assert.equal(stale.used.length, 1, `mapbake indexed.tmx names the tileset it used: ${stale.used}`);
    assert.match(stale.used[0], /indexed\.tsx.*written by chipcut indexed\.png/);
    const staleMap = fs.readFileSync(n('indexed.d'));
    const [fresh] = await step(s, native, 'drop', [c('edited/indexed.tmx'), c('edited/indexed.tsx')],
                               [['mapbake', 'indexed.tmx']]);
    assert.deepEqual(fresh.used, []);
    assert.ok(!fs.readFileSync(n('indexed.d')).equals(staleMap), 'the edited tileset gives another map');

    await step(s, native, 'pick', [c('sheet64.rme'), c('sheet64.bmp')],
               [['chipcut', 'sheet64.bmp'], ['mapbake', 'sheet64.rme']]);
    await step(s, native, 'drop', [c('TopDown.BMP')], [['chipcut', 'TopDown.BMP']]);
    // A file whose name begins with '-' stays a file: the page hands it
    // over after "--".
    fs.copyFileSync(c('TopDown.BMP'), c('-x.bmp'));
    await step(s, native, 'drop', [c('-x.bmp')], [['chipcut', '-x.bmp']]);
    await step(s, native, 'drop', [c('tiled.tmx'), c('tiled.tsx')], [['mapbake', 'tiled.tmx']]);
    await step(s, native, 'drop', [c('tiled.tmj')], [['mapbake', 'tiled.tmj']]);
    // A map named .json (in any case) goes to MAPBAKE too, which takes it.
    await step(s, native, 'drop', [c('Tiled.JSON')], [['mapbake', 'Tiled.JSON']], {refused: false});
    // Refused, each by the program its size calls for: up to a sheet's 64
    // cells CHIPCUT, from 65 MAPCUT.
    for (const [name, program] of [['deep.bmp', 'chipcut'], ['cut.bmp', 'chipcut'], ['cut.rme', 'mapbake'],
                                   ['wide.bmp', 'mapcut'], ['crowded.bmp', 'mapcut']]) {
      await step(s, native, 'drop', [c(name)], [[program, name]], {refused: true});
    }
    await checkAxe(s, 'after a refused run');
    if (kind === 'chromium') {
      // A folder is not a file: the page says so and runs nothing. (Only
      // Chromium's protocol drops a real folder.)
      fs.mkdirSync(c('folder.bmp'), {recursive: true});
      await give(s, 'drop', [c('folder.bmp')]);
      await page.waitForFunction(() => [...document.querySelectorAll('#log .note')]
        .some((p) => p.textContent.includes('folder.bmp')));
      assert.equal(await page.$$eval('#log article.run:not([data-done])', (a) => a.length), 0);
    }

    // A file name is text, never markup.
    const html = '<img src=x onerror=alert(1)>.rme';
    await step(s, native, 'drop', [c(html)], [['mapbake', html]]);
    assert.equal(await page.$$eval('img[src="x"]', (i) => i.length), 0, 'a file name became HTML');

    // The largest map: 1000 x 1000 cells over 64 chips.
    await step(s, native, 'drop', [c('big.bmp')], [['chipcut', 'big.bmp']]);
    const [bake] = await step(s, native, 'drop', [c('big.rme')], [['mapbake', 'big.rme']]);
    const [big] = await step(s, native, 'drop', [n('big.d')], [['mapview', 'big.d']], {watch: responsiveness});
    // Its pictures show at the page's width from copies of that width:
    // each pixel the one at the middle of its square of the picture, as
    // the browser draws the copy.
    const shownAt = await big.article.$$eval('.pictures figure', (figures) => figures.map((f) => {
      const img = f.querySelector('img');
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [img.naturalWidth, img.naturalHeight];
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let rgb = '';
      for (let i = 0; i < rgba.length; i += 4) rgb += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
      return {name: img.alt, zoom: f.dataset.zoom, width: Math.ceil(f.querySelector('.frame').clientWidth * devicePixelRatio),
              copyWidth: img.naturalWidth, copyHeight: img.naturalHeight, rgb: btoa(rgb)};
    }));
    assert.equal(shownAt.length, 2, 'the largest map\'s two pictures');
    for (const shown of shownAt) {
      assert.equal(shown.zoom, 'fit', `${shown.name} at the page's width`);
      const original = decodePng(fs.readFileSync(n(shown.name)));
      const factor = Math.ceil(original.width / shown.width);
      assert.ok(factor >= 2, `${shown.name} is wider than the page`);
      assert.deepEqual([shown.copyWidth, shown.copyHeight],
                       [Math.ceil(original.width / factor), Math.ceil(original.height / factor)], `${shown.name}: the copy's size`);
      const rgb = Buffer.from(shown.rgb, 'base64');
      const at = (k, side) => Math.min(k * factor + Math.floor(factor / 2), side - 1);
      for (let y = 0; y < shown.copyHeight; y++) {
        for (let x = 0; x < shown.copyWidth; x++) {
          const index = original.pixels[at(y, original.height) * original.width + at(x, original.width)];
          const got = 3 * (y * shown.copyWidth + x);
          if (rgb.compare(original.palette, 3 * index, 3 * index + 3, got, got + 3) !== 0) {
            assert.fail(`${shown.name}: the copy's pixel (${x}, ${y})`);
          }
        }
      }
    }
    console.log(`  ${kind}: largest map: mapbake ${bake.milliseconds} ms, mapview ${big.milliseconds} ms, ` +
                `module memory ${(big.memory / 1048576).toFixed(0)} MiB`);
    // The largest map drawn as one picture: 16000 x 16000 pixels, in a
    // workspace of its own.
    await clearAll(s, native);
    const [bigCut] = await step(s, native, 'drop', [c('bigmap.png')], [['mapcut', 'bigmap.png']],
                                {watch: responsiveness});
    console.log(`  ${kind}: largest picture: mapcut ${bigCut.milliseconds} ms, ` +
                `module memory ${(bigCut.memory / 1048576).toFixed(0)} MiB`);

    // Newest first: the runs since the last reload, in reverse order.
    const titles = await page.$$eval('#log article.run h3', (h) => h.map((t) => t.textContent));
    assert.deepEqual(titles, s.titles.slice(s.titles.length - titles.length).reverse(), 'the newest run first');
    assert.ok(await page.$$eval('#log img', (images) => images.length > 0 &&
      images.every((i) => getComputedStyle(i).imageRendering === 'pixelated')), 'every picture keeps its pixels');

    // The page's blobs and the browser's own data: URLs go nowhere.
    const foreign = s.requests.filter((url) => !url.startsWith(origin + '/') && !/^(blob|data):/.test(url));
    assert.deepEqual(foreign, [], 'requests that left the page');
    assert.deepEqual(await page.evaluate(() => window.testViolations), [], 'what the page\'s policy blocked');

    // Offline after one visit: the page loads and runs from what its
    // service worker kept.
    await offlineReady(page);
    await setOffline(s, true);
    await reload(s);
    await step(s, native, 'pick', [path.join(samples, 'field.bmp')], [['chipcut', 'field.bmp']]);
    await setOffline(s, false);
    // A new build of the page reaches a visitor who comes back online,
    // and is then the one kept for the next visit without a network.
    const marker = `a later build for ${kind}`;
    newBuild(marker);
    await reload(s);
    let css = await pageCss(page);
    if (!css.includes(marker)) {
      // The browser installed the new build after the page loaded (Chromium
      // waits until the old one is idle): the page offers to reload.
      await page.waitForSelector('#new-version:not([hidden])');
      await Promise.all([page.waitForNavigation(), page.click('#reload')]);
      await page.waitForSelector('body[data-ready]');
      css = await pageCss(page);
    }
    assert.ok(css.includes(marker), 'the page after a new build');
    await offlineReady(page);
    await setOffline(s, true);
    await reload(s);
    assert.ok((await pageCss(page)).includes(marker), 'the new build without a network');
    const stored = await page.evaluate(async () => (await caches.keys()).length);
    assert.equal(stored, 1, 'the old build\'s files are dropped');
    await setOffline(s, false);

    // Clearing empties the workspace, for good.
    const cleared = await keptBeforeShown(s, 'a clear', async () => {
      await tabTo(page, () => document.activeElement.id === 'clear', 'clear button');
      await page.keyboard.press('Enter');
    }, {name: null});
    assert.deepEqual(cleared, [], 'the workspace after clearing');
    assert.deepEqual(served.missing, [], 'files the page asked for that it does not have');
  } finally {
    await env.browser.close();
  }
}

// Japanese: the page speaks the browser's language and hands it to the
// programs; no text of the page's own stays English.
async function japanese(kind, origin) {
  const env = await launch(kind, 'ja');
  try {
    const s = await openPage(env, origin);
    const {page} = s;
    assert.match(s.locale, /^ja(_JP)?\.UTF-8$/, 'the locale handed to the programs');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
    assert.deepEqual(await latinTexts(page), [], 'English on the empty page');
    assert.match(await page.$eval('#runs-empty', (p) => (p.checkVisibility() ? p.textContent : '')),
                 /前に開いたときの記録は残りません/, 'the empty Runs list says that the runs of an earlier visit are not kept');
    const native = path.join(scratch, `native-ja-${kind}`);
    fs.mkdirSync(native);
    await step(s, native, 'drop', [path.join(samples, 'field.bmp')], [['chipcut', 'field.bmp']]);
    await step(s, native, 'drop', [c('cut.rme')], [['mapbake', 'cut.rme']], {refused: true});
    // A name beyond ASCII, in the console text, the file names and the zip.
    fs.copyFileSync(path.join(samples, 'field.bmp'), c('地図.bmp'));
    await step(s, native, 'pick', [c('地図.bmp')], [['chipcut', '地図.bmp']]);
    await step(s, native, 'drop', [path.join(native, 'chrdata.d')], [['mapview', 'chrdata.d']]);
    await step(s, native, 'drop', [c('map.png')], [['mapcut', 'map.png']], {refused: true});
    await clearAll(s, native, '#log article.run button.clear-workspace');
    await step(s, native, 'drop', [c('map.png')], [['mapcut', 'map.png']]);
    await step(s, native, 'drop', [c('crowded.bmp')], [['mapcut', 'crowded.bmp']], {refused: true});
    await give(s, 'drop', [c('photo.jpg')]);
    await page.waitForFunction(() => document.querySelector('#log > .note')?.textContent.includes('photo.jpg'));
    assert.deepEqual(await latinTexts(page), [], 'English on the page after the runs');
    await checkAxe(s, 'in Japanese');
    console.log(`  ${kind}: locales: en-US gave the programs LANG=en_US.UTF-8, ja gave LANG=${s.locale}`);
  } finally {
    await env.browser.close();
  }
}

async function main() {
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  for (const kind of browsers) {
    assert.ok(kind in executables, `no browser ${kind}`);
    await english(kind, origin);
    await japanese(kind, origin);
  }
  server.close();
  fs.rmSync(scratch, {recursive: true, force: true});
  console.log(`web page: all runs match the native programs in ${browsers.join(' and ')}`);
}

main().catch((error) => {
  console.error(error);
  console.error(`(files kept in ${scratch})`);
  process.exit(1);
});
