// The classroom's part of the students' page, put into the browser edition
// by echolab-classroom: joining under the class list's number, the task,
// the form for the readings of each echo chart, and the report of every
// answer and screen to the server. Events wait in a queue (kept in the
// browser's storage) until the server acknowledges them, so a dropped
// network or a restarted server loses nothing; the server ignores what it
// has already stored.
'use strict';
(function () {
  const STORE = 'echolab-classroom';
  const BATCH = 100;
  const el = (tag, props = {}, ...children) => {
    const e = Object.assign(document.createElement(tag), props);
    for (const c of children) e.append(c);
    return e;
  };

  const style = el('style', {
    textContent: `
#classroom { position: fixed; top: 0; right: 0; bottom: 0; width: 250px; overflow: auto;
  background: #111; color: #ccc; border-left: 1px solid #333; padding: 8px; box-sizing: border-box;
  font: 14px "DejaVu Sans", system-ui, sans-serif; }
body.classroom #screen, body.classroom #bar { margin-right: 250px; }
#classroom h2 { font-size: 15px; margin: 4px 0 8px; color: #fff; }
#classroom table { border-collapse: collapse; width: 100%; font-size: 13px; }
#classroom td, #classroom th { border: 1px solid #333; padding: 2px 3px; text-align: right; }
#classroom input { width: 5em; font: inherit; background: #222; color: #fff; border: 1px solid #555; }
#classroom .note { color: #ff5; margin: 6px 0; }
#classroom .link { color: #8c8; font-size: 12px; }
#classroom .link.off { color: #f88; }
#classroom-join { position: fixed; inset: 0; background: rgba(0,0,0,.85); display: flex;
  align-items: center; justify-content: center; z-index: 10; }
#classroom-join form { background: #181818; border: 1px solid #444; padding: 18px; color: #ddd;
  font: 16px "DejaVu Sans", system-ui, sans-serif; display: grid; gap: 10px; min-width: 280px; }
#classroom-join input { font: inherit; padding: 4px; background: #222; color: #fff; border: 1px solid #555; }
#classroom-join button, #classroom button { font: inherit; color: #fff; background: #335; border: 1px solid #66a;
  border-radius: 3px; padding: 4px 10px; }
`,
  });
  document.head.append(style);

  // -- what the server knows of this page --------------------------------

  let me = null;          // {number, name, token, task, tolerance}
  let queue = [];         // events not yet acknowledged
  let acked = 0;
  let online = true;
  let lastError = null;
  let run = null;         // {id, seq, closes, state}
  let sending = false;
  let joining = null;

  function save() {
    try {
      sessionStorage.setItem(STORE, JSON.stringify({ me: me && { number: me.number, name: me.name, token: me.token }, queue }));
    } catch (e) { /* private mode: the queue stays in memory */ }
  }
  function restore() {
    try {
      return JSON.parse(sessionStorage.getItem(STORE) || 'null');
    } catch (e) {
      return null;
    }
  }

  async function call(method, path, body, token) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    const response = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), cache: 'no-store' });
    let data = null;
    try {
      data = await response.json();
    } catch (e) { /* no JSON */ }
    return { status: response.status, data: data || {} };
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Sends the queue's head until it is empty; waits and tries again while
  // the network or the server is away.
  async function pump() {
    if (sending || !me) return;
    sending = true;
    let pause = 200;
    try {
      while (queue.length > 0 && me) {
        const batch = queue.slice(0, BATCH);
        let answer = null;
        try {
          answer = await call('POST', `/api/students/${me.number}/events`, { events: batch }, me.token);
        } catch (e) {
          answer = null;
        }
        if (answer && answer.status === 200) {
          queue.splice(0, batch.length);
          acked += batch.length;
          online = true;
          lastError = null;
          pause = 200;
          save();
          continue;
        }
        if (answer && (answer.status === 401 || answer.status === 403)) {
          lastError = answer.data.error || `HTTP ${answer.status}`;
          showNote(`Связь с сервером закрыта: ${lastError}`);
          break;
        }
        if (answer && answer.status === 400) {
          // A page's own mistake; the server changed nothing. Keeping the
          // batch would stop every later event.
          lastError = answer.data.error;
          console.error('echolab-classroom: the server refused events:', lastError);
          queue.splice(0, batch.length);
          save();
          continue;
        }
        online = false;
        lastError = answer ? `HTTP ${answer.status}` : 'нет связи';
        showLink();
        await sleep(pause);
        pause = Math.min(2000, pause * 2);
      }
    } finally {
      sending = false;
      showLink();
    }
  }
  setInterval(pump, 1000);
  window.addEventListener('online', pump);

  function send(kind, fields) {
    sendAll(kind, [fields]);
  }
  // Stored once for all of them: a pasted stack is thousands of lines, and
  // the queue is stored whole.
  function sendAll(kind, list) {
    if (!me || !run || list.length === 0) return;
    for (const fields of list) queue.push({ run: run.id, seq: run.seq++, kind, ...fields });
    save();
    pump();
  }

  function setState(state, extra = {}) {
    if (!run || (run.state === state && state !== 'ended')) return;
    run.state = state;
    send('state', { state, ...extra });
  }

  function newRunId() {
    const bytes = new Uint8Array(12);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // -- the program's events (web_page.js) ---------------------------------

  window.addEventListener('echolab', (e) => {
    const d = e.detail;
    if (d.what === 'start') {
      run = { id: newRunId(), seq: 0, closes: 0, state: null };
      hideReadings();
      return;
    }
    if (!run) return;
    if (d.what === 'lines') sendAll('line', d.texts.map((text) => ({ text: text.slice(0, 2000) })));
    else if (d.what === 'graphics') {
      if (d.open) setState('watching');
      else {
        run.closes += 1;
        showReadings(run.id, run.closes);
      }
    } else if (d.what === 'wait') {
      if (!d.graphics) setState(d.kind === 'line' ? 'typing' : 'report');
    } else if (d.what === 'ended') setState('ended', { status: d.status });
  });

  // -- the panel: task, readings, link -----------------------------------

  const panel = el('aside', { id: 'classroom', hidden: true, ariaLabel: 'Занятие' });
  panel.dataset.ownKeys = '';
  const title = el('h2');
  const task = el('div');
  const readings = el('div');
  const note = el('div', { className: 'note', role: 'status' });
  const link = el('div', { className: 'link' });
  panel.append(title, task, readings, note, link);
  document.body.append(panel);

  function showNote(text) {
    note.textContent = text;
  }
  function showLink() {
    link.textContent = online ? (queue.length ? `отправляется: ${queue.length}` : 'связь есть, всё отправлено')
      : `нет связи с сервером, ждут отправки: ${queue.length}`;
    link.className = online ? 'link' : 'link off';
  }

  // The answers file's lines: intensity, count, then distance, reflection,
  // speed and attenuation of each barrier.
  function showTask(t) {
    const a = t.answers;
    const count = Number(a[1]);
    const rows = [];
    for (let i = 0; i < count; ++i) {
      rows.push(el('tr', {}, el('td', { textContent: i + 1 }),
        ...a.slice(2 + 4 * i, 6 + 4 * i).map((v) => el('td', { textContent: v }))));
    }
    task.replaceChildren(
      el('p', { textContent: `Учет интенсивности: ${a[0]}. Преград: ${count}.` }),
      el('table', {}, el('tr', {}, ...['№', 'мм', 'R', 'м/с', 'q'].map((h) => el('th', { textContent: h }))), ...rows));
  }

  function hideReadings() {
    readings.replaceChildren();
  }

  // After each echo chart: the times (in the chart's axis units) and
  // amplitudes the student read off it.
  function showReadings(runId, cycle) {
    const inputs = [];
    const body = [];
    for (let i = 0; i < 5; ++i) {
      const t = el('input', { inputMode: 'decimal', ariaLabel: `Эхо ${i + 1}: время` });
      const a = el('input', { inputMode: 'decimal', ariaLabel: `Эхо ${i + 1}: амплитуда` });
      inputs.push([t, a]);
      body.push(el('tr', {}, el('td', { textContent: i + 1 }), el('td', {}, t), el('td', {}, a)));
    }
    const button = el('button', { type: 'submit', textContent: 'Отправить отсчёты' });
    const form = el('form', {},
      el('p', { textContent: `Цикл ${cycle}: отсчёты с графика эхо-сигналов (время по оси t, амплитуда 0–100).` }),
      el('table', {}, el('tr', {}, ...['эхо', 't', 'A'].map((h) => el('th', { textContent: h }))), ...body),
      button);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const number = (s) => Number(s.trim().replace(',', '.'));
      const rows = inputs.map(([t, a]) => {
        if (!t.value.trim() && !a.value.trim()) return null;
        const row = [number(t.value), number(a.value)];
        return row.every(Number.isFinite) ? row : null;
      });
      if (!run || run.id !== runId) return;
      send('readings', { cycle, rows });
      showNote(`Отсчёты цикла ${cycle} отправлены.`);
    });
    readings.replaceChildren(form);
  }

  // -- joining -------------------------------------------------------------

  const overlay = el('div', { id: 'classroom-join' });
  overlay.dataset.ownKeys = '';
  const numberInput = el('input', { inputMode: 'numeric', required: true, ariaLabel: 'Номер в списке класса' });
  const nameInput = el('input', { required: true, maxLength: 60, ariaLabel: 'Фамилия и имя' });
  const joinNote = el('div', { className: 'note', role: 'status' });
  const joinForm = el('form', {},
    el('strong', { textContent: 'Занятие по эхолокации' }),
    el('label', {}, 'Номер в списке класса ', numberInput),
    el('label', {}, 'Фамилия и имя ', nameInput),
    el('button', { type: 'submit', textContent: 'Войти' }), joinNote);
  overlay.append(joinForm);
  joinForm.addEventListener('submit', (e) => {
    e.preventDefault();
    join(Number(numberInput.value), nameInput.value).catch(() => {});
  });

  function joined(data, token) {
    me = { number: data.number, name: data.name, token, task: data.task, tolerance: data.tolerance };
    joining = null;
    save();
    overlay.remove();
    document.body.classList.add('classroom');
    panel.hidden = false;
    title.textContent = `Студент ${data.number}: ${data.name}`;
    showTask(data.task);
    showLink();
    window.dispatchEvent(new Event('resize'));
    window.echolab.restart();
    pump();
  }

  // Waits for the instructor to let a second page join under a number.
  async function awaitApproval(number, token) {
    for (;;) {
      await sleep(1000);
      let answer;
      try {
        answer = await call('GET', `/api/students/${number}`, undefined, token);
      } catch (e) {
        continue;
      }
      if (answer.status === 200) return answer.data;
      if (answer.status !== 202) throw new Error(answer.data.error || `HTTP ${answer.status}`);
    }
  }

  async function join(number, name) {
    if (me) throw new Error('already joined');
    joinNote.textContent = '';
    const answer = await call('POST', '/api/join', { number, name });
    if (answer.status === 200) {
      joined(answer.data, answer.data.token);
      return { number: me.number, name: me.name };
    }
    if (answer.status === 202) {
      joinNote.textContent = 'Этот номер уже занят. Ждём, когда преподаватель подтвердит вход.';
      joining = 'pending';
      try {
        const data = await awaitApproval(number, answer.data.token);
        joined(data, answer.data.token);
        return { number: me.number, name: me.name };
      } catch (e) {
        joining = null;
        joinNote.textContent = `Вход не подтверждён: ${e.message}`;
        throw e;
      }
    }
    const message = answer.data.error || `HTTP ${answer.status}`;
    joinNote.textContent = message;
    throw new Error(message);
  }

  // The page's own window.echolab is frozen: a copy with one more member.
  const classroom = Object.freeze({
    join,
    // What the page has sent: pending events, acknowledged ones, the link.
    status: () => ({
      joined: !!me,
      pending: joining === 'pending',
      number: me ? me.number : null,
      name: me ? me.name : null,
      queued: queue.length,
      acked,
      online,
      lastError,
      run: run ? run.id : null,
    }),
  });
  window.echolab = Object.freeze({ ...window.echolab, classroom });

  // A page opened again goes on under the same number, with what it had
  // not yet sent.
  const kept = restore();
  if (kept && kept.me) {
    queue = kept.queue || [];
    call('GET', `/api/students/${kept.me.number}`, undefined, kept.me.token).then((answer) => {
      if (answer.status === 200) joined(answer.data, kept.me.token);
      else {
        queue = [];
        save();
        document.body.append(overlay);
      }
    }, () => document.body.append(overlay));
  } else {
    document.body.append(overlay);
    numberInput.focus();
  }
})();
