// The browser edition's speed against the native program, in one run: whole
// sessions of the heaviest example stacks played by echolab-render with the
// hardware extended format (build/), by echolab-render with the software
// one (build-soft/), and by the page in headless chromium (build-web/).
//
// Usage: node bench/web_speed.js [REPEATS]
// Needs: the default and soft presets built (echolab-render, and
// bench/stack_answers of the default build), and bash tools/web.sh.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const t = require('../tests/web/support');

const ROOT = path.resolve(__dirname, '..');
const STACKS = ['table-full-alive', 'random-40'];
const REPEATS = Number(process.argv[2] || 3);
const NATIVE = [
  ['native, hardware format', path.join(ROOT, 'build', 'echolab-render')],
  ['native, software format', path.join(ROOT, 'build-soft', 'echolab-render')],
];

function answersOf(stack) {
  return execFileSync(path.join(ROOT, 'build', 'bench', 'stack_answers'), [stack], { encoding: 'utf8' });
}

// Seconds of one whole session of echolab-render, process start included.
function native(program, answers) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-speed-'));
  fs.writeFileSync(path.join(dir, 'answers.txt'), answers);
  const start = process.hrtime.bigint();
  execFileSync(program, ['-o', dir, path.join(dir, 'answers.txt')], { stdio: 'ignore' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  fs.rmSync(dir, { recursive: true, force: true });
  return seconds;
}

// Seconds of one whole session in the page: the answers pasted at once,
// every key wait answered from inside the page as soon as it begins. Wall
// time from the paste to the end, and the time the program itself ran
// (waits and the page's turns between frames excluded).
async function browser(page, answers) {
  await page.evaluate(() => window.echolab.restart());
  await t.settled(page);
  return page.evaluate(async (text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const start = performance.now();
    document.querySelector('.xterm-helper-textarea').dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    while (window.echolab.state() !== 'ended') {
      if (window.echolab.state() === 'key') window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' }));
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    return { wall: (performance.now() - start) / 1000, busy: window.echolab.busyMs() / 1000 };
  }, answers);
}

const best = (values) => Math.min(...values);
const ms = (seconds) => `${(seconds * 1000).toFixed(0)} ms`;

async function main() {
  for (const [, program] of NATIVE) {
    if (!fs.existsSync(program)) throw new Error(`${program} is missing: build its preset first`);
  }
  const { page, close } = await t.openPage({ pace: 'instant' });
  const rows = [];
  try {
    for (const stack of STACKS) {
      const answers = answersOf(stack);
      const times = {};
      for (const [name, program] of NATIVE) {
        times[name] = best(Array.from({ length: REPEATS }, () => native(program, answers)));
      }
      const runs = [];
      for (let i = 0; i < REPEATS; ++i) runs.push(await browser(page, answers));
      times['browser, wall'] = best(runs.map((r) => r.wall));
      times['browser, program'] = best(runs.map((r) => r.busy));
      rows.push([stack, times]);
    }
  } finally {
    await close();
  }
  const chromium = execFileSync(process.env.CHROMIUM || '/usr/bin/chromium', ['--version'], { encoding: 'utf8' })
    .trim();
  console.log(`Whole sessions, best of ${REPEATS}; ${chromium}; ${os.cpus()[0].model}`);
  console.log('');
  const columns = Object.keys(rows[0][1]);
  console.log(`| stack | ${columns.join(' | ')} | browser (wall) ÷ native hardware |`);
  console.log(`|---|${columns.map(() => '---:').join('|')}|---:|`);
  for (const [stack, times] of rows) {
    const ratio = times['browser, wall'] / times['native, hardware format'];
    console.log(`| ${stack} | ${columns.map((c) => ms(times[c])).join(' | ')} | ${ratio.toFixed(1)}× |`);
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
