// The explorer's speed in headless chromium (build-web/echolab.html#explore):
//
// 1. For the README's two examples, how long after the last of a burst of
//    edits (a slider dragged over ten values, one input event each) both
//    charts show the last stack.
// 2. While a stack of 849 barriers is opened and runs, the longest task on
//    the page's main thread, as the browser's PerformanceObserver reports
//    long tasks (over 50 ms), and how long the run takes.
//
// Usage: node bench/explorer_speed.js [REPEATS]
// Needs: bash tools/web.sh, and bench/stack_answers of the default build.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const puppeteer = require('puppeteer-core');
const t = require('../tests/web/support');

const ROOT = path.resolve(__dirname, '..');
const REPEATS = Number(process.argv[2] || 5);
const EXAMPLES = {
  'one barrier at 100 mm': '1\n1\n100\n0.5\n1500\n0\n0\n',
  'two barriers at 60 and 150 mm': '0\n2\n60\n0.4\n1500\n0\n150\n0.5\n1800\n0.2\n0\n',
};

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-explorer-speed-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1366, height: 768 });
  await page.goto(`${pathToFileURL(t.PAGE).href}#explore`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.echolab && window.echolab.explorer &&
    window.echolab.explorer.state() === 'idle', { timeout: 60000 });

  console.log('| README example | after the last change, median | best | worst |');
  console.log('|---|---:|---:|---:|');
  for (const [name, answers] of Object.entries(EXAMPLES)) {
    await page.evaluate((a) => window.echolab.explorer.setStack(a), answers);
    const times = [];
    for (let r = 0; r < REPEATS; ++r) {
      times.push(await page.evaluate(async () => {
        // The first barrier's reflection slider, dragged over ten values.
        const slider = document.querySelector('.ex-rows input.ex-slider[data-row="0"][data-key="koef"]');
        const from = Number(slider.value);
        let last = 0;
        for (let i = 1; i <= 10; ++i) {
          slider.value = String(Math.round((from + (i % 2 ? 0.01 : -0.01) * i) * 100) / 100);
          last = performance.now();
          slider.dispatchEvent(new Event('input', { bubbles: true }));
        }
        const want = slider.value;
        // Shown: the model answered for the last value and the page drew it.
        while (window.echolab.explorer.state() !== 'idle' ||
               !window.echolab.explorer.answers().includes(`\n${Number(want)}\n`)) {
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const ms = performance.now() - last;
        slider.value = String(from);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
        while (window.echolab.explorer.state() !== 'idle') await new Promise((resolve) => setTimeout(resolve, 0));
        return ms;
      }));
    }
    console.log(`| ${name} | ${median(times).toFixed(0)} ms | ${Math.min(...times).toFixed(0)} ms | ` +
      `${Math.max(...times).toFixed(0)} ms |`);
  }

  const heavy = execFileSync(path.join(ROOT, 'build', 'bench', 'stack_answers'), ['random-849'], { encoding: 'utf8' });
  const long = await page.evaluate(async (answers) => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({ type: 'longtask' });
    const start = performance.now();
    await window.echolab.explorer.setStack(answers);
    const run = performance.now() - start;
    // The editor's rows and the echo table are built after the charts, a
    // few at a time: until they are all there.
    const echoes = window.echolab.explorer.echoes().length;
    while (document.querySelectorAll('.ex-rows tbody tr').length < 50 ||
           document.querySelectorAll('.ex-echo-table tbody tr').length < echoes) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
    observer.disconnect();
    return { run, tasks, rows: document.querySelectorAll('.ex-rows tbody tr').length, echoes,
      all: performance.now() - start };
  }, heavy);
  console.log('');
  console.log(`849 barriers (random-849): both charts after ${long.run.toFixed(0)} ms, the editor's first ${long.rows} rows ` +
    `and ${long.echoes} echo rows after ${long.all.toFixed(0)} ms; ` +
    `long tasks on the main thread: ${long.tasks.length ? long.tasks.map((d) => d.toFixed(0) + ' ms').join(', ') : 'none'}`);
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
