// A class in headless chromium: echolab-classroom on a loopback port with a
// real class set, the students' pages typing their tasks key by key and the
// instructor's dashboard watching. Run one case: node classroom_test.js
// NAME; --list names them. The server is the normal build's (or
// ECHOLAB_CLASSROOM), the class set and the pictures to compare with come
// from its echolab-render (ECHOLAB_RENDER).
'use strict';
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { ROOT, PAGE, FAILURES } = require('./support');

const SERVER = path.resolve(process.env.ECHOLAB_CLASSROOM || path.join(ROOT, 'build', 'echolab-classroom'));
const RENDER = path.resolve(process.env.ECHOLAB_RENDER || path.join(ROOT, 'build', 'echolab-render'));
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const WAIT = { timeout: 120000, polling: 20 };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// -- the server ---------------------------------------------------------------

// Starts the server and reads its two lines.
async function startServer(work, { listen = '127.0.0.1:0' } = {}) {
  const log = fs.openSync(path.join(work, 'server.log'), 'a');
  const child = spawn(SERVER, ['--class', path.join(work, 'set'), '--listen', listen, '--page', PAGE,
    '--data', path.join(work, 'class.db'), '--key-file', path.join(work, 'instructor.key')],
  { stdio: ['ignore', 'pipe', log] });
  const lines = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.split('\n').length > 2) resolve(text.split('\n').slice(0, 2));
    });
    child.on('exit', (code) => reject(new Error(`the server ended with ${code}: ${fs.readFileSync(path.join(work, 'server.log'), 'utf8')}`)));
  });
  fs.closeSync(log);
  assert.match(lines[0], /^students: http:\/\/127\.0\.0\.1:\d+\/$/);
  assert.match(lines[1], /^instructor: http:\/\/127\.0\.0\.1:\d+\/teacher#key=[A-Za-z0-9_-]{43}$/);
  const students = lines[0].slice('students: '.length);
  return {
    child,
    students,
    teacher: lines[1].slice('instructor: '.length),
    key: lines[1].split('#key=')[1],
    listen: students.replace(/^http:\/\//, '').replace(/\/$/, ''),
    ended: new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal }))),
  };
}

async function api(server, method, where, token, body) {
  const headers = { Authorization: `Bearer ${token}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const r = await fetch(server.students.replace(/\/$/, '') + where,
    { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, text: await r.text() };
}

function makeClass(work, students) {
  const made = spawnSync(RENDER, ['--class', String(students), '--level', '2', '-o', path.join(work, 'set')]);
  assert.equal(made.status, 0, String(made.stderr));
}

function answers(work, number) {
  return fs.readFileSync(path.join(work, 'set', 'tasks', `${String(number).padStart(2, '0')}.txt`), 'utf8')
    .split('\n').slice(0, -1);
}

// The echoes the renderer finds for a session, as the reading form asks for
// them (time in the chart's axis units, amplitude), and its charts.
function rendered(work, name, lines) {
  const dir = path.join(work, `rendered-${name}`);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'answers.txt');
  fs.writeFileSync(file, lines.join('\n') + '\n');
  const r = spawnSync(RENDER, ['-o', dir, file]);
  assert.equal(r.status, 0, String(r.stderr));
  const echoes = fs.readFileSync(path.join(dir, '01-echoes.csv'), 'utf8').trim().split('\n').slice(1)
    .map((row) => row.split(',')).map((f) => [Number(f[1]) / 10, Number(f[3])]);
  return {
    echoes,
    paths: fs.readFileSync(path.join(dir, '01-paths.png')).toString('base64'),
    echoesPng: fs.readFileSync(path.join(dir, '01-echoes.png')).toString('base64'),
  };
}

// -- the browser --------------------------------------------------------------

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-classroom-web-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    protocolTimeout: 600000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-dev-shm-usage', '--force-color-profile=srgb',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows'],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of its own context (its own computer, as far as storage goes);
// every request it makes must go to the server.
async function open(browser, url, viewport = { width: 1100, height: 700 }) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport(viewport);
  // A loaded machine may take longer than puppeteer's 30 s to load or
  // reload a page.
  page.setDefaultNavigationTimeout(WAIT.timeout);
  const origin = new URL(url).origin;
  page.elsewhere = [];
  page.errors = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(origin) && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) page.elsewhere.push(r.url());
  });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

async function openStudent(browser, server) {
  const page = await open(browser, `${server.students}#pace=instant`);
  await page.waitForFunction(() => window.echolab && window.echolab.classroom, WAIT);
  return page;
}

const state = (page) => page.evaluate(() => window.echolab.state());
const status = (page) => page.evaluate(() => window.echolab.classroom.status());

// Types a whole session key by key; at the report's key wait of a cycle
// fills the reading form first when `readings` gives rows.
async function playStudent(page, lines, { readings = null } = {}) {
  const todo = lines.slice();
  for (;;) {
    await page.waitForFunction(() => window.echolab.state() !== 'running', WAIT);
    const now = await state(page);
    if (now === 'ended') return page.evaluate(() => window.echolab.status());
    const waits = await page.evaluate(() => window.echolab.waits());
    if (now === 'line') {
      await page.focus('.xterm-helper-textarea');
      if (todo.length === 0) throw new Error('the answers ran out');
      await page.keyboard.type(todo.shift());
      await page.keyboard.press('Enter');
    } else {
      const graphics = await page.evaluate(() => !document.querySelector('canvas[width="640"]').hidden);
      const form = await page.$('#classroom form');
      if (!graphics && form && readings) {
        const inputs = await page.$$('#classroom form input');
        for (let i = 0; i < readings.length; ++i) {
          await inputs[2 * i].type(String(readings[i][0]));
          await inputs[2 * i + 1].type(String(readings[i][1]));
        }
        await page.click('#classroom form button');
        readings = null;
      }
      await page.focus('.xterm-helper-textarea');
      await page.keyboard.press('Space');
    }
    await page.waitForFunction((w) => window.echolab.waits() !== w || window.echolab.state() === 'ended', WAIT, waits);
  }
}

async function dashboardRow(dashboard, number) {
  return dashboard.evaluate((n) => {
    const s = window.dashboard.snapshot();
    return s && s.students.find((x) => x.number === n);
  }, number);
}

// -- the cases ---------------------------------------------------------------

const cases = {};

// 30 students play their tasks at once; one gives up, one types another
// stack, one reads the chart wrongly; the server is killed with SIGKILL in
// the middle and started again on the same port; the dashboard shows it all.
cases.class = async (work) => {
  const size = 30;
  makeClass(work, size);
  let server = await startServer(work);
  const { browser, close } = await launch();
  try {
    const dashboard = await open(browser, server.teacher, { width: 1280, height: 1000 });
    await dashboard.waitForFunction(() => window.dashboard.snapshot() !== null, WAIT);
    assert.equal(await dashboard.evaluate(() => location.hash), '', 'the key stays in the address bar');

    const GAVE_UP = 5, OTHER = 6, MISREAD = 8;
    const pages = [];
    for (let n = 1; n <= size; ++n) pages.push(await openStudent(browser, server));
    await Promise.all(pages.map((p, i) => p.evaluate((n) => window.echolab.classroom.join(n, `Студент ${n}`), i + 1)));
    await dashboard.waitForFunction((n) => window.dashboard.snapshot().students.length === n, WAIT, size);

    const plans = pages.map((page, i) => {
      const n = i + 1;
      if (n === GAVE_UP) return { lines: ['1', '1', '50', '2', '2', '2', '2', '2', '2'], gaveUp: true };
      const lines = n === OTHER ? answers(work, OTHER + 1) : answers(work, n);
      const key = rendered(work, `s${n}`, lines);
      const readings = key.echoes.slice(0, 5).map(([t, a]) => (n === MISREAD ? [(t + 0.5).toFixed(2), a.toFixed(1)]
        : [t.toFixed(2), a.toFixed(1)]));
      return { lines, key, readings };
    });

    // Half the class plays; the server is killed while the rest type, and
    // comes back on the same port.
    const first = await Promise.all(pages.slice(0, size / 2).map((p, i) => playStudent(p, plans[i].lines, plans[i])));
    assert.deepEqual(first, Array(size / 2).fill(0));
    const playing = pages.slice(size / 2).map((p, i) => playStudent(p, plans[size / 2 + i].lines, plans[size / 2 + i]));
    await pages[size - 1].waitForFunction(() => window.echolab.classroom.status().acked > 3, WAIT);
    const acked = await Promise.all(pages.map(status));
    server.child.kill('SIGKILL');
    assert.equal((await server.ended).signal, 'SIGKILL');
    await sleep(300);  // the pages notice; what they type waits in their queues
    server = await startServer(work, { listen: server.listen });
    const second = await Promise.all(playing);
    assert.deepEqual(second, Array(size / 2).fill(0));

    // Every page has sent everything, and the server has exactly that.
    for (const p of pages) await p.waitForFunction(() => window.echolab.classroom.status().queued === 0, WAIT);
    const after = await Promise.all(pages.map(status));
    for (let i = 0; i < size; ++i) assert.ok(after[i].acked >= acked[i].acked, `page ${i + 1} went back`);

    // The dashboard came back by itself and shows each student right.
    await dashboard.waitForFunction((n) => window.dashboard.snapshot().students.filter(
      (s) => s.state === 'finished' || s.state === 'gave_up').length === n, WAIT, size);
    await dashboard.waitForFunction((n) => window.dashboard.snapshot().students.filter(
      (s) => s.readings.length > 0 || s.number === n).length === 30, WAIT, GAVE_UP);
    for (let n = 1; n <= size; ++n) {
      const row = await dashboardRow(dashboard, n);
      assert.equal(row.name, `Студент ${n}`);
      if (n === GAVE_UP) {
        assert.equal(row.state, 'gave_up');
        assert.equal(row.gave_up, true);
        assert.ok(row.mistakes >= 5, `mistakes of ${n}: ${row.mistakes}`);
        continue;
      }
      assert.equal(row.state, 'finished', `student ${n}`);
      assert.equal(row.cycles, 1, `cycles of ${n}`);
      assert.equal(row.mistakes, 0, `mistakes of ${n}`);
      assert.equal(row.stack_as_assigned, n !== OTHER, `stack of ${n}`);
      assert.equal(row.readings.length, plans[n - 1].readings.length, `readings of ${n}`);
      assert.ok(row.readings.every((r) => r === (n !== MISREAD)), `readings of ${n}: ${row.readings}`);
    }
    const alert = await dashboard.$eval('#alerts', (e) => e.textContent);
    assert.match(alert, new RegExp(`Студент ${GAVE_UP} просит помощи`));
    const cells = await dashboard.$$eval('tbody tr', (rows) => rows.map((r) => r.textContent));
    assert.equal(cells.length, size);

    // A student's charts are the renderer's for their answers.
    await dashboard.click(`tr[data-number="${OTHER}"]`);
    await dashboard.waitForSelector('#detail img[data-chart="echoes"]', WAIT);
    const shown = await dashboard.$$eval('#detail img', (imgs) => imgs.map((i) => i.src.split(',')[1]));
    assert.equal(shown[0], plans[OTHER - 1].key.paths, 'the path-time chart differs from the renderer');
    assert.equal(shown[1], plans[OTHER - 1].key.echoesPng, 'the echo chart differs from the renderer');
    await dashboard.click(`tr[data-number="${MISREAD}"]`);
    await dashboard.waitForFunction((n) => document.getElementById('detail').dataset.number === String(n), WAIT, MISREAD);
    await dashboard.evaluate(() => window.scrollTo(0, 0));
    fs.mkdirSync(FAILURES, { recursive: true });
    await dashboard.screenshot({ path: path.join(path.dirname(FAILURES), 'classroom-dashboard.png') });
    await pages[MISREAD - 1].screenshot({ path: path.join(path.dirname(FAILURES), 'classroom-student.png') });

    // The grade book.
    const csv = await api(server, 'GET', '/teacher/export.csv', server.key);
    assert.equal(csv.status, 200);
    const rows = csv.text.trim().split('\n');
    assert.equal(rows[0], 'number,name,cycles,mistakes,gave_up,stack_as_assigned,readings_right,readings_total');
    assert.equal(rows.length, size + 1);
    assert.match(rows[GAVE_UP], new RegExp(`^${GAVE_UP},Студент ${GAVE_UP},0,\\d+,1,0,0,0$`));
    assert.match(rows[OTHER], new RegExp(`^${OTHER},Студент ${OTHER},1,0,0,0,5,5$`));
    assert.match(rows[MISREAD], new RegExp(`^${MISREAD},Студент ${MISREAD},1,0,0,1,0,5$`));
    assert.match(rows[1], /^1,Студент 1,1,0,0,1,5,5$/);

    for (const p of [dashboard, ...pages]) {
      assert.deepEqual(p.elsewhere, [], 'a page asked for something elsewhere');
      assert.deepEqual(p.errors, [], 'a page had errors');
    }
  } finally {
    await close();
    server.child.kill('SIGTERM');
    await server.ended;
  }
};

// A second page under a number already taken waits for the instructor;
// once let in, it is that student and the first page is not any more.
cases.approval = async (work) => {
  makeClass(work, 3);
  const server = await startServer(work);
  const { browser, close } = await launch();
  try {
    const dashboard = await open(browser, server.teacher);
    const first = await openStudent(browser, server);
    await first.evaluate(() => window.echolab.classroom.join(2, 'Анна'));
    const second = await openStudent(browser, server);
    const joined = second.evaluate(() => window.echolab.classroom.join(2, 'Анна снова'));
    await second.waitForFunction(() => window.echolab.classroom.status().pending, WAIT);
    await dashboard.waitForSelector('#joins button', WAIT);
    assert.match(await dashboard.$eval('#joins', (e) => e.textContent), /номером 2: «Анна снова»/);
    await dashboard.click('#joins button');
    assert.deepEqual(await joined, { number: 2, name: 'Анна снова' });
    // The first page's next answer is refused, and it says so.
    await first.focus('.xterm-helper-textarea');
    await first.keyboard.type('1');
    await first.keyboard.press('Enter');
    await first.waitForFunction(() => window.echolab.classroom.status().lastError !== null, WAIT);
    await dashboard.waitForFunction(() => window.dashboard.snapshot().students[0].name === 'Анна снова', WAIT);
  } finally {
    await close();
    server.child.kill('SIGTERM');
    await server.ended;
  }
};

// Once loaded the page works without the network: the program runs, the
// answers wait, and go once the network is back. A reload keeps the number.
cases.offline = async (work) => {
  makeClass(work, 2);
  const server = await startServer(work);
  const { browser, close } = await launch();
  try {
    const page = await openStudent(browser, server);
    await page.evaluate(() => window.echolab.classroom.join(1, 'Анна'));
    await page.setOfflineMode(true);
    assert.equal(await playStudent(page, answers(work, 1)), 0);
    const offline = await status(page);
    assert.ok(offline.queued > 0, 'nothing waits while offline');
    assert.equal(offline.online, false);
    await page.setOfflineMode(false);
    await page.waitForFunction(() => window.echolab.classroom.status().queued === 0, WAIT);
    const record = JSON.parse((await api(server, 'GET', '/teacher/students/1', server.key)).text);
    assert.deepEqual(record.runs[0].lines, answers(work, 1));
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.echolab.classroom && window.echolab.classroom.status().joined, WAIT);
    assert.equal((await status(page)).number, 1);
  } finally {
    await close();
    server.child.kill('SIGTERM');
    await server.ended;
  }
};

async function main() {
  const name = process.argv[2];
  if (name === '--list') {
    console.log(Object.keys(cases).join('\n'));
    return;
  }
  if (!cases[name]) throw new Error(`no case ${name}; --list names them`);
  if (!fs.existsSync(SERVER)) {
    console.log(`SKIP: ${SERVER} is not built (the normal build leaves it out without its libraries)`);
    process.exit(77);
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-classroom-case-'));
  try {
    await cases[name](work);
    console.log(`ok ${name}`);
  } catch (e) {
    const log = path.join(work, 'server.log');
    if (fs.existsSync(log)) console.error(fs.readFileSync(log, 'utf8').slice(-3000));
    throw e;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
