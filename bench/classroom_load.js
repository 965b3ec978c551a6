// Load on echolab-classroom: 200 simulated students on loopback, each
// typing their task's answers at typing speed (five keys a second, one
// event a line, as the page sends them) over a kept-alive connection, with
// a dashboard watching the live table, for 60 seconds. Prints the
// latency of the acknowledgements (p50, p95, p99, max) and the errors.
//   node bench/classroom_load.js [--students N] [--seconds S]
// The server is build/echolab-classroom (or ECHOLAB_CLASSROOM), the class
// set is made with build/echolab-render (or ECHOLAB_RENDER).
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const SERVER = process.env.ECHOLAB_CLASSROOM || path.join(ROOT, 'build', 'echolab-classroom');
const RENDER = process.env.ECHOLAB_RENDER || path.join(ROOT, 'build', 'echolab-render');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const STUDENTS = option('--students', 200);
const SECONDS = option('--seconds', 60);
const KEYS_PER_SECOND = 5;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function request(agent, port, method, where, token, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const headers = {};
    if (token) headers.Authorization = `Bearer ${token}`;
    if (data) Object.assign(headers, { 'Content-Type': 'application/json', 'Content-Length': data.length });
    const r = http.request({ host: '127.0.0.1', port, method, path: where, headers, agent }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    r.on('error', reject);
    if (data) r.write(data);
    r.end();
  });
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-classroom-load-'));
  const made = spawnSync(RENDER, ['--class', String(STUDENTS), '--level', '2', '-o', path.join(work, 'set')]);
  if (made.status !== 0) throw new Error(String(made.stderr));
  const page = path.join(work, 'page.html');
  fs.writeFileSync(page, '<!DOCTYPE html><html><body></body></html>');
  const server = spawn(SERVER, ['--class', path.join(work, 'set'), '--listen', '127.0.0.1:0', '--page', page,
    '--data', path.join(work, 'class.db')], { stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = await new Promise((resolve) => {
    let text = '';
    server.stdout.on('data', (d) => {
      text += d;
      if (text.split('\n').length > 2) resolve(text.split('\n'));
    });
  });
  const port = Number(/:(\d+)\//.exec(lines[0])[1]);
  const key = lines[1].split('#key=')[1];

  // The dashboard, reading the live table all along.
  let updates = 0;
  const dashboard = http.get({ host: '127.0.0.1', port, path: '/teacher/events', headers: { Authorization: `Bearer ${key}` } },
    (res) => res.on('data', (d) => { updates += String(d).split('\n\n').length - 1; }));

  const latencies = [];
  let errors = 0;
  let events = 0;
  const end = Date.now() + SECONDS * 1000;
  const student = async (number) => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const joined = await request(agent, port, 'POST', '/api/join', null, { number, name: `Студент ${number}` });
    if (joined.status !== 200) throw new Error(`join ${number}: ${joined.status} ${joined.text}`);
    const { token } = JSON.parse(joined.text);
    const answers = fs.readFileSync(path.join(work, 'set', 'tasks', `${String(number).padStart(STUDENTS >= 100 ? 3 : 2, '0')}.txt`), 'utf8')
      .split('\n').slice(0, -1);
    // The students do not start in step.
    await sleep(Math.random() * 1000);
    for (let run = 0; Date.now() < end; ++run) {
      for (let seq = 0; seq < answers.length && Date.now() < end; ++seq) {
        await sleep(((answers[seq].length + 1) * 1000) / KEYS_PER_SECOND);
        const started = process.hrtime.bigint();
        try {
          const r = await request(agent, port, 'POST', `/api/students/${number}/events`, token,
            { events: [{ run: `r${run}`, seq, kind: 'line', text: answers[seq] }] });
          if (r.status !== 200) ++errors;
        } catch (e) {
          ++errors;
        }
        latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
        ++events;
      }
    }
    agent.destroy();
  };
  await Promise.all(Array.from({ length: STUDENTS }, (_, i) => student(i + 1)));
  dashboard.destroy();
  server.kill('SIGTERM');
  await new Promise((resolve) => server.on('exit', resolve));
  fs.rmSync(work, { recursive: true, force: true });

  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))].toFixed(1);
  console.log(`${STUDENTS} students, ${SECONDS} s, ${events} events (${(events / SECONDS).toFixed(0)} a second), ` +
    `${errors} errors, ${updates} dashboard updates`);
  console.log(`latency ms: p50 ${at(0.5)}, p95 ${at(0.95)}, p99 ${at(0.99)}, max ${latencies[latencies.length - 1].toFixed(1)}`);
  if (errors > 0) process.exitCode = 1;
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
