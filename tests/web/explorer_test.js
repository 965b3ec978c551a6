// The explorer ("Исследование") of the browser edition in headless
// chromium, opened from disk at #explore. Usage: node explorer_test.js CASE
// (node explorer_test.js --list). Every case also checks that the page made
// no request and raised no error.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const t = require('./support');

const RENDER = process.env.ECHOLAB_RENDER || path.join(t.ROOT, 'build', 'echolab-render');
const SHOTS = path.resolve(process.env.ECHOLAB_SHOTS || path.join(path.dirname(t.PAGE), 'explorer-shots'));

// Stacks as answers files, each with what it shows.
const STACKS = {
  // The README's two examples.
  'two-barriers': '0\n2\n60\n0.4\n1500\n0\n150\n0.5\n1800\n0.2\n0\n',
  'one-barrier': '1\n1\n100\n0.5\n1500\n0\n0\n',
  // Three barriers, many echoes, dots by intensity.
  'three': '1\n3\n40\n0.3\n1500\n0\n110\n0.6\n1300\n0\n190\n0.45\n1800\n0\n0\n',
  // Attenuation in every medium.
  'faded': '1\n3\n50\n0.5\n1600\n0.1\n120\n0.4\n1400\n0.3\n200\n0.6\n1900\n0.05\n0\n',
  // A refused distance is asked again; the next value takes its place.
  'refused': '0\n1\n400\n90\n0.5\n1500\n0\n0\n',
  // No echo at all.
  'full-reflection': '0\n1\n100\n1\n1500\n0\n0\n',
  // The ray table fills.
  'table-full': '1\n3\n30\n0.5\n1500\n0\n60\n0.5\n1500\n0\n90\n0.5\n1500\n0\n0\n',
};

// What echolab-render writes for the answers: its first cycle's two charts
// and the echo table of the answer key.
function rendered(answers, rules = 'classic') {
  assert.ok(fs.existsSync(RENDER), `${RENDER} is missing: build the normal preset first, or set ECHOLAB_RENDER`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-explorer-'));
  const file = path.join(dir, 'answers.txt');
  fs.writeFileSync(file, answers);
  const args = rules === 'classic' ? [] : ['--rules', rules];
  try {
    execFileSync(RENDER, [...args, '-o', dir, file], { stdio: ['ignore', 'ignore', 'inherit'] });
  } catch (e) {
    if (typeof e.status !== 'number') throw e;
  }
  const read = (name) => (fs.existsSync(path.join(dir, name)) ? fs.readFileSync(path.join(dir, name)) : null);
  const out = { paths: read('01-paths.png'), echoes: read('01-echoes.png'), csv: read('01-echoes.csv') };
  fs.rmSync(dir, { recursive: true, force: true });
  return out;
}

function csvRows(csv) {
  const [head, ...rows] = csv.toString('utf8').trim().split('\n');
  const keys = head.split(',');
  return rows.map((r) => {
    const cells = r.split(',');
    return Object.fromEntries(keys.map((k, i) => [k, i === keys.length - 1 ? cells.slice(i).join(',') : cells[i]]));
  });
}

// -- the browser ----------------------------------------------------------

// The page at #explore (or another address), once the explorer is ready.
function openExplorer({ viewport = { width: 1366, height: 768 }, hash = '#explore', downloads = null } = {}) {
  return t.openPage({
    viewport, downloads, hash,
    ready: () => window.echolab && window.echolab.explorer && window.echolab.explorer.state() === 'idle',
  });
}

const ex = (page, body, ...args) => page.evaluate(body, ...args);

// The box of an element scrolled into view, for the mouse.
function boxOf(page, selector) {
  return page.$eval(selector, (c) => {
    c.scrollIntoView({ block: 'center' });
    const r = c.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
}

async function chartPicture(page, name) {
  const url = await ex(page, (n) => window.echolab.explorer.chartPng(n), name);
  assert.ok(url && url.startsWith('data:image/png;base64,'), `chartPng("${name}") gives a PNG data URL`);
  return t.decodePng(Buffer.from(url.slice('data:image/png;base64,'.length), 'base64'));
}

// What the page shows on its canvases, read back (base and overlay).
async function shownCanvas(page, selector) {
  const data = await page.evaluate((sel) => {
    const c = document.querySelector(sel);
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < pixels.length; i += 8192) text += String.fromCharCode(...pixels.subarray(i, i + 8192));
    return btoa(text);
  }, selector);
  return { width: 640, height: 480, rgba: Buffer.from(data, 'base64') };
}

const cases = {};

// Both charts against echolab-render's PNGs, for every stack of the table
// under each rule set the build has; the charts on the page are the same.
for (const rules of ['classic', 'physical']) {
  cases[`charts-${rules}`] = async ({ page }) => {
    if (rules === 'physical' && !(await rulesAvailable())) {
      console.log('skipped: the renderer has no --rules');
      return;
    }
    for (const [name, answers] of Object.entries(STACKS)) {
      await ex(page, (a, r) => window.echolab.explorer.setStack(a, r), answers, rules);
      const expected = rendered(answers, rules);
      for (const chart of ['paths', 'echoes']) {
        const picture = await chartPicture(page, chart);
        t.assertSamePicture(picture, t.decodePng(expected[chart]), `explorer/${rules}/${name}/${chart}`);
        t.assertSamePicture(await shownCanvas(page, `.ex-${chart} canvas.ex-base`), picture,
          `explorer/${rules}/${name}/${chart}-shown`);
      }
      const rows = csvRows(expected.csv);
      const echoes = await ex(page, () => window.echolab.explorer.echoes());
      assert.equal(echoes.length, rows.length, `${name}: every echo is in the table`);
      echoes.forEach((e, i) => {
        assert.equal(e.number, Number(rows[i].number));
        assert.equal(e.time, rows[i].time_shown);
        assert.equal(e.amplitude, Math.fround(Number(rows[i].amplitude)));
        assert.equal(e.db, rows[i].amplitude_db);
        assert.equal(e.path, rows[i].path);
        assert.equal(e.us, Math.round(Math.fround(Number(rows[i].dt)) * 56.25 * 100) / 100);
      });
      // The table on the page is real table markup with a row per echo.
      const shown = await page.$$eval('.ex-echo-table tbody tr', (trs) => trs.length);
      assert.equal(shown, rows.length);
    }
  };
}

async function rulesAvailable() {
  try {
    execFileSync(RENDER, ['--rules', 'physical', '--help'], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  }
}

// Following every echo: the path is the answer key's, the factors'
// product (as the program rounds) its amplitude exactly, the plain product
// the same to a few roundings, and the track runs from the transducer back
// to it; the highlight is drawn on the overlay, the base stays exact.
cases['follow'] = async ({ page }) => {
  for (const name of ['two-barriers', 'three', 'faded', 'table-full']) {
    const answers = STACKS[name];
    await ex(page, (a) => window.echolab.explorer.setStack(a), answers);
    const rows = csvRows(rendered(answers).csv);
    const before = await chartPicture(page, 'paths');
    for (const row of rows.slice(0, 40)) {
      const f = await ex(page, (n) => window.echolab.explorer.follow(n), Number(row.number));
      assert.equal(f.path, row.path, `${name} echo ${row.number}: path`);
      assert.equal(f.product, Math.fround(Number(row.amplitude)), `${name} echo ${row.number}: product = amplitude`);
      assert.ok(f.exact);
      const plain = f.factors.reduce((a, b) => a * b, 1);
      assert.ok(Math.abs(plain - f.product) <= 1e-5 * f.product + 1e-30, `${name} echo ${row.number}: ${plain} vs ${f.product}`);
      assert.deepEqual(f.track[0], [60, 32]);
      assert.equal(f.track[f.track.length - 1][0], 60);
    }
    // The overlay has the highlight, the base is untouched.
    const overlay = await shownCanvas(page, '.ex-paths canvas.ex-overlay');
    assert.ok(overlay.rgba.some((v, i) => i % 4 === 3 && v > 0), 'the highlight is drawn');
    t.assertSamePicture(await chartPicture(page, 'paths'), before, `explorer/follow/${name}`);
  }
  // The factors are shown on the page, with the product.
  const text = await page.$eval('.ex-follow', (e) => e.textContent);
  assert.match(text, /×/);
  // Pointing at a track names the echoes it leads to.
  await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS['one-barrier']);
  const f = await ex(page, () => window.echolab.explorer.follow(1));
  const [x0, y0] = f.track[0];
  const [x1, y1] = f.track[1];
  const box = await boxOf(page, '.ex-paths canvas.ex-overlay');
  const at = (x, y) => [box.left + (x + 0.5) * box.width / 640, box.top + (y + 0.5) * box.height / 480];
  await page.mouse.move(...at((x0 + x1) / 2, (y0 + y1) / 2));
  await page.waitForFunction(() => /эхо: 1|echo 1/.test(document.querySelector('.ex-paths .ex-readout').textContent));
  // Clicking a spike follows its echo.
  await ex(page, () => window.echolab.explorer.follow(null));
  const spike = await boxOf(page, '.ex-echoes canvas.ex-overlay');
  await page.mouse.click(spike.left + 540.5 * spike.width / 640, spike.top + 200 * spike.height / 480);
  await page.waitForFunction(() => /1/.test(document.querySelector('.ex-follow h3') ? document.querySelector('.ex-follow h3').textContent : ''));
};

// The ruler on a single medium's track gives its speed within 1 %.
cases['ruler'] = async ({ page }) => {
  const checks = [
    ['one-barrier', 0, 1, 1500],
    ['two-barriers', 0, 1, 1500],
    // Echo 2 goes on through medium 2 at 1800 m/s before it turns.
    ['two-barriers', 1, 2, 1800, 2],
  ];
  for (const [name, from, to, speed, echo = 1] of checks) {
    await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS[name]);
    const f = await ex(page, (n) => window.echolab.explorer.follow(n), echo);
    const [x1, y1] = f.track[from];
    const [x2, y2] = f.track[to];
    const r = await ex(page, (...p) => window.echolab.explorer.ruler(...p), x1, y1, x2, y2);
    assert.ok(Math.abs(r.speed - speed) / speed < 0.01, `${name}: ${r.speed} m/s, not ${speed}`);
    assert.ok(r.dx > 0 && r.dt > 0);
  }
  // With the mouse: two clicks give the same reading as the interface.
  await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS['one-barrier']);
  // The ruler button, pressed anew: on, with no points yet.
  const rulerButton = '#explorer [data-action="ruler"]';
  if (await page.$eval(rulerButton, (b) => b.getAttribute('aria-pressed')) === 'true') await page.click(rulerButton);
  await page.click(rulerButton);
  const box = await boxOf(page, '.ex-paths canvas.ex-overlay');
  await page.mouse.click(box.left + 60.5 * box.width / 640, box.top + 32.5 * box.height / 480);
  await page.mouse.click(box.left + 539.5 * box.width / 640, box.top + 88.5 * box.height / 480);
  const text = await page.$eval('.ex-ruler', (e) => e.textContent);
  const found = /= ([\d,.]+) м\/с/.exec(text);
  assert.ok(found, text);
  const speed = Number(found[1].replace(',', '.'));
  assert.ok(Math.abs(speed - 1500) / 1500 < 0.03, text);
};

// A stack goes through the editor, a saved file, a link and an opened file
// and comes back the same.
cases['round-trip'] = async ({ open }) => {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-explorer-dl-'));
  const p = await open({ downloads });
  const { page } = p;
  const answers = STACKS.faded;
  await ex(page, (a) => window.echolab.explorer.setStack(a), answers);
  assert.equal(await ex(page, () => window.echolab.explorer.answers()), answers, 'the editor holds the stack');
  // Typed into the editor: a decimal comma, a refused value with the
  // dialogue's message, left out of the stack.
  const field = async (row, key) => page.$(`.ex-rows input.ex-typed[data-row="${row}"][data-key="${key}"]`);
  const koef = await field(1, 'koef');
  await koef.click({ clickCount: 3 });
  await koef.type('0,45');
  await page.waitForFunction(() => window.echolab.explorer.answers().includes('\n0.45\n'));
  await page.waitForFunction(() => window.echolab.explorer.state() === 'idle');
  const speed = await field(0, 'speed');
  await speed.click({ clickCount: 3 });
  await speed.type('2500');
  const message = await page.$eval('.ex-rows input.ex-typed[data-row="0"][data-key="speed"]',
    (i) => document.getElementById(i.getAttribute('aria-describedby')).textContent);
  assert.equal(message, 'Мы так не договаpивались! Я пpосил 1200 < v < 1 900!');
  assert.ok((await ex(page, () => window.echolab.explorer.answers())).includes('\n1600\n'), 'the refused speed is not taken');
  await speed.click({ clickCount: 3 });
  await speed.type('1650');
  await page.waitForFunction(() => window.echolab.explorer.answers().includes('\n1650\n'));
  const edited = await ex(page, () => window.echolab.explorer.answers());
  // Saved as an answers file: what echolab-render plays to the same charts.
  await page.click('#explorer [data-action="save"]');
  assert.equal((await p.downloaded('echolab-answers.txt')).toString('utf8'), edited);
  await page.waitForFunction(() => window.echolab.explorer.state() === 'idle');
  t.assertSamePicture(await chartPicture(page, 'paths'), t.decodePng(rendered(edited).paths), 'explorer/round-trip/saved');
  // The link: a new tab opened at the page's address shows the same stack.
  const hash = await page.evaluate(() => location.hash);
  assert.match(hash, /^#explore&/);
  const other = await p.another(hash);
  assert.equal(await ex(other, () => window.echolab.explorer.answers()), edited);
  t.assertSamePicture(await chartPicture(other, 'paths'), await chartPicture(page, 'paths'), 'explorer/round-trip/link');
  // Opened from a file: the dialogue's reading of it fills the editor.
  const input = await other.$('.ex-editor input[type="file"]');
  const file = path.join(downloads, 'refused.txt');
  fs.writeFileSync(file, STACKS.refused);
  await input.uploadFile(file);
  await other.waitForFunction(() => window.echolab.explorer.answers() === '0\n1\n90\n0.5\n1500\n0\n0\n');
  await other.close();
  fs.rmSync(downloads, { recursive: true, force: true });
  await p.close();
};

// The keyboard alone reaches every control, with a visible focus.
cases['keyboard'] = async ({ page }) => {
  await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS['two-barriers']);
  const controls = await page.$$eval('#explorer button, #explorer input, #explorer select, #explorer canvas[tabindex]',
    (all) => all.filter((e) => !e.disabled && e.getClientRects().length > 0).length);
  const reached = new Set();
  await page.focus('#explorer h1');
  await page.evaluate(() => document.activeElement.blur());
  for (let i = 0; i < controls * 2 + 10; ++i) {
    await page.keyboard.press('Tab');
    const info = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || !document.getElementById('explorer').contains(e)) return null;
      if (!e.dataset.walk) e.dataset.walk = String(Math.random());
      const style = getComputedStyle(e);
      return { id: e.dataset.walk, outline: style.outlineStyle, width: style.outlineWidth };
    });
    if (!info) continue;
    assert.notEqual(info.outline, 'none', 'the focus is visible');
    reached.add(info.id);
  }
  assert.equal(reached.size, controls, 'every control is reached with Tab');
  // The charts answer keys: arrows move the crosshair, Enter follows.
  await page.focus('.ex-echoes canvas.ex-overlay');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('.ex-echoes .ex-readout').textContent.length > 0);
};

// axe-core finds no violation, in both languages.
cases['accessibility'] = async ({ page }) => {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS['two-barriers']);
  await ex(page, () => window.echolab.explorer.follow(2));
  for (const lang of ['ru', 'en']) {
    await page.select('#explorer header select', lang);
    await page.waitForFunction((l) => document.getElementById('explorer').lang === l, {}, lang);
    await page.addScriptTag({ content: axe });
    const violations = await page.evaluate(async () => {
      const r = await window.axe.run(document.getElementById('explorer'), { resultTypes: ['violations'] });
      return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join('; ')})`);
    });
    assert.deepEqual(violations, [], `axe-core (${lang})`);
  }
};

// The language is remembered; the classic program keeps its texts.
cases['language'] = async ({ open }) => {
  const p = await open();
  await p.page.select('#explorer header select', 'en');
  await p.page.waitForFunction(() => document.querySelector('#explorer h1').textContent === 'Explore');
  const other = await p.another('#explore');
  assert.equal(await other.$eval('#explorer h1', (e) => e.textContent), 'Explore');
  // Back to the classic program and again: a control on each side.
  await other.click('#explorer [data-action="classic"]');
  await other.waitForFunction(() => !document.body.classList.contains('exploring'));
  assert.equal(await other.$eval('#to-explorer', (e) => e.textContent), 'Исследование');
  await other.click('#to-explorer');
  await other.waitForFunction(() => document.body.classList.contains('exploring'));
  await other.close();
  await p.close();
};

// A change while a run is under way cancels it; the page shows the last.
cases['cancel'] = async ({ page }) => {
  const heavy = STACKS['table-full'];
  const light = STACKS['one-barrier'];
  const states = await page.evaluate(async (h, l) => {
    const e = window.echolab.explorer;
    const first = e.setStack(h);
    const seen = [e.state()];
    const second = e.setStack(l);
    await Promise.all([first, second]);
    seen.push(e.state());
    return seen;
  }, heavy, light);
  assert.deepEqual(states, ['running', 'idle']);
  const echoes = await ex(page, () => window.echolab.explorer.echoes());
  assert.equal(echoes.length, 1);
  t.assertSamePicture(await chartPicture(page, 'echoes'), t.decodePng(rendered(light).echoes), 'explorer/cancel');
};

// Pinning a run: later runs show its echoes as ghosts, with a table of the
// differences.
cases['compare'] = async ({ page }) => {
  await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS['two-barriers']);
  const base = await chartPicture(page, 'echoes');
  await page.click('#explorer [data-action="pin"]');
  await page.waitForFunction(() => window.echolab.explorer.state() === 'idle');
  await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS['two-barriers'].replace('1800', '1700'));
  const rows = await page.$$eval('.ex-compare tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
  assert.ok(rows.length >= 5, 'a row per echo');
  assert.notEqual(rows[1][3], '', 'the times differ');
  const overlay = await shownCanvas(page, '.ex-echoes canvas.ex-overlay');
  assert.ok(overlay.rgba.some((v, i) => i % 4 === 3 && v > 0), 'the ghosts are drawn');
  assert.notDeepEqual(await chartPicture(page, 'echoes'), base);
  // Switching the rules pins the run of the other rules by itself: both
  // runs' echoes side by side, the table naming both.
  await page.click('#explorer [data-action="pin"]');  // unpinned
  await page.waitForFunction(() => window.echolab.explorer.state() === 'idle');
  await page.select('#explorer [data-action="rules"]', 'physical');
  await page.waitForFunction(() => window.echolab.explorer.state() === 'idle' &&
    document.querySelectorAll('.ex-compare tbody tr').length > 0);
  const caption = await page.$eval('.ex-compare caption', (c) => c.textContent);
  assert.match(caption, /классические.*физические/);
  t.assertSamePicture(await chartPicture(page, 'echoes'),
    t.decodePng(rendered(STACKS['two-barriers'].replace('1800', '1700'), 'physical').echoes), 'explorer/compare/physical');
};

// Play, pause, step and the time slider on the path-time chart.
cases['play'] = async ({ page }) => {
  await ex(page, (a) => window.echolab.explorer.setStack(a), STACKS['two-barriers']);
  const full = await shownCanvas(page, '.ex-paths canvas.ex-base');
  const slider = await page.$('.ex-paths input[type="range"]');
  await slider.focus();
  await page.keyboard.press('Home');
  const frame = await shownCanvas(page, '.ex-paths canvas.ex-base');
  assert.notDeepEqual(frame.rgba, full.rgba, 'step 0 shows no dots');
  await page.click('#explorer [data-action="play"]');
  await page.waitForFunction(() => /Пауза|Pause/.test(document.querySelector('#explorer [data-action="play"]').textContent));
  await page.waitForFunction(() => Number(document.querySelector('.ex-paths input[type="range"]').value) > 100);
  await page.click('#explorer [data-action="play"]');  // pause
  const paused = Number(await page.$eval('.ex-paths input[type="range"]', (e) => e.value));
  await page.click('#explorer [data-action="step"]');
  const stepped = Number(await page.$eval('.ex-paths input[type="range"]', (e) => e.value));
  assert.ok(stepped > paused);
  await page.keyboard.press('End');
  await slider.focus();
  await page.keyboard.press('End');
  t.assertSamePicture(await shownCanvas(page, '.ex-paths canvas.ex-base'), full, 'explorer/play/end');
};

// Screenshots at four sizes (for a person to look at), with what can be
// measured: touch targets of 44 px and charts of 95 % width on the phone,
// the two charts side by side on wide screens.
cases['screenshots'] = async ({ open }) => {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const [w, h] of [[360, 640], [768, 1024], [1366, 768], [1920, 1080]]) {
    const p = await open({ viewport: { width: w, height: h } });
    await ex(p.page, (a) => window.echolab.explorer.setStack(a), STACKS['two-barriers']);
    await ex(p.page, () => window.echolab.explorer.follow(2));
    await p.page.screenshot({ path: path.join(SHOTS, `explorer-${w}x${h}.png`), fullPage: true });
    const m = await p.page.evaluate(() => {
      const boxes = (sel) => [...document.querySelectorAll(sel)].filter((e) => e.getClientRects().length > 0)
        .map((e) => e.getBoundingClientRect());
      const small = [...document.querySelectorAll('#explorer button, #explorer select, #explorer input:not([type=file]), #explorer .ex-button')]
        .filter((e) => e.getClientRects().length > 0)
        .map((e) => [e.getBoundingClientRect(), e.outerHTML.slice(0, 80)])
        .filter(([r]) => r.width < 44 || r.height < 44).map(([, html]) => html);
      const charts = boxes('.ex-stage');
      return { small, charts: charts.map((r) => [r.left, r.top, r.width]), page: document.documentElement.clientWidth,
        wide: document.documentElement.scrollWidth };
    });
    if (w === 360) {
      assert.deepEqual(m.small, [], 'every touch target is at least 44 px');
      for (const [, , width] of m.charts) assert.ok(width >= 0.95 * m.page, `a chart is ${width} of ${m.page} px`);
      assert.ok(m.wide <= m.page, 'nothing wider than the phone');
    }
    if (w >= 1366) assert.equal(m.charts[0][1], m.charts[1][1], 'the charts side by side');
    else assert.ok(m.charts[1][1] > m.charts[0][1], 'the charts one above the other');
    await p.close();
  }
  // At 200 % zoom the page reflows without a horizontal scroll bar.
  const p = await open({ viewport: { width: 683, height: 384, deviceScaleFactor: 2 } });
  await p.page.screenshot({ path: path.join(SHOTS, 'explorer-zoom-200.png'), fullPage: false });
  const wide = await p.page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth);
  assert.ok(wide, 'no horizontal scrolling at 200 %');
  await p.close();
};

// A task by number, as echolab-render --task makes it.
cases['task'] = async ({ page }) => {
  for (const [seed, level] of [[42, 0], [7, 3]]) {
    await page.$eval('#explorer input[type="number"]', (e, s) => { e.value = String(s); }, seed);
    await page.select('#explorer .ex-editor select:nth-of-type(2)', String(level));
    await page.click('#explorer [data-action="load-task"]');
    await page.waitForFunction(() => window.echolab.explorer.state() === 'idle');
    await page.waitForFunction(() => window.echolab.explorer.answers() !== '0\n2\n60\n0.4\n1500\n0\n150\n0.5\n1800\n0.2\n0\n');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-task-'));
    execFileSync(RENDER, ['--task', String(seed), ...(level ? ['--level', String(level)] : []), '-o', dir]);
    const task = fs.readFileSync(path.join(dir, 'task.txt'), 'utf8');
    // The same numbers ("0.2" in the editor where the task file has "0.20").
    const numbers = (text) => text.trim().split('\n').map(Number).join(' ');
    await page.waitForFunction((a) => window.echolab.explorer.answers().trim().split('\n').map(Number).join(' ') === a,
      { timeout: 20000 }, numbers(task));
    t.assertSamePicture(await chartPicture(page, 'paths'), t.decodePng(fs.readFileSync(path.join(dir, '01-paths.png'))),
      `explorer/task-${seed}`);
    fs.rmSync(dir, { recursive: true, force: true });
  }
};

const OWN_PAGES = new Set(['round-trip', 'language', 'screenshots']);

t.runSuite(cases, {
  ownPages: OWN_PAGES,
  openOwn: (options) => openExplorer(options),
  openOne: () => openExplorer(),
});
