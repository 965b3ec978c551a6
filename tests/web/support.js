// What the page tests share: a headless chromium on the page opened from
// disk, with every request logged; playing a session into its terminal as a
// user types it; and the charts compared with the golden PNGs.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { pathToFileURL } = require('node:url');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '..', '..');
const GOLDEN = path.join(ROOT, 'tests', 'golden');
const PAGE = path.resolve(process.env.ECHOLAB_PAGE || path.join(ROOT, 'build-web', 'echolab.html'));
const FAILURES = path.resolve(process.env.ECHOLAB_FAILURES || path.join(ROOT, 'build-web', 'web-failures'));
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const PALETTE = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

// -- PNG ------------------------------------------------------------------

function paethPredictor(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Decodes a non-interlaced PNG to RGBA: 8-bit palette, grey, RGB or RGBA,
// and palette or grey of 1, 2 or 4 bits (the renderer writes 4-bit palette).
function decodePng(bytes) {
  assert.equal(bytes.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n', 'not a PNG');
  let width = 0, height = 0, depth = 8, type = 0, plte = null, trns = null;
  const idat = [];
  for (let o = 8; o < bytes.length;) {
    const size = bytes.readUInt32BE(o);
    const kind = bytes.subarray(o + 4, o + 8).toString('latin1');
    const data = bytes.subarray(o + 8, o + 8 + size);
    if (kind === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      type = data[9];
      assert.ok(depth === 8 || ((type === 0 || type === 3) && [1, 2, 4].includes(depth)),
        `${depth}-bit PNGs of colour type ${type} are not read here`);
      assert.equal(data[12], 0, 'interlaced PNGs are not read here');
    } else if (kind === 'PLTE') plte = data;
    else if (kind === 'tRNS') trns = data;
    else if (kind === 'IDAT') idat.push(data);
    o += 12 + size;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  // Filters work on bytes, one pixel back (at least one byte).
  const stride = Math.ceil((width * channels * depth) / 8);
  const back = Math.max(1, (channels * depth) / 8);
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= back ? rows[y * stride + x - back] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= back && y > 0 ? rows[(y - 1) * stride + x - back] : 0;
      const predicted = [0, a, b, (a + b) >> 1, paethPredictor(a, b, c)][filter];
      rows[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  // Samples of fewer bits, the first one in the high bits of its byte.
  const sample = (y, i) => {
    const bit = i * depth;
    return (rows[y * stride + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  };
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    let px;
    if (depth < 8) {
      const v = sample(Math.floor(i / width), i % width);
      if (type === 3) px = [plte[v * 3], plte[v * 3 + 1], plte[v * 3 + 2], trns && v < trns.length ? trns[v] : 255];
      else {
        const grey = Math.round((v * 255) / ((1 << depth) - 1));
        px = [grey, grey, grey, 255];
      }
      rgba.set(px, i * 4);
      continue;
    }
    const s = rows.subarray(i * channels, (i + 1) * channels);
    if (type === 3) px = [plte[s[0] * 3], plte[s[0] * 3 + 1], plte[s[0] * 3 + 2], trns && s[0] < trns.length ? trns[s[0]] : 255];
    else if (type === 0) px = [s[0], s[0], s[0], 255];
    else if (type === 4) px = [s[0], s[0], s[0], s[1]];
    else if (type === 2) px = [s[0], s[1], s[2], 255];
    else px = [s[0], s[1], s[2], s[3]];
    rgba.set(px, i * 4);
  }
  return { width, height, rgba };
}

const CRC = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function encodePng({ width, height, rgba }) {
  const chunk = (kind, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(kind, 4, 'latin1');
    data.copy(out, 8);
    let c = 0xffffffff;
    for (const b of out.subarray(4, 8 + data.length)) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
    out.writeUInt32BE((c ^ 0xffffffff) >>> 0, 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; ++y) {
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The golden picture, each pixel repeated `scale` times each way.
function goldenImage(file, scale = 1) {
  const g = decodePng(fs.readFileSync(file));
  if (scale === 1) return g;
  const width = g.width * scale, height = g.height * scale;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      g.rgba.copy(rgba, (y * width + x) * 4, (((y / scale) | 0) * g.width + ((x / scale) | 0)) * 4,
        (((y / scale) | 0) * g.width + ((x / scale) | 0)) * 4 + 4);
    }
  }
  return { width, height, rgba };
}

// Compares two pictures by colour. On a difference writes NAME.actual.png
// and NAME.diff.png (the actual dimmed, every differing pixel red) under the
// failures folder and fails naming them.
function assertSamePicture(actual, expected, name) {
  assert.equal(`${actual.width}x${actual.height}`, `${expected.width}x${expected.height}`, `${name}: size`);
  let differing = 0;
  let first = null;
  const diff = Buffer.alloc(actual.rgba.length);
  for (let i = 0; i < actual.rgba.length; i += 4) {
    const same = actual.rgba[i] === expected.rgba[i] && actual.rgba[i + 1] === expected.rgba[i + 1] &&
      actual.rgba[i + 2] === expected.rgba[i + 2];
    if (same) {
      diff.set([actual.rgba[i] >> 2, actual.rgba[i + 1] >> 2, actual.rgba[i + 2] >> 2, 255], i);
    } else {
      diff.set([255, 0, 0, 255], i);
      if (differing++ === 0) first = (i / 4) | 0;
    }
  }
  if (differing === 0) return;
  const base = path.join(FAILURES, name);
  fs.mkdirSync(path.dirname(base), { recursive: true });
  fs.writeFileSync(`${base}.actual.png`, encodePng(actual));
  fs.writeFileSync(`${base}.diff.png`, encodePng({ width: actual.width, height: actual.height, rgba: diff }));
  assert.fail(`${name}: ${differing} pixels differ, the first at (${first % actual.width}, ` +
    `${(first / actual.width) | 0}); see ${base}.actual.png and ${base}.diff.png`);
}

// Writes the actual text beside the failures and fails at the first
// differing byte.
function assertSameText(actual, expected, name) {
  if (actual === expected) return;
  const file = path.join(FAILURES, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, actual);
  let at = 0;
  while (at < actual.length && actual[at] === expected[at]) ++at;
  assert.fail(`${name}: differs at character ${at}: ${JSON.stringify(actual.slice(at, at + 60))} ` +
    `where ${JSON.stringify(expected.slice(at, at + 60))} was expected; actual text in ${file}`);
}

// -- the browser ----------------------------------------------------------

// Opens the page in a fresh headless chromium, the runs shown at `pace`
// (instant unless a case looks at the playback). `requests` collects every
// request the page makes beyond loading its own file.
// rules: the page's rules as its address asks for them, or null to leave
// them to the page. hash: the address's fragment instead (the explorer's
// "#explore"), and ready: what the page must say before a case begins, a
// function run in the page. another(hash) opens a second tab of the same
// browser, watched the same way.
async function openPage({ viewport = { width: 1024, height: 768 }, downloads = null, pace = 'instant',
  rules = null, hash = null, ready = () => window.echolab && window.echolab.state() !== 'running' } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-web-'));
  // Names of the downloads the browser has finished writing: a file can be
  // there, still empty, before then.
  const finished = new Set();
  const downloaded = async (name, timeout = 120000) => {
    const until = Date.now() + timeout;
    while (!finished.has(name)) {
      if (Date.now() > until) throw new Error(`the download ${name} did not finish`);
      await new Promise((r) => setTimeout(r, 20));
    }
    return fs.readFileSync(path.join(downloads, name));
  };
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-dev-shm-usage', '--force-color-profile=srgb'],
  });
  const requests = [];
  const errors = [];
  const url = pathToFileURL(PAGE).href;
  const open = async (fragment) => {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    // A loaded machine may take longer than puppeteer's 30 s to load or
    // reload a page.
    page.setDefaultNavigationTimeout(120000);
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const u = request.url();
      // The page itself, and the files it hands the user to save.
      if (u.split('#')[0] === url || u.startsWith('blob:')) request.continue();
      else {
        requests.push(u.slice(0, 200));
        request.abort();
      }
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    if (downloads) {
      const cdp = await page.createCDPSession();
      const names = new Map();
      cdp.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
      cdp.on('Browser.downloadProgress', (e) => {
        if (e.state === 'completed') finished.add(names.get(e.guid));
      });
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads,
        eventsEnabled: true });
    }
    await page.goto(`${url}${fragment}`, { waitUntil: 'load' });
    await page.waitForFunction(ready, { timeout: 60000, polling: 20 });
    return page;
  };
  const page = await open(hash !== null ? hash : `#pace=${pace}${rules ? `&rules=${rules}` : ''}`);
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, page, requests, errors, close, url, another: open, downloaded };
}

// Waits until the program waits for something or has ended; returns which.
async function settled(page, timeout = 120000) {
  await page.waitForFunction(() => window.echolab.state() !== 'running', { timeout, polling: 20 });
  return page.evaluate(() => window.echolab.state());
}

// The chart on the screen, read back from the page's only 640 x 480 canvas
// (the picture is drawn at that size and scaled by style only).
async function canvasPicture(page) {
  const { width, height, data, count } = await page.evaluate(() => {
    const shown = [...document.querySelectorAll('canvas')].filter(
      (c) => c.width === 640 && c.height === 480 && c.getClientRects().length > 0);
    if (shown.length !== 1) return { count: shown.length };
    const c = shown[0];
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < pixels.length; i += 8192) text += String.fromCharCode(...pixels.subarray(i, i + 8192));
    return { width: c.width, height: c.height, data: btoa(text), count: 1 };
  });
  assert.equal(count, 1, 'the page shows exactly one 640 x 480 canvas');
  return { width, height, rgba: Buffer.from(data, 'base64') };
}

// Types one answer key by key, as a user would, then Enter.
async function typeLine(page, line) {
  if (line.length > 0) await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

// Does `act` and waits until the program has gone on to its next wait or
// has ended.
async function andWait(page, act) {
  const before = await page.evaluate(() => window.echolab.waits());
  await act();
  await page.waitForFunction((w) => window.echolab.waits() !== w || window.echolab.state() === 'ended',
    { polling: 10, timeout: 120000 }, before);
}

async function endOfInput(page) {
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyD');
  await page.keyboard.up('Control');
}

async function graphicsShown(page) {
  return page.evaluate(() => !document.querySelector('canvas[width="640"]').hidden);
}

// Plays a session: types each line of `answers` when the program asks for
// one (Ctrl+D when they have run out, the end of input), and at every key
// wait calls onKey(name) before pressing `key`; the name is "NN-paths" or
// "NN-echoes" on the graphics screen, null on the console. Returns the exit
// status.
async function play(page, answers, { onKey = async () => {}, key = 'Space' } = {}) {
  const lines = answers.split('\n');
  let last = lines.pop();  // after the final '\n': '' or an unfinished line
  let charts = 0;
  for (;;) {
    const state = await settled(page);
    if (state === 'ended') return page.evaluate(() => window.echolab.status());
    if (state === 'line') {
      await andWait(page, async () => {
        if (lines.length > 0) await typeLine(page, lines.shift());
        else {
          if (last) await page.keyboard.type(last);
          last = '';
          await endOfInput(page);
        }
      });
      continue;
    }
    let name = null;
    if (await graphicsShown(page)) {
      name = `${String((charts >> 1) + 1).padStart(2, '0')}-${charts % 2 === 0 ? 'paths' : 'echoes'}`;
      ++charts;
    }
    await onKey(name);
    await andWait(page, () => page.keyboard.press(key));
  }
}

// The runner of a page suite: SCRIPT --list names its cases, SCRIPT NAME
// runs one. A case in `ownPages` opens pages of its own with `openOwn`
// (options); any other gets one page, openOne(name). No page may show an
// error, nor make a request (a case's own pages may where `ownRequests` is
// false: their downloads).
function runSuite(cases, { ownPages, openOwn, openOne, ownRequests = true }) {
  const noRequests = (p) => assert.deepEqual(p.requests, [], 'no request leaves the page');
  const noErrors = (p) => assert.deepEqual(p.errors, [], 'no errors on the page');
  const main = async () => {
    const name = process.argv[2];
    if (name === '--list' || !name) {
      console.log(Object.keys(cases).join('\n'));
      return;
    }
    const test = cases[name];
    if (!test) throw new Error(`no case ${name} (try --list)`);
    if (ownPages.has(name)) {
      await test({
        open: async (options) => {
          const p = await openOwn(options);
          const close = p.close;
          p.close = async () => {
            if (ownRequests) noRequests(p);
            noErrors(p);
            await close();
          };
          return p;
        },
      });
    } else {
      const p = await openOne(name);
      try {
        await test(p);
        noRequests(p);
        noErrors(p);
      } finally {
        await p.close();
      }
    }
    console.log(`ok ${name}`);
  };
  main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  });
}

module.exports = {
  ROOT, GOLDEN, PAGE, FAILURES, PALETTE,
  decodePng, encodePng, goldenImage, assertSamePicture, assertSameText,
  openPage, settled, canvasPicture, typeLine, andWait, endOfInput, graphicsShown, play, runSuite,
};
