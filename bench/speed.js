// The speed of every edition in one table: whole sessions of the example
// stacks played by echolab-render with the x87 unit's extended format
// (build/), by echolab-render with the software format (build-soft/), and
// by the page in headless chromium (build-web/). The runs alternate (one of
// each edition in turn, REPEATS rounds after one that is not counted),
// every process pinned to one core, so that a change of the machine's load
// falls on all editions alike; the table gives medians, the fastest run in
// brackets, and the ratios of the medians to the hardware format's.
//
// With --instructions each native edition also plays each stack once under
// callgrind, whose instruction counts do not depend on the machine's load
// (about 50 times slower: name the stacks).
//
// Usage: node bench/speed.js [--repeats N] [--core C] [--no-page] [--instructions] [STACK...]
//   (default: 7 rounds on core 2, the example stacks below)
// Needs: the default and soft presets built (echolab-render, and
// bench/stack_answers of the default build), and for the page bash
// tools/web.sh.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const STACKS = ['one-barrier', 'table-full', 'table-full-alive', 'five-alive', 'random-40', 'random-849',
  'cluster-99', 'cluster-99-1600', 'cluster-848', 'spread-30', 'shuffled-40', 'fading-848', 'caught-20',
  'caught-mixed-20', 'forty-barriers', 'caught-head-848', 'caught-two-848', 'caught-distinct-848'];
const NATIVE = [
  ['hardware', path.join(ROOT, 'build', 'echolab-render')],
  ['software', path.join(ROOT, 'build-soft', 'echolab-render')],
];

function options(argv) {
  const o = { repeats: 7, core: 2, page: true, instructions: false, stacks: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--repeats') o.repeats = Number(argv[++i]);
    else if (argv[i] === '--core') o.core = Number(argv[++i]);
    else if (argv[i] === '--no-page') o.page = false;
    else if (argv[i] === '--instructions') o.instructions = true;
    else o.stacks.push(argv[i]);
  }
  if (!(o.repeats >= 1) || !(o.core >= 0)) throw new Error('usage: node bench/speed.js [--repeats N] [--core C] [--no-page] [--instructions] [STACK...]');
  if (o.stacks.length === 0) o.stacks = STACKS;
  return o;
}

const opts = options(process.argv.slice(2));

// The page's chromium, and every process it starts, on the same core: a
// wrapper that puppeteer starts in its place.
const wrapperDir = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-speed-'));
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const wrapper = path.join(wrapperDir, 'chromium');
fs.writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${opts.core} ${CHROMIUM} "$@"\n`, { mode: 0o755 });
process.env.CHROMIUM = wrapper;
// Loaded only for the page, whose tests' packages tools/web.sh installs.
const t = opts.page ? require('../tests/web/support') : null;

function answersOf(stack) {
  return execFileSync(path.join(ROOT, 'build', 'bench', 'stack_answers'), [stack], { encoding: 'utf8' });
}

// Seconds of one whole session of echolab-render, process start included.
function native(program, answersFile) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-speed-'));
  const start = process.hrtime.bigint();
  execFileSync('taskset', ['-c', String(opts.core), program, '-o', dir, answersFile], { stdio: 'ignore' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  fs.rmSync(dir, { recursive: true, force: true });
  return seconds;
}

// Instructions of one whole session of echolab-render, as callgrind counts
// them.
function instructions(program, answersFile) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-speed-'));
  const result = spawnSync('valgrind', ['--tool=callgrind', '--callgrind-out-file=/dev/null', program, '-o', dir,
    answersFile], { encoding: 'utf8' });
  fs.rmSync(dir, { recursive: true, force: true });
  const m = /Collected : (\d+)/.exec(result.stderr || '');
  if (!m) throw new Error(`callgrind gave no count for ${program}: ${result.stderr}`);
  return Number(m[1]);
}

// Seconds of one whole session in the page: the answers pasted at once,
// every key wait answered from inside the page as soon as it begins (on the
// page's own event, as a timer loop would add its 4 ms minimum delay to
// each), wall time from the paste to the end.
async function browser(page, answers) {
  await page.evaluate(() => window.echolab.restart());
  await t.settled(page);
  return page.evaluate((text) => new Promise((resolve) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const listener = (e) => {
      // The wait begins as the event is told; the key goes once it has.
      if (e.detail.what === 'wait' && e.detail.kind === 'key') {
        queueMicrotask(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' })));
      } else if (e.detail.what === 'ended') {
        window.removeEventListener('echolab', listener);
        resolve((performance.now() - start) / 1000);
      }
    };
    window.addEventListener('echolab', listener);
    const start = performance.now();
    document.querySelector('.xterm-helper-textarea').dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }), answers);
}

// Processor time in clock ticks of a process and all its descendants,
// from /proc.
function ticksOfTree(root) {
  const stats = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const fields = fs.readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ');
      stats.push({ pid: Number(name), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of stats) {
      if (!tree.has(p.pid) && tree.has(p.ppid)) {
        tree.add(p.pid);
        grew = true;
      }
    }
  }
  return stats.filter((p) => tree.has(p.pid)).reduce((sum, p) => sum + p.ticks, 0);
}

// Headless chromium builds pages of its own after launch (its address
// bar's popup) for a second or more of processor time, on the one core
// the page's sessions are to be timed on: the rounds start once the
// browser has been idle for half a second (the page's own cursor blink
// aside), or after 30 s.
async function browserQuiet(pid) {
  const until = Date.now() + 30000;
  let before = ticksOfTree(pid);
  while (Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = ticksOfTree(pid);
    if (now - before <= 2) return;
    before = now;
  }
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (seconds) => (seconds >= 0.1 ? `${(seconds * 1000).toFixed(0)}` : `${(seconds * 1000).toFixed(1)}`);

async function main() {
  for (const [, program] of NATIVE) {
    if (!fs.existsSync(program)) throw new Error(`${program} is missing: build its preset first`);
  }
  const load = os.loadavg()[0];
  const session = opts.page ? await t.openPage({ pace: 'instant' }) : null;
  if (session) await browserQuiet(session.page.browser().process().pid);
  const rows = [];
  try {
    for (const stack of opts.stacks) {
      const answers = answersOf(stack);
      const answersFile = path.join(wrapperDir, `${stack}.txt`);
      fs.writeFileSync(answersFile, answers);
      const times = { hardware: [], software: [], page: [] };
      // One round first that is not counted: the files read for the first
      // time, and the page's code not yet compiled by the browser for this
      // stack's paths (and, at the first stack, the browser's own start-up
      // work, which goes on for some seconds on the same core).
      for (let i = -1; i < opts.repeats; ++i) {
        for (const [name, program] of NATIVE) {
          const seconds = native(program, answersFile);
          if (i >= 0) times[name].push(seconds);
        }
        if (session) {
          const seconds = await browser(session.page, answers);
          if (i >= 0) times.page.push(seconds);
        }
      }
      if (opts.instructions) {
        for (const [name, program] of NATIVE) times[`${name} Ir`] = instructions(program, answersFile);
      }
      rows.push([stack, times]);
    }
  } finally {
    if (session) await session.close();
    fs.rmSync(wrapperDir, { recursive: true, force: true });
  }
  const editions = opts.page ? ['hardware', 'software', 'page'] : ['hardware', 'software'];
  console.log(`Whole sessions, median [fastest] of ${opts.repeats} alternating runs in ms, core ${opts.core}; ` +
    `${os.cpus()[0].model}, load ${load.toFixed(1)} to ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);
  console.log('');
  const ratios = editions.slice(1).map((e) => `${e} ÷ hardware`);
  const counted = opts.instructions ? ['hardware instructions', 'software instructions', 'ratio of instructions'] : [];
  const heads = [...editions, ...ratios, ...counted];
  console.log(`| stack | ${heads.join(' | ')} |`);
  console.log(`|---|${heads.map(() => '---:').join('|')}|`);
  const millions = (n) => `${(n / 1e6).toFixed(1)}M`;
  for (const [stack, times] of rows) {
    const cells = editions.map((e) => `${ms(median(times[e]))} [${ms(Math.min(...times[e]))}]`);
    const hardware = median(times.hardware);
    const r = editions.slice(1).map((e) => `${(median(times[e]) / hardware).toFixed(2)}×`);
    if (opts.instructions) {
      const h = times['hardware Ir'], w = times['software Ir'];
      r.push(millions(h), millions(w), `${(w / h).toFixed(2)}×`);
    }
    console.log(`| ${stack} | ${cells.join(' | ')} | ${r.join(' | ')} |`);
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
