// The explorer ("Исследование"): a second mode of the page beside the
// classic program. A stack editor, both charts of the stack at once, the
// full echo table, following an echo, a crosshair and a ruler, a pinned run
// to compare with, and the run played back. The model is echolab itself in
// a web worker (explore_worker.js); everything below only shows what it
// computed. One plain state object feeds every view, and every change goes
// through update(), which asks the model again when the stack changed.
'use strict';
(function () {
  const WIDTH = 640;
  const HEIGHT = 480;
  // The playback's pace: the visible part of a run in 6 s, as echolab's
  // normal pace.
  const PLAY_SECONDS = 6;
  const LANG_KEY = 'echolab.explorer.lang';
  const MAX_BARRIERS = 849;
  // The page with the classic program (echolab.html), or the explorer alone
  // (echolab-explorer.html, beside the native program).
  const CLASSIC = Boolean(document.getElementById('screen'));

  // -- texts ---------------------------------------------------------------

  const TEXTS = {
    ru: {
      title: 'Исследование',
      classic: 'Классическая программа',
      toExplore: 'Исследование',
      language: 'Язык',
      rules: 'Правила',
      classicRules: 'классические',
      physicalRules: 'физические',
      stack: 'Преграды',
      intensity: 'Учёт интенсивности в графиках (1)',
      number: '№',
      distance: 'Расстояние, мм',
      koef: 'Коэфф. отражения',
      speed: 'Скорость звука перед преградой, м/с',
      attenuation: 'Затухание перед преградой, раз/см',
      actions: 'Действия',
      up: 'Выше',
      down: 'Ниже',
      remove: 'Удалить',
      add: 'Добавить преграду',
      previousRows: '◀ Предыдущие',
      nextRows: 'Следующие ▶',
      rowsShown: (a, b, n) => `преграды ${a}–${b} из ${n}`,
      rowLabel: (n, what) => `Преграда ${n}: ${what}`,
      slider: (what) => `${what}, ползунок`,
      presets: 'Пример',
      presetPick: '— выберите —',
      presetOne: 'Одна преграда, 100 мм',
      presetTwo: 'Две преграды, 60 и 150 мм',
      task: 'Задача №',
      level: 'Уровень',
      levelNone: 'как --task',
      loadTask: 'Загрузить задачу',
      open: 'Открыть файл ответов',
      save: 'Сохранить файл ответов',
      link: 'Ссылка на этот набор',
      linkCopied: 'Ссылка в адресной строке и в буфере обмена',
      dropHint: 'Файл ответов можно перетащить сюда.',
      pathsChart: 'График путь — время',
      echoChart: 'График эхо',
      pathsAlt: 'Путь импульсов: расстояние (вправо) и время (вниз)',
      echoAlt: 'Эхо: интенсивность и время прихода',
      running: 'Расчёт…',
      progress: 'Ход расчёта',
      idle: 'Готово',
      echoes: 'Эхо',
      echoTable: 'Все эхо этого набора',
      time: 'Время (как в отчёте)',
      us: 'Время, мкс',
      amplitude: 'Интенсивность',
      db: 'дБ к 100',
      path: 'Путь',
      noEcho: 'Ни одно эхо не записано.',
      follow: 'Следить',
      followed: (n) => `Эхо ${n}`,
      factors: 'Интенсивность как произведение множителей',
      startAmplitude: 'интенсивность импульса датчика',
      share: (i, reflected) => (reflected ? `доля R преграды ${i}` : `доля 1 − R преграды ${i}`),
      fade: (q, s, us) => `затухание e^(−${q}·0.005·${s}), ${s} шагов = ${us} мкс`,
      equals: 'Произведение, как его считает программа',
      exact: 'совпадает с записанной интенсивностью',
      inexact: 'не удалось проследить точно',
      leadsTo: (list) => `Этот след ведёт к эхо: ${list}`,
      leadsNowhere: 'Этот след не ведёт ни к одному эхо',
      axis: 'по осям графика',
      physical: 'в физических единицах',
      unitsNote: '1 единица времени расчёта = 56,25 мкс (шаг = 0,28125 мкс); ось t графика путь — время × 10 = мкс; время отчёта × 187,2 = мкс',
      ruler: 'Линейка',
      rulerHint: 'Линейка: щёлкните две точки на графике путь — время (или клавиши R, затем стрелки и Enter).',
      rulerResult: (dx, dt, v) => `Δx = ${dx} мм, Δt = ${dt} мкс, скорость = ${v} м/с`,
      clearRuler: 'Убрать линейку',
      pin: 'Закрепить этот расчёт',
      unpin: 'Открепить',
      pinned: 'Закреплённый расчёт показан призраком на графике эхо',
      differences: 'Сравнение с закреплённым расчётом',
      pinnedCol: 'закреплённый',
      nowCol: 'сейчас',
      delta: 'разница',
      play: 'Пуск',
      pause: 'Пауза',
      step: 'Шаг',
      replay: 'Сначала',
      timeSlider: 'Шаг времени',
      stepOf: (s, n, us) => `шаг ${s} из ${n} (${us} мкс)`,
      saveChart: (name) => `Сохранить «${name}» в PNG`,
      notANumber: 'Это не число. Повторите ввод.',
      gaveUp: 'Диалог не принял эти ответы (слишком много ошибок).',
      inputEnded: 'Ответы кончаются раньше, чем набор преград.',
    },
    en: {
      title: 'Explore',
      classic: 'Classic program',
      toExplore: 'Explore',
      language: 'Language',
      rules: 'Rules',
      classicRules: 'classic',
      physicalRules: 'physical',
      stack: 'Barriers',
      intensity: 'Dot density follows intensity (1)',
      number: 'No.',
      distance: 'Distance, mm',
      koef: 'Reflection coefficient',
      speed: 'Sound speed in front, m/s',
      attenuation: 'Attenuation in front, per cm',
      actions: 'Actions',
      up: 'Up',
      down: 'Down',
      remove: 'Remove',
      add: 'Add a barrier',
      previousRows: '◀ Previous',
      nextRows: 'Next ▶',
      rowsShown: (a, b, n) => `barriers ${a}–${b} of ${n}`,
      rowLabel: (n, what) => `Barrier ${n}: ${what}`,
      slider: (what) => `${what}, slider`,
      presets: 'Example',
      presetPick: '— choose —',
      presetOne: 'One barrier, 100 mm',
      presetTwo: 'Two barriers, 60 and 150 mm',
      task: 'Task no.',
      level: 'Level',
      levelNone: 'as --task',
      loadTask: 'Load the task',
      open: 'Open an answers file',
      save: 'Save as answers file',
      link: 'Link to this stack',
      linkCopied: 'The link is in the address bar and on the clipboard',
      dropHint: 'An answers file can be dropped here.',
      pathsChart: 'Path–time chart',
      echoChart: 'Echo chart',
      pathsAlt: 'Pulse paths: distance (right) against time (down)',
      echoAlt: 'Echoes: amplitude against arrival time',
      running: 'Running…',
      progress: 'Progress of the run',
      idle: 'Done',
      echoes: 'Echoes',
      echoTable: 'Every echo of this stack',
      time: 'Time (as the report prints it)',
      us: 'Time, µs',
      amplitude: 'Amplitude',
      db: 'dB re 100',
      path: 'Path',
      noEcho: 'No echo was recorded.',
      follow: 'Follow',
      followed: (n) => `Echo ${n}`,
      factors: 'The amplitude as a product of factors',
      startAmplitude: 'the transducer pulse\'s amplitude',
      share: (i, reflected) => (reflected ? `share R of barrier ${i}` : `share 1 − R of barrier ${i}`),
      fade: (q, s, us) => `attenuation e^(−${q}·0.005·${s}), ${s} steps = ${us} µs`,
      equals: 'The product as the program forms it',
      exact: 'equals the recorded amplitude',
      inexact: 'could not be followed exactly',
      leadsTo: (list) => `This track leads to echo ${list}`,
      leadsNowhere: 'This track leads to no echo',
      axis: 'chart axes',
      physical: 'physical units',
      unitsNote: '1 time unit of the run = 56.25 µs (a step = 0.28125 µs); path–time t axis × 10 = µs; report time × 187.2 = µs',
      ruler: 'Ruler',
      rulerHint: 'Ruler: click two points on the path–time chart (or press R, then arrows and Enter).',
      rulerResult: (dx, dt, v) => `Δx = ${dx} mm, Δt = ${dt} µs, speed = ${v} m/s`,
      clearRuler: 'Clear the ruler',
      pin: 'Pin this run',
      unpin: 'Unpin',
      pinned: 'The pinned run is shown as a ghost on the echo chart',
      differences: 'Compared with the pinned run',
      pinnedCol: 'pinned',
      nowCol: 'now',
      delta: 'difference',
      play: 'Play',
      pause: 'Pause',
      step: 'Step',
      replay: 'Replay',
      timeSlider: 'Time step',
      stepOf: (s, n, us) => `step ${s} of ${n} (${us} µs)`,
      saveChart: (name) => `Save “${name}” as PNG`,
      notANumber: 'Это не число. Повторите ввод. (not a number)',
      gaveUp: 'The dialogue refused these answers (too many mistakes).',
      inputEnded: 'The answers end before the stack is complete.',
    },
  };

  // The dialogue's ranges and its own messages, which the explorer keeps in
  // Russian as the program prints them.
  const FIELDS = [
    { key: 'mm', text: 'distance', min: 1, max: 300, step: 1 },
    { key: 'koef', text: 'koef', min: 0, max: 1, step: 0.01 },
    { key: 'speed', text: 'speed', min: 1200, max: 1900, step: 10 },
    { key: 'q', text: 'attenuation', min: 0, max: 1, step: 0.01 },
  ];
  function refusal(key, value, last) {
    if (!Number.isFinite(value)) return 'Это не число. Повторите ввод.';
    switch (key) {
      case 'mm':
        if (!(value <= 300)) return 'Мы так не договаpивались! Я пpосил не более 300!';
        if (last && value === 0) return 'Последняя преграда не может стоять у датчика!';
        return null;
      case 'koef':
        if (value < 0) return 'Коэфф. отp. < 0 быть не можетю! Знать надо!';
        if (value > 1) return 'Мы так не договаpивались! Я пpосил не более 1!';
        return null;
      case 'speed':
        return value > 1900 || value < 1200 ? 'Мы так не договаpивались! Я пpосил 1200 < v < 1 900!' : null;
      case 'q':
        return value > 1 || value < 0 ? ' Коеф. затухания не может быть больше 1, pовно, как и меньше нуля!'.trim() : null;
    }
    return null;
  }

  // A typed number: a comma between digits is the decimal point.
  function parseTyped(text) {
    const t = String(text).trim().replace(/(\d),(\d)/, '$1.$2').replace(/^,(\d)/, '0.$1');
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) return NaN;
    return Number(t);
  }

  // -- the stack as an answers file and a link -------------------------------

  function answersOf(stack) {
    const lines = [String(stack.B), String(stack.rows.length)];
    for (const r of stack.rows) lines.push(r.mm, r.koef, r.speed, r.q);
    lines.push('0');
    return lines.join('\n') + '\n';
  }

  function fragmentOf(state) {
    const rows = state.stack.rows.map((r) => [r.mm, r.koef, r.speed, r.q].join(',')).join(';');
    return `#explore&b=${state.stack.B}&s=${rows}&rules=${state.rules}`;
  }

  function stackFromFragment(hash) {
    const get = (name) => {
      const m = new RegExp(`[#&]${name}=([^&]*)`).exec(hash);
      return m ? decodeURIComponent(m[1]) : null;
    };
    const s = get('s');
    if (!s) return null;
    const rows = s.split(';').filter(Boolean).map((r) => {
      const [mm, koef, speed, q] = r.split(',');
      return { mm, koef, speed, q };
    });
    return { B: get('b') === '1' ? 1 : 0, rows, rules: get('rules') === 'physical' ? 'physical' : 'classic' };
  }

  const PRESETS = {
    one: { B: 1, rows: [{ mm: '100', koef: '0.5', speed: '1500', q: '0' }] },
    two: {
      B: 0,
      rows: [{ mm: '60', koef: '0.4', speed: '1500', q: '0' }, { mm: '150', koef: '0.5', speed: '1800', q: '0.2' }],
    },
  };

  // -- state -----------------------------------------------------------------

  const state = {
    lang: localStorage.getItem(LANG_KEY) === 'en' ? 'en' : 'ru',
    active: false,
    rules: 'classic',
    stack: { B: 0, rows: PRESETS.two.rows.map((r) => ({ ...r })) },
    errors: {},          // "row:key" -> the dialogue's message
    editorPage: 0,       // the editor's page of rows
    result: null,        // the model's answer for the stack shown
    running: false,
    progress: 0,
    follow: null,        // echo number followed, from 1
    hoverLeg: null,      // the echoes under the pointer on the path-time chart
    crosshair: null,     // { chart, x, y }
    ruler: { on: false, points: [] },
    pinned: null,        // { echoes, rules }
    play: { step: null, playing: false },
    message: '',
  };
  const t = () => TEXTS[state.lang];

  // -- the model in its worker ---------------------------------------------

  const workerSource = document.getElementById('explore-worker').textContent;
  const wasmBytes = (() => {
    const text = atob(document.getElementById('explore-wasm').textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  })();
  const compiled = WebAssembly.compile(wasmBytes);
  let jobs = 0;
  let adoptId = 0;      // the job whose stack the editor takes over
  let waiting = [];     // resolves of setStack() calls, for the next shown result

  // Workers that have the model ready. A new stack goes to an idle one at
  // once; a worker busy with an older stack finishes it (its result is
  // dropped), unless it takes longer than SWITCH_MS, when it is ended and
  // a fresh one takes the newest stack. Most runs take less, so a slider
  // dragged over many values costs no new workers.
  const SWITCH_MS = 120;
  function newWorker() {
    const url = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
    const w = new Worker(url);
    URL.revokeObjectURL(url);
    const entry = { worker: w, busy: null, since: 0, ready: false };
    w.onmessage = (e) => {
      if (e.data.ready) {
        entry.ready = true;
        dispatch();
      } else received(entry, e.data);
    };
    compiled.then((module) => w.postMessage({ module }));
    return entry;
  }
  let workers = [newWorker(), newWorker()];
  let pending = null;
  let switchTimer = 0;

  function dispatch() {
    if (!pending) return;
    const idle = workers.find((w) => w.ready && w.busy === null);
    if (idle) {
      clearTimeout(switchTimer);
      const job = pending;
      pending = null;
      idle.busy = job.id;
      idle.since = performance.now();
      idle.worker.postMessage(job);
      return;
    }
    // Every worker is busy with an older stack: the one busy longest is
    // ended once it has run SWITCH_MS, and a fresh one takes its place.
    const busy = workers.filter((w) => w.busy !== null).sort((a, b) => a.since - b.since)[0];
    clearTimeout(switchTimer);
    if (!busy) return;
    const left = SWITCH_MS - (performance.now() - busy.since);
    switchTimer = setTimeout(() => {
      if (!pending || busy.busy === null) return;
      busy.worker.terminate();
      workers = workers.filter((w) => w !== busy).concat([newWorker()]);
      dispatch();
    }, Math.max(0, left));
  }

  // Changes made in one go (a script's, or events that arrive together)
  // make one job: the last.
  let queued = false;
  function ask(job) {
    job.id = ++jobs;
    if (job.adopt) adoptId = job.id;
    state.running = true;
    state.progress = 0;
    renderStatus();
    pending = job;
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      dispatch();
    });
  }

  function requestRun() {
    const job = { answers: answersOf(state.stack), rules: state.rules };
    if (state.pinned) job.pinned = state.pinned.pairs;
    ask(job);
  }

  function received(entry, data) {
    if (!workers.includes(entry)) return;  // an ended worker's
    if (data.progress !== undefined || data.error !== undefined) {
      if (data.id === jobs && data.progress !== undefined) {
        state.progress = data.progress;
        renderStatus();
      }
      return;
    }
    entry.busy = null;
    dispatch();
    if (data.id !== jobs) return;  // an older stack's
    const result = JSON.parse(data.json);
    if (data.readings) {
      Object.assign(result.paths, JSON.parse(data.readings[0]));
      Object.assign(result.echoChart, JSON.parse(data.readings[1]));
    }
    result.pictures = { paths: data.paths, echoes: data.echoes, frame: data.frame };
    result.firstSteps = data.firstSteps;
    result.trackAt = data.trackAt;
    result.answers = data.answers;
    result.ms = data.ms;
    result.rules = state.rules;
    result.adopt = data.id === adoptId;
    update({ result, fromModel: true });
  }

  // -- the one way to change anything ----------------------------------------

  function update(change) {
    let rerun = false;
    let editor = false;
    if (change.stack) {
      state.stack = change.stack;
      state.follow = null;
      rerun = true;
      editor = change.redrawEditor !== false;
    }
    if (change.rules && change.rules !== state.rules) {
      // Switching the rules shows both runs' echoes: the last one is pinned.
      if (state.result && state.result.outcome === 'ok') pin(state.result);
      state.rules = change.rules;
      rerun = true;
    }
    if (change.answers !== undefined || change.task !== undefined) {
      // Read by the model as the dialogue reads it; the editor follows.
      const job = { rules: state.rules, adopt: true };
      if (change.task !== undefined) {
        job.task = change.task;
        job.level = change.level;
      } else job.answers = change.answers;
      if (state.pinned) job.pinned = state.pinned.pairs;
      ask(job);
    }
    if (change.result) {
      const r = change.result;
      state.result = r;
      state.running = false;
      state.play = { step: null, playing: false };
      if (r.outcome === 'ok' && adopting(r)) {
        state.stack = { B: r.B === 1 ? 1 : 0, rows: r.barriers.map((b) => ({ ...b })) };
        state.errors = {};
        editor = true;
      }
      if (state.follow && (r.outcome !== 'ok' || state.follow > r.echoes.length)) state.follow = null;
      const resolves = waiting;
      waiting = [];
      render(editor);
      resolves.forEach((f) => f());
      return;
    }
    for (const key of ['follow', 'hoverLeg', 'crosshair', 'lang', 'message']) {
      if (key in change) state[key] = change[key];
    }
    if ('ruler' in change) state.ruler = change.ruler;
    if ('play' in change) state.play = change.play;
    if ('pinned' in change) {
      state.pinned = change.pinned;
      rerun = true;
    }
    if ('errors' in change) state.errors = change.errors;
    if (change.lang) {
      localStorage.setItem(LANG_KEY, state.lang);
      const focused = document.activeElement === (view && view.lang);
      build();
      editor = true;
      if (focused) view.lang.focus();
    }
    if (rerun) requestRun();
    if (state.active && (change.stack || change.rules)) history.replaceState(null, '', fragmentOf(state));
    render(editor);
  }

  // A result of answers given whole (a file, setStack, a task): the editor
  // then shows what the dialogue accepted.
  function adopting(r) {
    return r.adopt && r.outcome === 'ok';
  }
  function giveAnswers(text) {
    update({ answers: text });
  }

  function pin(result) {
    const pairs = new Float32Array(result.echoes.length * 2);
    result.echoes.forEach((e, i) => {
      pairs[2 * i] = e.dt;
      pairs[2 * i + 1] = e.amplitude;
    });
    state.pinned = { pairs, rules: result.rules, echoes: result.echoes };
  }

  // -- the page ----------------------------------------------------------------

  const root = document.createElement('div');
  root.id = 'explorer';
  root.hidden = true;
  document.body.append(root);

  function el(tag, attrs = {}, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'text') e.textContent = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children) if (c !== null && c !== undefined) e.append(c);
    return e;
  }

  let ids = 0;
  const uid = (p) => `${p}-${++ids}`;

  // Built once per language; the views below fill it.
  let view = null;

  function build() {
    const T = t();
    root.replaceChildren();
    root.setAttribute('lang', state.lang);
    const v = {};
    const header = el('header', { class: 'ex-head' },
      el('h1', { text: T.title }),
      v.classic = CLASSIC ? el('button', { type: 'button', 'data-action': 'classic', text: T.classic, onclick: () => setMode(false) }) : null,
      el('label', {}, `${T.language} `, v.lang = el('select', {
        onchange: (e) => update({ lang: e.target.value }),
      }, el('option', { value: 'ru', text: 'Русский' }), el('option', { value: 'en', text: 'English' }))),
      el('label', {}, `${T.rules} `, v.rules = el('select', { 'data-action': 'rules',
        onchange: (e) => update({ rules: e.target.value }),
      }, el('option', { value: 'classic', text: T.classicRules }),
      el('option', { value: 'physical', text: T.physicalRules }))),
      v.status = el('span', { class: 'ex-status', role: 'status' }),
      v.progress = el('progress', { max: '43989', value: '0', 'aria-label': T.progress }));
    v.lang.value = state.lang;
    v.rules.value = state.rules;

    // The editor.
    const editorId = uid('stack');
    v.editor = el('section', { class: 'ex-editor', 'aria-labelledby': editorId });
    v.intensity = el('input', { type: 'checkbox', id: uid('b'), onchange: (e) => editStack((s) => { s.B = e.target.checked ? 1 : 0; }) });
    v.rowsBody = el('tbody');
    v.fileInput = el('input', { type: 'file', accept: '.txt,text/plain', class: 'ex-file', id: uid('file'),
      onchange: (e) => { if (e.target.files[0]) readFile(e.target.files[0]); e.target.value = ''; } });
    v.preset = el('select', { id: uid('preset'), onchange: (e) => {
      const p = PRESETS[e.target.value];
      if (p) update({ stack: { B: p.B, rows: p.rows.map((r) => ({ ...r })) } });
      e.target.value = '';
    } }, el('option', { value: '', text: T.presetPick }), el('option', { value: 'one', text: T.presetOne }),
    el('option', { value: 'two', text: T.presetTwo }));
    v.taskSeed = el('input', { type: 'number', min: '0', max: '4294967295', step: '1', value: '42', id: uid('task'), inputmode: 'numeric' });
    v.taskLevel = el('select', { id: uid('level') }, el('option', { value: '0', text: T.levelNone }),
      el('option', { value: '1', text: '1' }), el('option', { value: '2', text: '2' }), el('option', { value: '3', text: '3' }));
    v.editor.append(
      el('h2', { id: editorId, text: T.stack }),
      el('p', { class: 'ex-line' }, v.intensity, el('label', { for: v.intensity.id, text: T.intensity })),
      el('p', { class: 'ex-line' },
        el('label', { for: v.preset.id, text: `${T.presets} ` }), v.preset,
        el('label', { for: v.taskSeed.id, text: ` ${T.task} ` }), v.taskSeed,
        el('label', { for: v.taskLevel.id, text: ` ${T.level} ` }), v.taskLevel,
        el('button', { type: 'button', 'data-action': 'load-task', text: T.loadTask, onclick: () => {
          const seed = Number(v.taskSeed.value);
          if (!Number.isInteger(seed) || seed < 0 || seed > 4294967295) return;
          update({ task: seed, level: Number(v.taskLevel.value) });
        } })),
      v.pager = el('p', { class: 'ex-line' },
        v.previous = el('button', { type: 'button', 'data-action': 'previous-rows', text: T.previousRows, onclick: () => turnPage(-1) }),
        v.pageText = el('span', { 'aria-live': 'polite' }),
        v.next = el('button', { type: 'button', 'data-action': 'next-rows', text: T.nextRows, onclick: () => turnPage(1) })),
      el('div', { class: 'ex-table-wrap' }, el('table', { class: 'ex-rows' },
        el('caption', { class: 'ex-sr', text: T.stack }),
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col', text: T.number }),
          ...FIELDS.map((f) => el('th', { scope: 'col', text: T[f.text] })),
          el('th', { scope: 'col', text: T.actions }))),
        v.rowsBody)),
      el('p', { class: 'ex-line' },
        v.add = el('button', { type: 'button', 'data-action': 'add', text: T.add, onclick: () => editStack((s) => {
          if (s.rows.length >= MAX_BARRIERS) return;
          const last = s.rows[s.rows.length - 1];
          const mm = last ? Math.min(300, Number(last.mm) + 20) : 100;
          s.rows.push({ mm: String(mm), koef: '0.5', speed: '1500', q: '0' });
          state.editorPage = Math.floor((s.rows.length - 1) / PAGE_ROWS);
        }, true) }),
        el('label', { for: v.fileInput.id, class: 'ex-button', text: T.open, tabindex: '-1' }), v.fileInput,
        el('button', { type: 'button', 'data-action': 'save', text: T.save, onclick: saveAnswers }),
        el('button', { type: 'button', 'data-action': 'link', text: T.link, onclick: copyLink })),
      el('p', { class: 'ex-hint', text: T.dropHint }));
    v.editor.addEventListener('dragover', (e) => { e.preventDefault(); v.editor.classList.add('ex-drop'); });
    v.editor.addEventListener('dragleave', () => v.editor.classList.remove('ex-drop'));
    v.editor.addEventListener('drop', (e) => {
      e.preventDefault();
      v.editor.classList.remove('ex-drop');
      const file = e.dataTransfer && e.dataTransfer.files[0];
      if (file) readFile(file);
    });

    // The charts.
    const chart = (name, title, alt) => {
      const base = el('canvas', { width: WIDTH, height: HEIGHT, class: 'ex-base', role: 'img', 'aria-label': alt });
      const overlay = el('canvas', { width: WIDTH, height: HEIGHT, class: 'ex-overlay', 'aria-hidden': 'true', tabindex: '0' });
      const readout = el('p', { class: 'ex-readout', 'aria-live': 'polite' });
      const save = el('button', { type: 'button', text: T.saveChart(title), onclick: () => saveChart(name) });
      const fig = el('figure', { class: `ex-chart ex-${name}` },
        el('figcaption', { text: title }),
        el('div', { class: 'ex-stage' }, base, overlay), readout, save);
      return { fig, base, overlay, readout, ctx: base.getContext('2d', { alpha: false }), octx: overlay.getContext('2d') };
    };
    v.paths = chart('paths', T.pathsChart, T.pathsAlt);
    v.echoes = chart('echoes', T.echoChart, T.echoAlt);

    // Playback under the path-time chart.
    v.playButton = el('button', { type: 'button', 'data-action': 'play', text: T.play, onclick: togglePlay });
    v.stepButton = el('button', { type: 'button', 'data-action': 'step', text: T.step, onclick: () => stepPlay(1) });
    v.replayButton = el('button', { type: 'button', 'data-action': 'replay', text: T.replay, onclick: replay });
    v.timeSlider = el('input', { type: 'range', min: '0', max: '1', step: '1', value: '1', id: uid('time'), 'aria-label': T.timeSlider,
      oninput: (e) => update({ play: { step: Number(e.target.value), playing: false } }) });
    v.timeText = el('span', { class: 'ex-time' });
    v.rulerButton = el('button', { type: 'button', 'data-action': 'ruler', 'aria-pressed': 'false', text: T.ruler,
      onclick: () => update({ ruler: { on: !state.ruler.on, points: [] } }) });
    v.rulerText = el('p', { class: 'ex-ruler', 'aria-live': 'polite' });
    v.pinButton = el('button', { type: 'button', 'data-action': 'pin', text: T.pin, onclick: () => {
      if (state.pinned) update({ pinned: null });
      else if (state.result && state.result.outcome === 'ok') {
        pin(state.result);
        update({ pinned: state.pinned });
      }
    } });
    v.paths.fig.append(el('div', { class: 'ex-play' }, v.playButton, v.stepButton, v.replayButton,
      el('label', { for: v.timeSlider.id, class: 'ex-sr', text: T.timeSlider }), v.timeSlider, v.timeText),
    el('div', { class: 'ex-play' }, v.rulerButton), v.rulerText);
    v.echoes.fig.append(el('div', { class: 'ex-play' }, v.pinButton), v.pinText = el('p', { class: 'ex-hint' }));

    v.units = el('p', { class: 'ex-hint', text: T.unitsNote });
    v.charts = el('section', { class: 'ex-charts', 'aria-label': `${T.pathsChart}, ${T.echoChart}` },
      v.paths.fig, v.echoes.fig);

    // The echo table and the followed echo.
    v.followBox = el('section', { class: 'ex-follow', 'aria-live': 'polite' });
    v.echoBody = el('tbody');
    v.echoCount = el('h2');
    v.table = el('section', { class: 'ex-echoes' }, v.echoCount, v.followBox,
      el('div', { class: 'ex-table-wrap' }, el('table', { class: 'ex-echo-table' },
        el('caption', { text: T.echoTable }),
        el('thead', {}, el('tr', {}, ...[T.number, T.time, T.us, T.amplitude, T.db, T.path].map((h) => el('th', { scope: 'col', text: h })))),
        v.echoBody)));
    v.compare = el('section', { class: 'ex-compare' });

    root.append(header, el('main', { class: 'ex-main' }, v.editor, v.charts, v.units, v.table, v.compare));
    view = v;
    shown.table = shown.compare = shown.followResult = null;
    shown.follow = shown.pinned = undefined;
    wireCharts();
  }

  // -- the editor --------------------------------------------------------------

  function editStack(change, redraw = false) {
    const s = { B: state.stack.B, rows: state.stack.rows.map((r) => ({ ...r })) };
    change(s);
    update({ stack: s, redrawEditor: redraw });
  }

  function rowElements(i) {
    const T = t();
    const n = i + 1;
    const tr = el('tr');
    tr.append(el('th', { scope: 'row', text: String(n) }));
    for (const f of FIELDS) {
      const label = T.rowLabel(n, T[f.text]);
      const error = el('span', { class: 'ex-error', id: uid('err'), 'aria-live': 'polite' });
      const typed = el('input', { type: 'text', inputmode: 'decimal', 'aria-label': label, class: 'ex-typed',
        'aria-describedby': error.id, 'data-row': i, 'data-key': f.key });
      const slider = el('input', { type: 'range', min: f.min, max: f.max, step: f.step, 'aria-label': T.slider(label),
        'data-row': i, 'data-key': f.key, class: 'ex-slider' });
      typed.addEventListener('input', () => fieldTyped(i, f.key, typed.value, slider, error));
      slider.addEventListener('input', () => {
        typed.value = String(Number(slider.value));
        fieldTyped(i, f.key, typed.value, slider, error);
      });
      tr.append(el('td', { 'data-label': T[f.text] }, el('div', { class: 'ex-field' }, typed, slider), error));
    }
    const move = (d) => editStack((s) => {
      const j = i + d;
      if (j < 0 || j >= s.rows.length) return;
      [s.rows[i], s.rows[j]] = [s.rows[j], s.rows[i]];
    }, true);
    tr.append(el('td', { class: 'ex-actions' },
      el('button', { type: 'button', 'aria-label': `${T.up}: ${n}`, text: '↑', onclick: () => move(-1) }),
      el('button', { type: 'button', 'aria-label': `${T.down}: ${n}`, text: '↓', onclick: () => move(1) }),
      el('button', { type: 'button', 'aria-label': `${T.remove}: ${n}`, text: '✕', onclick: () => editStack((s) => {
        if (s.rows.length > 1) s.rows.splice(i, 1);
      }, true) })));
    return tr;
  }

  function fillRow(tr, i) {
    const row = state.stack.rows[i];
    for (const input of tr.querySelectorAll('input')) {
      const v = row[input.dataset.key];
      if (input.type === 'range') input.value = String(parseTyped(v));
      else if (document.activeElement !== input) input.value = v;
    }
    for (const [k, msg] of Object.entries(state.errors)) {
      const [r, key] = k.split(':');
      if (Number(r) !== i) continue;
      const input = tr.querySelector(`input.ex-typed[data-key="${key}"]`);
      if (input) {
        input.setAttribute('aria-invalid', 'true');
        document.getElementById(input.getAttribute('aria-describedby')).textContent = msg;
      }
    }
  }

  // A typed or slid value: accepted into the stack (and the run) when the
  // dialogue would take it, else its message stays beside the field.
  function fieldTyped(i, key, text, slider, error) {
    const value = parseTyped(text);
    const last = i === state.stack.rows.length - 1;
    const msg = refusal(key, value, last);
    const errors = { ...state.errors };
    const typed = slider.parentElement.querySelector('input.ex-typed');
    if (msg) {
      errors[`${i}:${key}`] = msg;
      error.textContent = msg;
      typed.setAttribute('aria-invalid', 'true');
      state.errors = errors;
      return;
    }
    delete errors[`${i}:${key}`];
    error.textContent = '';
    typed.removeAttribute('aria-invalid');
    slider.value = String(value);
    state.errors = errors;
    editStack((s) => { s.rows[i][key] = String(text).trim().replace(/(\d),(\d)/, '$1.$2'); });
  }

  // A long stack is shown PAGE_ROWS rows at a time, so that building and
  // laying out the editor stays quick.
  const PAGE_ROWS = 50;
  function renderEditor() {
    const v = view;
    const T = t();
    v.intensity.checked = state.stack.B === 1;
    const rows = state.stack.rows.length;
    const pages = Math.max(1, Math.ceil(rows / PAGE_ROWS));
    state.editorPage = Math.max(0, Math.min(pages - 1, state.editorPage || 0));
    const first = state.editorPage * PAGE_ROWS;
    const part = document.createDocumentFragment();
    for (let i = first; i < Math.min(rows, first + PAGE_ROWS); ++i) {
      const tr = rowElements(i);
      fillRow(tr, i);
      part.append(tr);
    }
    v.rowsBody.replaceChildren(part);
    v.pager.hidden = pages === 1;
    v.pageText.textContent = T.rowsShown(first + 1, Math.min(rows, first + PAGE_ROWS), rows);
    v.previous.disabled = state.editorPage === 0;
    v.next.disabled = state.editorPage === pages - 1;
    v.add.disabled = rows >= MAX_BARRIERS;
  }

  function turnPage(d) {
    state.editorPage = (state.editorPage || 0) + d;
    renderEditor();
  }

  function readFile(file) {
    const reader = new FileReader();
    reader.onload = () => giveAnswers(String(reader.result));
    reader.readAsText(file);
  }

  function download(name, blob) {
    const url = URL.createObjectURL(blob);
    const a = el('a', { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function saveAnswers() {
    download('echolab-answers.txt', new Blob([answersOf(state.stack)], { type: 'text/plain;charset=utf-8' }));
  }

  function copyLink() {
    history.replaceState(null, '', fragmentOf(state));
    if (navigator.clipboard) navigator.clipboard.writeText(location.href).catch(() => {});
    update({ message: t().linkCopied });
  }

  // -- the charts --------------------------------------------------------------

  function paint(ctx, pixels) {
    const image = ctx.createImageData(WIDTH, HEIGHT);
    const words = new Uint32Array(image.data.buffer);
    for (let i = 0; i < pixels.length; ++i) words[i] = ECHOLAB_PIXEL_WORDS[pixels[i] & 15];
    ctx.putImageData(image, 0, 0);
  }

  // The path-time chart at a step of the playback: the frame with the dots
  // that had appeared by then; the whole picture once the run is over.
  function pathsPixels(r) {
    const step = state.play.step;
    if (step === null || step >= r.lastStep) return r.pictures.paths;
    const out = r.pictures.frame.slice();
    const first = r.firstSteps;
    for (let i = 0; i < out.length; ++i) if (first[i] >= 0 && first[i] <= step) out[i] = 10;
    return out;
  }

  function renderCharts() {
    const r = state.result;
    const v = view;
    if (!r || r.outcome !== 'ok') {
      for (const c of [v.paths, v.echoes]) {
        c.ctx.fillStyle = '#000';
        c.ctx.fillRect(0, 0, WIDTH, HEIGHT);
      }
      return;
    }
    paint(v.paths.ctx, pathsPixels(r));
    paint(v.echoes.ctx, r.pictures.echoes);
  }

  function followOf(n) {
    const r = state.result;
    if (!r || r.outcome !== 'ok' || n < 1 || n > r.echoes.length) return null;
    return r.echoes[n - 1];
  }

  function renderOverlays() {
    const v = view;
    const r = state.result;
    for (const c of [v.paths, v.echoes]) c.octx.clearRect(0, 0, WIDTH, HEIGHT);
    if (!r || r.outcome !== 'ok') return;
    const p = v.paths.octx;
    const e = v.echoes.octx;
    // A followed echo: the rest dimmed, its track and its spike bright.
    const f = followOf(state.follow);
    if (f) {
      p.fillStyle = 'rgba(0, 0, 0, 0.6)';
      p.fillRect(0, 0, WIDTH, HEIGHT);
      p.strokeStyle = '#ffff55';
      p.lineWidth = 2;
      p.beginPath();
      for (let i = 0; i < f.track.length; i += 2) {
        const x = f.track[i] + 0.5;
        const y = f.track[i + 1] + 0.5;
        if (i === 0) p.moveTo(x, y);
        else p.lineTo(x, y);
      }
      p.stroke();
      e.fillStyle = 'rgba(0, 0, 0, 0.6)';
      e.fillRect(0, 0, WIDTH, HEIGHT);
      const [sx, top] = r.echoChart.spikes[state.follow - 1];
      e.fillStyle = '#ffff55';
      e.fillRect(sx - 1, Math.min(top, 288), 3, Math.abs(288 - top) + 1);
    }
    // The pinned run's echoes, as ghosts.
    if (r.ghosts) {
      e.fillStyle = 'rgba(255, 85, 255, 0.85)';
      for (const [gx, top] of r.ghosts) {
        for (let y = Math.min(top, 288); y <= Math.max(top, 288); y += 4) e.fillRect(gx + 1, y, 1, 2);
      }
    }
    // The crosshair.
    const c = state.crosshair;
    if (c) {
      const o = c.chart === 'paths' ? p : e;
      o.fillStyle = 'rgba(255, 255, 255, 0.5)';
      o.fillRect(c.x, 0, 1, HEIGHT);
      o.fillRect(0, c.y, WIDTH, 1);
    }
    // The ruler.
    const pts = state.ruler.points;
    if (state.ruler.on && pts.length > 0) {
      p.strokeStyle = '#ffffff';
      p.fillStyle = '#ffffff';
      p.lineWidth = 1;
      for (const [x, y] of pts) p.fillRect(x - 2, y - 2, 5, 5);
      if (pts.length === 2) {
        p.beginPath();
        p.moveTo(pts[0][0], pts[0][1]);
        p.lineTo(pts[1][0], pts[1][1]);
        p.stroke();
      }
    }
  }

  function fixed(x, d = 2) {
    const s = x.toFixed(d);
    return state.lang === 'ru' ? s.replace('.', ',') : s;
  }

  function rulerOf(x1, y1, x2, y2) {
    const r = state.result;
    if (!r || r.outcome !== 'ok' || !r.paths.decada) return null;
    const dx = ((x2 - x1) / r.paths.decada) * 10;
    const dt = ((y2 - y1) / r.paths.decada) * r.usPerDt;
    return { dx, dt, speed: dt !== 0 ? Math.abs(dx / dt) * 1000 : 0 };
  }

  function renderReadouts() {
    const v = view;
    const r = state.result;
    const T = t();
    const c = state.crosshair;
    for (const [name, chart] of [['paths', v.paths], ['echoes', v.echoes]]) {
      let text = '';
      if (r && r.outcome === 'ok' && c && c.chart === name) {
        const layout = name === 'paths' ? r.paths : r.echoChart;
        const a = layout.columns[c.x];
        const b = layout.rows[c.y];
        const pa = layout.columnValues[c.x];
        const pb = layout.rowValues[c.y];
        if (a || b) {
          text = name === 'paths'
            ? `${T.axis}: X = ${a} мм, t = ${b}; ${T.physical}: ${fixed(pa)} мм, ${fixed(pb)} мкс`
            : `${T.axis}: t = ${a}, A = ${b}; ${T.physical}: ${fixed(pa)} мкс, A = ${fixed(pb)}`;
          if (state.lang === 'en') text = text.replace(/мм/g, 'mm').replace(/мкс/g, 'µs');
        }
        if (name === 'paths' && state.hoverLeg) text += ` — ${state.hoverLeg}`;
      }
      chart.readout.textContent = text;
    }
    const pts = state.ruler.points;
    if (state.ruler.on && pts.length === 2) {
      const m = rulerOf(pts[0][0], pts[0][1], pts[1][0], pts[1][1]);
      v.rulerText.textContent = m ? T.rulerResult(fixed(m.dx), fixed(m.dt), fixed(m.speed, 0)) : '';
    } else v.rulerText.textContent = state.ruler.on ? T.rulerHint : '';
    v.rulerButton.setAttribute('aria-pressed', state.ruler.on ? 'true' : 'false');
  }

  function renderStatus() {
    if (!view) return;
    const T = t();
    view.progress.value = state.running ? state.progress : 43989;
    let s = state.running ? T.running : T.idle;
    const r = state.result;
    if (!state.running && r) {
      if (r.outcome === 'gave_up') s = T.gaveUp;
      else if (r.outcome === 'input_ended') s = T.inputEnded;
    }
    if (state.message) s += ` — ${state.message}`;
    view.status.textContent = s;
  }

  // What the views last showed, so that a view is built anew only when
  // what it shows has changed (and a focused control in it stays).
  const shown = { table: null, follow: undefined, followResult: null, compare: null, pinned: undefined };

  function renderTable() {
    const v = view;
    const r = state.result;
    const T = t();
    if (shown.table === r) {
      for (const tr of v.echoBody.children) {
        const n = Number(tr.dataset.number);
        tr.classList.toggle('ex-followed', n === state.follow);
        tr.querySelector('button').setAttribute('aria-pressed', n === state.follow ? 'true' : 'false');
      }
      return;
    }
    shown.table = r;
    v.echoBody.replaceChildren();
    if (!r || r.outcome !== 'ok') {
      v.echoCount.textContent = T.echoes;
      return;
    }
    v.echoCount.textContent = `${T.echoes}: ${r.echoes.length}`;
    // Built a few hundred rows at a time, so that no task of the page runs
    // long.
    let next = 0;
    const chunk = () => {
      if (shown.table !== r) return;
      const end = Math.min(r.echoes.length, next + 100);
      const part = document.createDocumentFragment();
      for (; next < end; ++next) part.append(echoRow(r.echoes[next]));
      v.echoBody.append(part);
      if (next < r.echoes.length) setTimeout(chunk, 0);
    };
    chunk();
  }

  function echoRow(e) {
    const T = t();
    {
      const tr = el('tr', { class: e.number === state.follow ? 'ex-followed' : null, 'data-number': e.number },
        el('th', { scope: 'row' }, el('button', { type: 'button', class: 'ex-follow-button', 'aria-label': `${T.follow}: ${e.number}`,
          'aria-pressed': e.number === state.follow ? 'true' : 'false', text: String(e.number),
          onclick: () => update({ follow: state.follow === e.number ? null : e.number }) })),
        el('td', { text: e.time }), el('td', { text: fixed(e.us) }), el('td', { text: e.amplitudeText }),
        el('td', { text: e.db === '-inf' ? '−∞' : e.db }), el('td', { class: 'ex-path', text: e.path }));
      return tr;
    }
  }

  function renderFollow() {
    const v = view;
    const T = t();
    if (shown.follow === state.follow && shown.followResult === state.result) return;
    shown.follow = state.follow;
    shown.followResult = state.result;
    const f = followOf(state.follow);
    v.followBox.replaceChildren();
    if (!f) return;
    const parts = f.factors.map((a) => {
      if (a.kind === 'start') return { value: '100', what: T.startAmplitude };
      if (a.kind === 'share') return { value: a.value.toPrecision(6).replace(/\.?0+$/, ''), what: T.share(a.barrier, a.reflected) };
      return { value: a.value.toPrecision(6), what: T.fade(String(Number(a.q.toPrecision(7))), a.steps, fixed(a.us)) };
    });
    v.followBox.append(
      el('h3', { text: `${T.followed(f.number)}: ${T.path} ${f.path}` }),
      el('p', { class: 'ex-product' }, parts.map((p) => p.value).join(' × ') + ` = ${f.amplitudeText}`),
      el('ol', { class: 'ex-factors' }, ...parts.map((p) => el('li', { text: `${p.value} — ${p.what}` }))),
      // A float's value in the nine digits that name it.
      el('p', { text: `${T.equals}: ${Number(f.product.toPrecision(9))} — ${f.exact ? T.exact : T.inexact} ` +
        `(${Number(f.amplitude.toPrecision(9))})` }));
  }

  function renderCompare() {
    const v = view;
    const T = t();
    const r = state.result;
    if (shown.compare === r && shown.pinned === state.pinned) return;
    shown.compare = r;
    shown.pinned = state.pinned;
    v.compare.replaceChildren();
    v.pinButton.textContent = state.pinned ? T.unpin : T.pin;
    v.pinText.textContent = state.pinned ? T.pinned : '';
    if (!state.pinned || !r || !r.differences) return;
    const rulesName = (x) => (x === 'physical' ? T.physicalRules : T.classicRules);
    v.compare.append(el('div', { class: 'ex-table-wrap' }, el('table', {},
      el('caption', { text: `${T.differences} (${T.pinnedCol}: ${rulesName(state.pinned.rules)}, ${T.nowCol}: ${rulesName(state.rules)})` }),
      el('thead', {}, el('tr', {}, ...[T.number, `${T.time}, ${T.pinnedCol}`, `${T.time}, ${T.nowCol}`, `${T.us}, ${T.delta}`,
        `${T.amplitude}, ${T.pinnedCol}`, `${T.amplitude}, ${T.nowCol}`, `${T.amplitude}, ${T.delta}`].map((h) => el('th', { scope: 'col', text: h })))),
      el('tbody', {}, ...r.differences.map((d) => el('tr', {},
        el('th', { scope: 'row', text: String(d.number) }),
        el('td', { text: d.pinnedTime || '' }), el('td', { text: d.time || '' }),
        el('td', { text: d.deltaUs !== undefined ? fixed(d.deltaUs) : '' }),
        el('td', { text: d.pinnedAmplitude || '' }), el('td', { text: d.amplitude || '' }),
        el('td', { text: d.deltaAmplitude || '' })))))));
  }

  function renderPlay() {
    const v = view;
    const T = t();
    const r = state.result;
    const last = r && r.outcome === 'ok' ? r.lastStep : 0;
    v.timeSlider.max = String(Math.max(1, last));
    const step = state.play.step === null ? last : state.play.step;
    v.timeSlider.value = String(step);
    v.playButton.textContent = state.play.playing ? T.pause : T.play;
    v.timeText.textContent = r && r.outcome === 'ok' ? T.stepOf(step, last, fixed(step * r.usPerStep)) : '';
  }

  // The charts at once; the tables and the editor in a task of their own
  // after, so that no task of the page runs long.
  let laterViews = 0;
  let editorDue = false;
  function render(editor = false) {
    if (!view) return;
    editorDue = editorDue || editor;
    renderCharts();
    renderOverlays();
    renderReadouts();
    renderStatus();
    renderPlay();
    const rest = () => {
      if (editorDue) renderEditor();
      editorDue = false;
      renderTable();
      renderFollow();
      renderCompare();
    };
    clearTimeout(laterViews);
    if (!editorDue && shown.table === state.result) rest();
    else laterViews = setTimeout(rest, 0);
  }

  // -- pointing, following, measuring --------------------------------------

  function chartPixel(canvas, e) {
    const box = canvas.getBoundingClientRect();
    const x = ((e.clientX - box.left) * WIDTH) / box.width;
    const y = ((e.clientY - box.top) * HEIGHT) / box.height;
    return x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT ? [x, y] : null;
  }

  function spikeNear(x, y) {
    const r = state.result;
    let best = null;
    let bestD = 0;
    r.echoChart.spikes.forEach(([sx, top], n) => {
      const low = Math.min(top, 288);
      const high = Math.max(top, 288);
      const dx = x - sx;
      const dy = y < low ? low - y : y > high ? y - high : 0;
      const d = dx * dx + dy * dy;
      if (d <= 9 && (best === null || d <= bestD)) {
        best = n;
        bestD = d;
      }
    });
    return best;
  }

  function legAt(x, y) {
    const r = state.result;
    if (!r.trackAt) return null;
    const leg = r.trackAt[Math.floor(y) * WIDTH + Math.floor(x)];
    return leg >= 0 ? r.legs[leg] : null;
  }

  function wireCharts() {
    const v = view;
    const ok = () => state.result && state.result.outcome === 'ok';
    v.paths.overlay.addEventListener('pointermove', (e) => {
      if (!ok()) return;
      const p = chartPixel(v.paths.overlay, e);
      if (!p) return update({ crosshair: null, hoverLeg: null });
      const leg = legAt(p[0], p[1]);
      update({ crosshair: { chart: 'paths', x: Math.floor(p[0]), y: Math.floor(p[1]) },
        hoverLeg: leg ? t().leadsTo(leg.join(', ')) : null });
    });
    v.echoes.overlay.addEventListener('pointermove', (e) => {
      if (!ok()) return;
      const p = chartPixel(v.echoes.overlay, e);
      update({ crosshair: p ? { chart: 'echoes', x: Math.floor(p[0]), y: Math.floor(p[1]) } : null });
    });
    for (const c of [v.paths.overlay, v.echoes.overlay]) {
      c.addEventListener('pointerleave', () => update({ crosshair: null, hoverLeg: null }));
    }
    v.paths.overlay.addEventListener('pointerdown', (e) => {
      if (!ok()) return;
      const p = chartPixel(v.paths.overlay, e);
      if (!p) return;
      if (state.ruler.on) {
        const pts = state.ruler.points.length >= 2 ? [] : state.ruler.points.slice();
        pts.push(p);
        update({ ruler: { on: true, points: pts } });
        return;
      }
      const leg = legAt(p[0], p[1]);
      update({ follow: leg ? leg[leg.length - 1] : null });
    });
    v.echoes.overlay.addEventListener('pointerdown', (e) => {
      if (!ok()) return;
      const p = chartPixel(v.echoes.overlay, e);
      if (!p) return;
      const n = spikeNear(Math.floor(p[0]), Math.floor(p[1]));
      update({ follow: n === null ? null : n + 1 });
    });
    // Keys on a focused chart: arrows move the crosshair (Shift: by 10),
    // Enter sets a ruler point or follows what lies under it, R turns the
    // ruler on and off, Escape clears.
    for (const [name, c] of [['paths', v.paths.overlay], ['echoes', v.echoes.overlay]]) {
      c.setAttribute('aria-label', name === 'paths' ? t().pathsChart : t().echoChart);
      c.setAttribute('aria-hidden', 'false');
      c.setAttribute('role', 'application');
      c.addEventListener('keydown', (e) => {
        if (!ok()) return;
        const cur = state.crosshair && state.crosshair.chart === name ? state.crosshair : { chart: name, x: 300, y: 160 };
        const d = e.shiftKey ? 10 : 1;
        let { x, y } = cur;
        if (e.key === 'ArrowLeft') x -= d;
        else if (e.key === 'ArrowRight') x += d;
        else if (e.key === 'ArrowUp') y -= d;
        else if (e.key === 'ArrowDown') y += d;
        else if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          if (name === 'paths' && state.ruler.on) {
            const pts = state.ruler.points.length >= 2 ? [] : state.ruler.points.slice();
            pts.push([x + 0.5, y + 0.5]);
            update({ ruler: { on: true, points: pts } });
          } else if (name === 'paths') {
            const leg = legAt(x, y);
            update({ follow: leg ? leg[leg.length - 1] : null });
          } else {
            const n = spikeNear(x, y);
            update({ follow: n === null ? null : n + 1 });
          }
          return;
        } else if ((e.key === 'r' || e.key === 'R' || e.key === 'к' || e.key === 'К') && name === 'paths') {
          update({ ruler: { on: !state.ruler.on, points: [] } });
          return;
        } else if (e.key === 'Escape') {
          update({ crosshair: null, follow: null, ruler: { on: false, points: [] } });
          return;
        } else return;
        e.preventDefault();
        x = Math.max(0, Math.min(WIDTH - 1, x));
        y = Math.max(0, Math.min(HEIGHT - 1, y));
        const leg = name === 'paths' ? legAt(x, y) : null;
        update({ crosshair: { chart: name, x, y }, hoverLeg: leg ? t().leadsTo(leg.join(', ')) : null });
      });
      c.addEventListener('blur', () => update({ crosshair: null, hoverLeg: null }));
    }
  }

  // -- playback ---------------------------------------------------------------

  let playTimer = null;
  function togglePlay() {
    if (state.play.playing) {
      cancelAnimationFrame(playTimer);
      update({ play: { step: state.play.step, playing: false } });
      return;
    }
    const r = state.result;
    if (!r || r.outcome !== 'ok') return;
    const from = state.play.step === null || state.play.step >= r.lastStep ? 0 : state.play.step;
    const started = performance.now() - (from / Math.max(1, r.lastStep)) * PLAY_SECONDS * 1000;
    const tick = () => {
      if (!state.play.playing || state.result !== r) return;
      const elapsed = (performance.now() - started) / 1000;
      const step = Math.min(r.lastStep, Math.floor((elapsed / PLAY_SECONDS) * r.lastStep));
      update({ play: { step, playing: step < r.lastStep } });
      if (step < r.lastStep) playTimer = requestAnimationFrame(tick);
    };
    update({ play: { step: from, playing: true } });
    playTimer = requestAnimationFrame(tick);
  }
  function stepPlay(n) {
    const r = state.result;
    if (!r || r.outcome !== 'ok') return;
    const now = state.play.step === null ? r.lastStep : state.play.step;
    const step = now >= r.lastStep ? 0 : Math.min(r.lastStep, now + n * Math.max(1, Math.round(r.lastStep / 200)));
    update({ play: { step, playing: false } });
  }
  function replay() {
    update({ play: { step: 0, playing: false } });
    togglePlay();
  }

  // -- saving charts -------------------------------------------------------------

  function baseCanvas(name) {
    const r = state.result;
    if (!r || r.outcome !== 'ok') return null;
    const c = document.createElement('canvas');
    c.width = WIDTH;
    c.height = HEIGHT;
    paint(c.getContext('2d', { alpha: false }), name === 'paths' ? r.pictures.paths : r.pictures.echoes);
    return c;
  }
  function saveChart(name) {
    const c = baseCanvas(name);
    if (c) c.toBlob((blob) => download(`echolab-explore-${name}.png`, blob), 'image/png');
  }

  // -- the mode ------------------------------------------------------------------

  function setMode(explore) {
    state.active = explore;
    document.body.classList.toggle('exploring', explore);
    root.hidden = !explore;
    if (explore) {
      if (!view) build();
      if (!/^#explore/.test(location.hash)) history.replaceState(null, '', fragmentOf(state));
      render(true);
      if (!state.result && !state.running) requestRun();
    } else {
      history.replaceState(null, '', location.pathname + location.search);
    }
  }

  // The classic page's bar gets a way here.
  const bar = document.getElementById('bar');
  if (bar) {
    bar.append(el('button', { type: 'button', id: 'to-explorer', text: TEXTS.ru.toExplore, onclick: () => setMode(true) }));
  }

  const linked = stackFromFragment(location.hash);
  if (linked) {
    state.stack = { B: linked.B, rows: linked.rows };
    state.rules = linked.rules;
  }
  window.addEventListener('hashchange', () => {
    if (/^#explore/.test(location.hash) && !state.active) setMode(true);
    const s = stackFromFragment(location.hash);
    if (s && fragmentOf(state) !== location.hash) update({ stack: { B: s.B, rows: s.rows }, rules: s.rules });
  });

  // The script interface, for tests and teachers' own pages.
  const explorer = Object.freeze({
    // Plays the answers as the dialogue reads them; resolved when both
    // charts show the new stack.
    setStack(answersText, rules = 'classic') {
      return new Promise((resolve) => {
        waiting.push(resolve);
        if (rules !== state.rules) state.rules = rules === 'physical' ? 'physical' : 'classic';
        if (view) view.rules.value = state.rules;
        giveAnswers(String(answersText));
      });
    },
    state: () => (state.running ? 'running' : 'idle'),
    echoes: () => (state.result && state.result.outcome === 'ok'
      ? state.result.echoes.map((e) => ({ number: e.number, time: e.time, us: e.us, amplitude: e.amplitude, db: e.db, path: e.path }))
      : []),
    chartPng(name) {
      const c = baseCanvas(name === 'echoes' ? 'echoes' : 'paths');
      return c ? c.toDataURL('image/png') : null;
    },
    follow(n) {
      update({ follow: n });
      const f = followOf(n);
      return f ? {
        path: f.path, factors: f.factors.map((a) => a.value), product: f.product, exact: f.exact,
        // The track on the path-time chart, [x, y] in chart pixels from the
        // transducer through every split.
        track: f.track.reduce((out, v, i) => (i % 2 ? out[out.length - 1].push(v) : out.push([v]), out), []),
      } : null;
    },
    ruler(x1, y1, x2, y2) {
      update({ ruler: { on: true, points: [[x1, y1], [x2, y2]] } });
      const m = rulerOf(x1, y1, x2, y2);
      return m ? { dx: m.dx, dt: m.dt, speed: m.speed } : null;
    },
    // What the editor holds, as an answers file.
    answers: () => answersOf(state.stack),
    outcome: () => (state.result ? state.result.outcome : null),
  });

  function publish() {
    window.echolab = Object.freeze({ ...(window.echolab || {}), explorer });
  }

  if (!CLASSIC || /^#explore/.test(location.hash)) {
    setMode(true);
    waiting.push(publish);
  } else {
    publish();
  }
})();
