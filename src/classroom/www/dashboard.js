// The instructor's dashboard: the class as a live table (server-sent
// events), alerts for students who gave up, approvals of a second join
// under a taken number, and one student's transcript and charts.
'use strict';
(function () {
  const STATES = {
    joined: 'вошёл', typing: 'вводит данные', watching: 'смотрит графики', report: 'читает отчёт',
    gave_up: 'сдался', finished: 'закончил',
  };
  const $ = (id) => document.getElementById(id);
  const el = (tag, props = {}, ...children) => {
    const e = Object.assign(document.createElement(tag), props);
    for (const c of children) e.append(c);
    return e;
  };
  const mark = (v) => (v === null || v === undefined ? el('span', { textContent: '–' })
    : el('span', { className: v ? 'yes' : 'no', textContent: v ? '✓' : '✗' }));

  let snapshot = null;
  let updates = 0;
  let selected = null;
  const dismissed = new Set();

  async function post(path, body) {
    const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return r.status;
  }

  function render(data) {
    snapshot = data;
    updates += 1;
    const body = $('class').tBodies[0];
    body.replaceChildren(...data.students.map((s) => {
      const row = el('tr', { className: `${s.state}${s.number === selected ? ' selected' : ''}` },
        el('td', { textContent: s.number }), el('td', { textContent: s.name }),
        el('td', { textContent: STATES[s.state] || s.state }), el('td', { textContent: s.cycles }),
        el('td', { textContent: s.mistakes }), el('td', {}, mark(s.stack_as_assigned)),
        el('td', {}, ...s.readings.map(mark)));
      row.dataset.number = s.number;
      row.dataset.state = s.state;
      row.addEventListener('click', () => show(s.number));
      return row;
    }));
    $('empty').hidden = data.students.length > 0;
    $('alerts').replaceChildren(...data.students.filter((s) => s.state === 'gave_up' && !dismissed.has(s.number)).map((s) => {
      const button = el('button', { textContent: 'Понятно' });
      button.addEventListener('click', () => {
        dismissed.add(s.number);
        render(snapshot);
      });
      const alert = el('div', {}, el('span', { textContent: `Студент ${s.number} просит помощи` }), button);
      alert.dataset.number = s.number;
      return alert;
    }));
    $('joins').replaceChildren(...data.joins.map((j) => {
      const yes = el('button', { textContent: 'Пустить' });
      const no = el('button', { textContent: 'Отказать' });
      yes.addEventListener('click', () => post(`/teacher/joins/${j.id}`, { approve: true }));
      no.addEventListener('click', () => post(`/teacher/joins/${j.id}`, { approve: false }));
      const box = el('div', {}, el('span', { textContent: `Ещё один вход под номером ${j.number}: «${j.name}»` }), yes, no);
      box.dataset.request = j.id;
      return box;
    }));
    // A student who has given up is no longer helped once they go on.
    for (const s of data.students) if (s.state !== 'gave_up') dismissed.delete(s.number);
  }

  async function show(number) {
    selected = number;
    if (snapshot) render(snapshot);
    const r = await fetch(`/teacher/students/${number}`);
    if (r.status !== 200) return;
    const d = await r.json();
    const parts = [el('h2', { textContent: `Студент ${d.summary.number}: ${d.summary.name}` })];
    d.runs.forEach((run, i) => {
      parts.push(el('h3', { textContent: `Запуск ${i + 1}${run.gave_up ? ' (сдался)' : ''}` }));
      parts.push(el('pre', { textContent: run.transcript.replace(/\f/g, '\n') }));
      run.cycles.forEach((c, k) => {
        const rows = c.stack.map((b, j) => el('tr', {}, el('td', { textContent: j + 1 }), ...b.map((v) => el('td', { textContent: v }))));
        const read = run.readings.filter((x) => x.cycle === k + 1).pop();
        const key = c.readings_key.map((e, j) => {
          const given = read && read.rows[j];
          return el('tr', {}, el('td', { textContent: j + 1 }), el('td', { textContent: e[0].toFixed(2) }),
            el('td', { textContent: e[1].toFixed(2) }), el('td', { textContent: given ? `${given[0]} / ${given[1]}` : '–' }));
        });
        const paths = el('img', { alt: `Цикл ${k + 1}: путь — время`, src: `data:image/png;base64,${c.paths_png}` });
        const echoes = el('img', { alt: `Цикл ${k + 1}: эхо-сигналы`, src: `data:image/png;base64,${c.echoes_png}` });
        paths.dataset.chart = 'paths';
        echoes.dataset.chart = 'echoes';
        parts.push(el('div', { className: 'cycle' },
          el('h4', {}, `Цикл ${k + 1}: стек `, mark(c.as_assigned)),
          el('table', {}, el('tr', {}, ...['№', 'мм', 'R', 'м/с', 'q'].map((h) => el('th', { textContent: h }))), ...rows),
          el('div', {}, paths, echoes),
          el('table', {}, el('tr', {}, ...['эхо', 't (ключ)', 'A (ключ)', 'прочитано t / A'].map((h) => el('th', { textContent: h }))), ...key)));
      });
    });
    const detail = $('detail');
    detail.replaceChildren(...parts);
    detail.dataset.number = number;
    detail.hidden = false;
  }

  function connect() {
    const events = new EventSource('/teacher/events');
    events.onmessage = (e) => {
      $('link').textContent = 'на связи';
      $('link').className = '';
      render(JSON.parse(e.data));
    };
    events.onerror = () => {
      $('link').textContent = 'нет связи с сервером, переподключение…';
      $('link').className = 'off';
    };
  }

  async function start() {
    const key = /(?:^|[#&])key=([A-Za-z0-9_-]+)/.exec(location.hash);
    if (key) {
      // The key leaves the address bar once it has made the session.
      const status = await post('/teacher/login', { key: key[1] });
      history.replaceState(null, '', location.pathname);
      if (status !== 200) {
        $('link').textContent = 'ключ не подошёл: откройте адрес преподавателя, который напечатал сервер';
        $('link').className = 'off';
        return;
      }
    }
    connect();
  }

  window.dashboard = Object.freeze({
    snapshot: () => snapshot,
    updates: () => updates,
    show,
  });
  start();
})();
