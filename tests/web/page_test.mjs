// Drives the web page in Chromium as a user would, picking and dropping
// files, and compares every run with the native program's run on the same
// files in a directory of its own: the exit status, the console text and
// every file written, byte for byte, each downloaded through the page's
// links and its zip. Also: a refused file offers nothing, a file name is
// never taken as HTML, no request leaves the page's origin, and the page
// keeps running its timers while the largest map is drawn.
//
//   node page_test.mjs NATIVE_BUILD_DIR WEB_DIR
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

const [nativeBuild, webDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!nativeBuild || !webDir) {
  console.error('usage: node page_test.mjs NATIVE_BUILD_DIR WEB_DIR');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const samples = path.resolve(here, '../../samples');
const programs = {
  chipcut: path.join(nativeBuild, 'tileset/chipcut'),
  mapbake: path.join(nativeBuild, 'mapconv/mapbake'),
  mapview: path.join(nativeBuild, 'mapview/mapview'),
};
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));
const cases = path.join(scratch, 'cases');
fs.mkdirSync(cases);
const made = spawnSync(path.join(nativeBuild, 'tests/web_cases'), [cases], {stdio: 'inherit'});
assert.equal(made.status, 0, 'web_cases failed');

// --- Static files, as any web host serves them ---------------------------

const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.wasm': 'application/wasm'};
function serve() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1) || 'index.html';
    const file = path.join(webDir, path.normalize(name));
    if (!file.startsWith(webDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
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

function runNative(dir, program, argument, locale) {
  const before = snapshot(dir);
  const result = spawnSync(programs[program], [argument], {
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

// An independent reader checks the archive and its CRCs too.
function checkZipWithPython(file) {
  const check = spawnSync('python3', ['-c',
    'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); sys.exit(bad and 1)', file]);
  if (check.error) return;  // no python3 here: the reader above has checked it
  assert.equal(check.status, 0, `python's zipfile rejects ${file}: ${check.stderr}`);
}

// --- The page --------------------------------------------------------------

async function openPage(browser, origin) {
  const page = await browser.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('dialog', (dialog) => {
    throw new Error(`the page opened a dialog: ${dialog.message()}`);
  });
  page.on('pageerror', (error) => {
    throw new Error(`the page failed: ${error}`);
  });
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('body[data-ready]');
  const cdp = await page.createCDPSession();
  const downloads = new Map();
  await cdp.send('Browser.setDownloadBehavior', {
    behavior: 'allowAndName', downloadPath: path.join(scratch, 'downloads'), eventsEnabled: true,
  });
  cdp.on('Browser.downloadWillBegin', (e) => downloads.set(e.guid, {name: e.suggestedFilename}));
  cdp.on('Browser.downloadProgress', (e) => {
    const download = downloads.get(e.guid);
    if (download && e.state !== 'inProgress') {
      download.state = e.state;
      if (download.done) download.done();
    }
  });
  const locale = await page.evaluate(() => document.body.dataset.locale);
  return {page, cdp, downloads, requests, locale};
}

// Chromium starts at most ten downloads a second from one frame and drops
// the rest without a word, so a user's click on an eleventh link within
// the second does nothing. The clicks here keep below that rate: each
// comes more than the window after the tenth click before it.
const kDownloadsPerWindow = 10;
const kDownloadWindowMs = 1200;  // the browser's second, and some slack
const downloadClicks = [];

async function download(session, link) {
  const known = new Set(session.downloads.keys());
  if (downloadClicks.length >= kDownloadsPerWindow) {
    const tenthBefore = downloadClicks[downloadClicks.length - kDownloadsPerWindow];
    const wait = tenthBefore + kDownloadWindowMs - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
  await link.click();
  downloadClicks.push(Date.now());
  if (downloadClicks.length > kDownloadsPerWindow) downloadClicks.shift();
  for (let i = 0; i < 400; i++) {
    const guid = [...session.downloads.keys()].find((g) => !known.has(g));
    if (guid) {
      const entry = session.downloads.get(guid);
      if (!entry.state) await new Promise((resolve) => { entry.done = resolve; });
      assert.equal(entry.state, 'completed', `download of ${entry.name}`);
      const file = path.join(scratch, 'downloads', guid);
      return {name: entry.name, file, bytes: fs.readFileSync(file)};
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error('a link started no download');
}

async function give(session, how, files) {
  if (how === 'pick') {
    const input = await session.page.$('#pick');
    await input.uploadFile(...files);
    return;
  }
  // A real drop, as the operating system's drag and drop delivers it.
  const data = {items: [], files, dragOperationsMask: 1};
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.cdp.send('Input.dispatchDragEvent', {type, x: 300, y: 200, data});
  }
}

// Hands files to the page and to the native directory, and compares each
// run the files call for.
async function step(session, nativeDir, how, files, runs, {refused = false, watch = null} = {}) {
  const before = await session.page.$$eval('#log article.run', (a) => a.length);
  for (const file of files) {
    const target = path.join(nativeDir, path.basename(file));
    if (path.resolve(file) !== target) fs.copyFileSync(file, target);
  }
  const watching = watch ? await watch.start(session.page) : null;
  await give(session, how, files);
  await session.page.waitForFunction(
    (n) => document.querySelectorAll('#log article.run[data-done]').length >= n,
    {timeout: 120000, polling: 50}, before + runs.length);
  if (watching) await watch.finish(session.page);
  const articles = (await session.page.$$('#log article.run')).slice(before);
  assert.equal(articles.length, runs.length, `runs for ${files.join(' ')}`);
  const results = [];
  for (const [index, [program, argument]] of runs.entries()) {
    const article = articles[index];
    const shown = await article.evaluate((a) => ({
      title: a.querySelector('h3').textContent,
      status: a.dataset.status,
      statusText: a.querySelector('.status').textContent,
      text: a.querySelector('pre') ? a.querySelector('pre').textContent : null,
      milliseconds: Number(a.dataset.milliseconds),
      memory: Number(a.dataset.memory),
    }));
    const label = `${program} ${argument}`;
    assert.equal(shown.title, label);
    const native = runNative(nativeDir, program, argument, session.locale);
    assert.equal(shown.status, String(native.status), `${label}: exit status (${shown.statusText})`);
    assert.equal(shown.text, consoleText(native.console), `${label}: console text`);
    // Each case is meant to be refused or accepted: a case that the
    // programs came to refuse would otherwise compare two refusals.
    assert.equal(native.status, refused ? 1 : 0,
                 `${label}: ${refused ? 'refused' : 'accepted'} (${consoleText(native.console).trim()})`);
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
      const pictures = await article.$$eval('.pictures img', (images) => images.map((i) => i.alt));
      assert.deepEqual(pictures.sort(), topLevel.filter((n) => n.endsWith('.png')).sort(),
                       `${label}: its pictures are shown`);
    }
    results.push(shown);
  }
  return results;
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

// Counts the page's own timer ticks while a run goes on, and whether the
// progress indication showed; samples the browser's memory meanwhile.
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
    const {ticks, busy} = await page.evaluate(() => {
      clearInterval(window.testTimer);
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

async function main() {
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  fs.mkdirSync(path.join(scratch, 'downloads'));
  const launch = (language) => puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', `--lang=${language}`, `--accept-lang=${language}`],
    env: {...process.env, LANGUAGE: language},
  });
  const c = (name) => path.join(cases, name);

  // English: the whole road, and every kind of file.
  let browser = await launch('en-US');
  browserPid = browser.process().pid;
  let english;
  try {
    const s = await openPage(browser, origin);
    english = s.locale;
    assert.equal(english, 'en_US.UTF-8', 'the locale handed to the programs');
    const csp = await s.page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
    assert.match(csp, /default-src 'none'/);
    const native = path.join(scratch, 'native-en');
    fs.mkdirSync(native);
    const n = (name) => path.join(native, name);
    const started = Date.now();
    const [first] = await step(s, native, 'pick', [path.join(samples, 'field.bmp')], [['chipcut', 'field.bmp']]);
    const loaded = await s.page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
    console.log(`  page loaded in ${loaded.toFixed(0)} ms; first conversion after load: chipcut field.bmp, ` +
                `${first.milliseconds} ms in the page, ${Date.now() - started} ms with the comparison`);
    await step(s, native, 'drop', [path.join(samples, 'field.rme')], [['mapbake', 'field.rme']]);
    await step(s, native, 'drop', [n('field.d'), n('paldata.d'), n('chrdata.d')], [['mapview', 'field.d']]);
    await step(s, native, 'drop', [n('chrdata.d')], [['mapview', 'chrdata.d']]);
    await step(s, native, 'pick', [c('sheet64.rme'), c('sheet64.bmp')],
               [['chipcut', 'sheet64.bmp'], ['mapbake', 'sheet64.rme']]);
    await step(s, native, 'drop', [c('TopDown.BMP')], [['chipcut', 'TopDown.BMP']]);
    await step(s, native, 'drop', [c('indexed.png')], [['chipcut', 'indexed.png']]);
    await step(s, native, 'drop', [c('tiled.tmx'), c('tiled.tsx')], [['mapbake', 'tiled.tmx']]);
    await step(s, native, 'drop', [c('tiled.tmj')], [['mapbake', 'tiled.tmj']]);
    for (const name of ['deep.bmp', 'cut.bmp', 'cut.rme']) {
      await step(s, native, 'drop', [c(name)], [[name.endsWith('.rme') ? 'mapbake' : 'chipcut', name]],
                 {refused: true});
    }
    // A folder is not a file: the page says so and runs nothing.
    fs.mkdirSync(c('folder.bmp'));
    await give(s, 'drop', [c('folder.bmp')]);
    await s.page.waitForFunction(() => [...document.querySelectorAll('#log .note')]
      .some((p) => p.textContent.includes('folder.bmp')), {timeout: 10000});
    assert.equal(await s.page.$$eval('#log article.run:not([data-done])', (a) => a.length), 0);

    // A file name is text, never markup.
    const html = '<img src=x onerror=alert(1)>.rme';
    await step(s, native, 'drop', [c(html)], [['mapbake', html]]);
    assert.equal(await s.page.$$eval('img[src="x"]', (i) => i.length), 0, 'a file name became HTML');

    // The largest map: 1000 x 1000 cells over 64 chips.
    await step(s, native, 'drop', [c('big.bmp')], [['chipcut', 'big.bmp']]);
    const [bake] = await step(s, native, 'drop', [c('big.rme')], [['mapbake', 'big.rme']]);
    const [view] = await step(s, native, 'drop', [n('big.d')], [['mapview', 'big.d']], {watch: responsiveness});
    console.log(`  largest map: mapbake ${bake.milliseconds} ms, mapview ${view.milliseconds} ms, ` +
                `module memory ${(view.memory / 1048576).toFixed(0)} MiB`);

    const foreign = s.requests.filter((url) => !url.startsWith(origin + '/') && !url.startsWith('blob:'));
    assert.deepEqual(foreign, [], 'requests that left the page');
  } finally {
    await browser.close();
  }

  // Japanese: the page hands the programs the browser's language.
  browser = await launch('ja');
  try {
    const s = await openPage(browser, origin);
    assert.match(s.locale, /^ja(_JP)?\.UTF-8$/, 'the locale handed to the programs');
    const native = path.join(scratch, 'native-ja');
    fs.mkdirSync(native);
    await step(s, native, 'drop', [path.join(samples, 'field.bmp')], [['chipcut', 'field.bmp']]);
    await step(s, native, 'drop', [c('cut.rme')], [['mapbake', 'cut.rme']], {refused: true});
    // A name beyond ASCII, in the console text, the file names and the zip.
    fs.copyFileSync(path.join(samples, 'field.bmp'), c('地図.bmp'));
    await step(s, native, 'pick', [c('地図.bmp')], [['chipcut', '地図.bmp']]);
    console.log(`  locales: en-US gave the programs LANG=${english}, ja gave LANG=${s.locale}`);
  } finally {
    await browser.close();
  }
  server.close();
  fs.rmSync(scratch, {recursive: true, force: true});
  console.log('web page: all runs match the native programs');
}

main().catch((error) => {
  console.error(error);
  console.error(`(files kept in ${scratch})`);
  process.exit(1);
});
