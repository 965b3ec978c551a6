// The page around the program: a terminal with the line editing of a real
// one, the canvas of the graphics screen, the key waits, saving, starting
// again, and window.echolab for automated checks.
'use strict';
(function () {
  const WIDTH = 640;
  const HEIGHT = 480;
  const STATUS_WORDS = {
    0: 'работа окончена',
    1: 'ввод закончился',
  };

  const screenBox = document.getElementById('screen');
  const consoleBox = document.getElementById('console');
  const canvas = document.getElementById('chart');
  const context = canvas.getContext('2d', { alpha: false });
  // Where no whole factor gives the picture enough room: the picture drawn
  // at the next whole factor, which the browser scales down smoothly.
  const view = document.getElementById('chart-view');
  const viewContext = view.getContext('2d', { alpha: false });
  const image = context.createImageData(WIDTH, HEIGHT);
  const message = document.getElementById('message');
  const saveChartButton = document.getElementById('save-chart');

  const term = new Terminal({
    convertEol: true,
    cursorBlink: true,
    scrollback: 1000,
    fontFamily: '"DejaVu Sans Mono", Consolas, Menlo, "Liberation Mono", monospace',
    theme: { background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa' },
  });
  term.open(consoleBox);
  // npm's terminal component (version 5) or Debian's (3.8, which a package
  // build bundles): they name the typed-data event and the options apart.
  const termApi = {
    onData(handler) {
      if (term.onData) return term.onData(handler);
      term.on('data', handler);
      // The older one takes text from key presses alone: text inserted with
      // no key behind it (an input method's, a virtual keyboard's,
      // dictation) it would lose. A key's own text it takes itself.
      const area = term.textarea;
      let keyed = false;
      area.addEventListener('keydown', () => { keyed = true; }, true);
      area.addEventListener('keyup', () => { keyed = false; }, true);
      area.addEventListener('input', (event) => {
        if (keyed || event.isComposing || event.inputType !== 'insertText' || !event.data) return;
        area.value = '';
        handler(event.data);
      });
    },
    option: (name) => (term.options ? term.options[name] : term.getOption(name)),
    setOption: (name, value) => {
      if (term.options) term.options[name] = value;
      else term.setOption(name, value);
    },
  };
  // npm's component (version 5) blinks its cursor with a style animation,
  // for which the browser makes a new frame 60 times a second as long as the
  // console is shown: a tenth of a processor spent on nothing. The page
  // blinks it instead, half a second on and half off as the animation does,
  // and shows it again at each redraw of its row, where the animation
  // started over. Debian's older component blinks with a timer of its own.
  if (term.options) {
    term.options.cursorBlink = false;
    let blink = 0;
    const shown = () => {
      consoleBox.classList.remove('cursor-off');
      clearInterval(blink);
      blink = setInterval(() => consoleBox.classList.toggle('cursor-off'), 500);
    };
    term.onRender(({ start, end }) => {
      const row = term.buffer.active.cursorY;
      if (row >= start && row <= end) shown();
    });
    shown();
  }
  // A touch device shows its number pad for the console.
  term.textarea.setAttribute('inputmode', 'decimal');
  term.textarea.setAttribute('enterkeyhint', 'enter');

  // ---------------------------------------------------------------------
  // Yielding to the event loop. A message arrives as a new task without the
  // minimum delay of timers, so the page draws and handles events between
  // two slices of the run at almost no cost.
  const channel = new MessageChannel();
  const yielded = [];
  channel.port1.onmessage = () => yielded.shift()();
  const nextTask = () => new Promise((resolve) => {
    yielded.push(resolve);
    channel.port2.postMessage(0);
  });

  // The program's WebAssembly, inlined as base64. Handing the bytes to each
  // new instance keeps it from fetching them, even from a data: URL.
  const wasmBinary = (() => {
    const text = atob(document.getElementById('wasm').textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  })();

  // What the program does, for a script the page is served with (the
  // classroom's): 'start', 'lines' (the lines taken since the last event,
  // in order and without their line breaks, as `texts`), 'wait' (for a line
  // or a key), 'graphics' (opened or closed), 'ended'. The lines are told
  // before any other event and whenever the program gives the page its
  // turn: an event costs microseconds, and a long paste is thousands of
  // lines taken within a frame.
  function tell(r, what, fields = {}) {
    if (!r.live) return;
    tellLines(r);
    window.dispatchEvent(new CustomEvent('echolab', { detail: { what, ...fields } }));
  }
  function tellLines(r) {
    if (!r.live || r.told.length === 0) return;
    const texts = r.told;
    r.told = [];
    window.dispatchEvent(new CustomEvent('echolab', { detail: { what: 'lines', texts } }));
  }

  // A growing run of bytes: the program's writes and the lines it took, in
  // their order, kept as UTF-8 and decoded only when the text is asked for.
  // A long paste is thousands of lines and prompts of a few bytes each, and
  // a decoding costs about as much for a few bytes as for a few thousand.
  class Bytes {
    constructor() {
      this.data = new Uint8Array(4096);
      this.size = 0;
      this.text = '';
      this.decoded = 0;  // the size when text was decoded
    }
    // Room for n more bytes at the end; the place where they go.
    reserve(n) {
      if (this.size + n > this.data.length) {
        const larger = new Uint8Array(2 * (this.size + n));
        larger.set(this.data.subarray(0, this.size));
        this.data = larger;
      }
      return this.data.subarray(this.size);
    }
    add(bytes) {
      this.reserve(bytes.length).set(bytes);
      this.size += bytes.length;
    }
    toString() {
      if (this.decoded !== this.size) {
        this.text = decoder.decode(this.data.subarray(0, this.size));
        this.decoded = this.size;
      }
      return this.text;
    }
  }

  // ---------------------------------------------------------------------
  // One run of the program. Each start makes a new one; the old run's
  // calls are ignored and its waits never end.
  let run = null;

  function newRun() {
    return {
      live: true,
      transcript: new Bytes(),  // what console.txt would hold, as UTF-8
      replies: [],      // the program's answers to the page's question
      lines: [],        // typed lines not yet taken; null is the end of input
      edit: [],         // the line being typed, by character
      taken: null,      // the line handed over: its UTF-8 length, at takenAt in the transcript
      takenAt: 0,
      waiting: null,    // 'line' or 'key' with its resolve
      waits: 0,         // waits begun so far
      linesTaken: 0,    // lines handed to the program
      told: [],         // those not yet told, without their line breaks
      status: null,
      graphics: false,
      screen: 0,        // the program's graphics screen, for its questions
      module: null,     // the program's instance
      skip: false,      // a key or click asked for the rest of a played-back run
      frameMs: 0,       // between two frames, as the program says
      pointer: [-1, -1], // the surface pixel under the pointer
      shown: null,      // the pixels on the canvas (colour indices)
      busyMs: 0,        // time the program ran, waits excluded
      resumedAt: performance.now(),
      lastYield: performance.now(),
    };
  }

  function pause(r) {
    r.busyMs += performance.now() - r.resumedAt;
    tellLines(r);
  }
  function resume(r) {
    r.resumedAt = performance.now();
  }

  function state() {
    if (!run) return 'running';
    if (run.status !== null) return 'ended';
    if (run.waiting) return run.waiting.kind;
    return 'running';
  }

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // -- the console's line editing ----------------------------------------

  // The terminal's text, handed to it in one piece at the end of the
  // current task: the terminal parses what it is given in a later task
  // anyway, and every write of its own costs a parse and a cursor update
  // (a long paste's answers are thousands of prompts).
  let output = '';
  let flushing = false;  // a flush is queued for the end of the task
  function flushOutput() {
    decodeWritten();
    flushing = false;
    const text = output;
    output = '';
    if (text) term.write(stillSeen(text));
  }
  function flushSoon() {
    if (flushing) return;
    flushing = true;
    queueMicrotask(flushOutput);
  }

  // The program's text, kept as it comes and decoded at once where
  // anything else is to follow it: a long paste's answers are thousands of
  // writes of a few bytes each, and a decoding costs about as much for a
  // few bytes as for a few thousand.
  const written = new Bytes();
  let writer = null;  // the run they come from
  function write(r, bytes) {
    r.transcript.add(bytes);
    keep(r, bytes);
  }
  function keep(r, bytes) {
    if (writer !== r) decodeWritten();
    writer = r;
    written.add(bytes);
    flushSoon();
  }
  function decodeWritten() {
    if (written.size === 0) return;
    // A clear takes everything before it off the screen and out of the
    // scrollback (stillSeen), so only what follows the last one is decoded:
    // a pasted stack's prompts are hundreds of kilobytes, nearly all of
    // them cleared within the same task.
    const cleared = lastClear(written.data, written.size);
    if (cleared >= 0) output = '';
    const text = decoder.decode(written.data.subarray(Math.max(cleared, 0), written.size));
    written.size = 0;
    output += text;
  }
  function lastClear(bytes, size) {
    for (let at = size - CLEAR_BYTES.length; at >= 0; --at) {
      if (bytes[at] !== 0x1b) continue;
      let k = 1;
      while (k < CLEAR_BYTES.length && bytes[at + k] === CLEAR_BYTES[k]) ++k;
      if (k === CLEAR_BYTES.length) return at;
    }
    return -1;
  }

  const FORM_FEED = new Uint8Array([0x0c]);
  // The page's clear: the screen, what scrolled off it, the cursor top left.
  const CLEAR = '\x1b[H\x1b[2J\x1b[3J';
  const CLEAR_BYTES = encoder.encode(CLEAR);
  // Anything that can move the cursor up or change how text looks: an
  // escape or a C1 control. The program writes neither.
  const CURSOR_CONTROL = /[\x1b\x80-\x9f]/;

  // What of `text` can still be seen once the terminal has taken all of it.
  // A pasted stack of hundreds of barriers passes through as many screens,
  // each cleared for the next, and its echo is thousands of lines; the
  // terminal would parse and scroll them all within one frame. Before the
  // last clear nothing is left (it takes the scrollback too, and nothing
  // here sets a mode or a colour that would outlast it). Of plain text,
  // once a line break has been followed by as many more as the screen and
  // the scrollback hold, every row the terminal had before that break has
  // scrolled away: what lies before it is left out.
  function stillSeen(text) {
    const cleared = text.lastIndexOf(CLEAR);
    const rest = cleared < 0 ? text : text.slice(cleared);
    if (CURSOR_CONTROL.test(cleared < 0 ? rest : rest.slice(CLEAR.length))) return rest;
    const kept = term.rows + termApi.option('scrollback');
    let at = rest.length;
    for (let n = 0; n < kept; ++n) {
      if (at === 0) return rest;
      at = rest.lastIndexOf('\n', at - 1);
      if (at < 0) return rest;
    }
    // From that line break on (a carriage return and a line feed here).
    return rest.slice(at);
  }

  function show(text) {
    if (!text) return;
    decodeWritten();
    output += text;
    flushSoon();
  }

  function echo(text) {
    show(text);
  }

  // Escape sequences of keys that edit nothing here (arrows, function keys).
  const ESCAPES = /\x1b(?:\[[0-9;?]*[ -/]*[@-~]|O.|.)?/gs;

  // Anything the line editing below does more with than keep it.
  const EDITING = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/;

  function typed(data) {
    const r = run;
    if (!r || !r.live || r.status !== null) return;
    const text = data.replace(ESCAPES, '');
    if (!(r.waiting && r.waiting.kind === 'key' && !r.graphics) && !EDITING.test(text)) {
      typedPlain(r, text);
      return;
    }
    let out = '';
    let afterCr = false;
    for (const ch of text) {
      if (r.waiting && r.waiting.kind === 'key' && !r.graphics) {
        // A key wait takes one keystroke; what follows is typed ahead.
        echo(out);
        out = '';
        finishWait(r);
        continue;
      }
      if (ch === '\n' && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = ch === '\r';
      if (ch === '\r' || ch === '\n') {
        r.lines.push(r.edit.join('') + '\n');
        r.edit = [];
        out += '\r\n';
      } else if (ch === '\x7f' || ch === '\b') {
        if (r.edit.length > 0) {
          r.edit.pop();
          out += '\b \b';
        }
      } else if (ch === '\x15') {  // Ctrl+U: the whole line
        out += '\b \b'.repeat(r.edit.length);
        r.edit = [];
      } else if (ch === '\x04') {  // Ctrl+D: the line so far, or the end
        if (r.edit.length > 0) {
          r.lines.push(r.edit.join(''));
          r.edit = [];
        } else {
          r.lines.push(null);
        }
      } else if (ch === '\t' || ch >= ' ') {
        r.edit.push(ch);
        out += ch;
      }
    }
    echo(out);
    if (r.waiting && r.waiting.kind === 'line' && r.lines.length > 0) finishWait(r);
  }

  // What the loop in typed does with text of printable characters, tabs
  // and line breaks (CR LF, CR or LF), at a paste's length: a pasted stack
  // is tens of thousands of characters.
  function typedPlain(r, text) {
    const parts = text.split(/\r\n|\r|\n/);
    const last = parts.pop();
    if (parts.length > 0) {
      r.lines.push(r.edit.join('') + parts[0] + '\n');
      r.edit = [];
      for (let i = 1; i < parts.length; ++i) r.lines.push(parts[i] + '\n');
    }
    for (const ch of last) r.edit.push(ch);
    parts.push(last);
    echo(parts.join('\r\n'));
    if (r.waiting && r.waiting.kind === 'line' && r.lines.length > 0) finishWait(r);
  }

  termApi.onData(typed);

  function finishWait(r) {
    const w = r.waiting;
    r.waiting = null;
    resume(r);
    w.resolve();
  }

  function wait(r, kind) {
    pause(r);
    r.waits += 1;
    tell(r, 'wait', { kind, graphics: r.graphics });
    return new Promise((resolve) => {
      r.waiting = { kind, resolve };
    });
  }

  // -- the hooks the program calls (web.cpp) ------------------------------

  // The next typed line for the program: its byte length, -1 at the end of
  // input.
  function nextLine(r) {
    let line = r.lines.shift();
    if (line === null) return -1;
    // A byte-order mark before the first line (a pasted file from a
    // Windows editor) is dropped, as the terminal's console does.
    if (r.linesTaken === 0) line = line.replace(/^\uFEFF/, '');
    r.linesTaken += 1;
    r.told.push(line.endsWith('\n') ? line.slice(0, -1) : line);
    // As UTF-8 straight onto the end of the transcript (3 bytes at most a
    // UTF-16 unit), whence takeLine copies it: no new array for each of a
    // long paste's lines.
    r.takenAt = r.transcript.size;
    const into = r.transcript.reserve(3 * line.length);
    // An answer is nearly always ASCII, and the encoder's call costs more
    // than its few bytes.
    let n = 0;
    for (; n < line.length; ++n) {
      const c = line.charCodeAt(n);
      if (c >= 0x80) break;
      into[n] = c;
    }
    if (n < line.length) n += encoder.encodeInto(line.slice(n), into.subarray(n)).written;
    r.taken = n;
    r.transcript.size += r.taken;
    return r.taken;
  }

  function hooks(r) {
    return {
      write(bytes) {
        if (r.live) write(r, bytes);
      },
      frameTime(ms) {
        r.frameMs = ms;
      },
      clear() {
        if (!r.live) return;
        r.transcript.add(FORM_FEED);
        // With the writes, undecoded: a pasted stack clears hundreds of
        // screens.
        keep(r, CLEAR_BYTES);
      },
      async waitLine() {
        if (!r.live) return new Promise(() => {});
        // Lines typed ahead (a long paste) are taken at once, but the page
        // gets its turn at least once a frame.
        if (performance.now() - r.lastYield > r.frameMs) {
          pause(r);
          await nextTask();
          resume(r);
          r.lastYield = performance.now();
        }
        if (r.lines.length === 0) {
          await wait(r, 'line');
          r.lastYield = performance.now();
        }
        if (!r.live) return new Promise(() => {});
        return nextLine(r);
      },
      // The same without suspending the program, for a line typed ahead
      // while the page needs no turn; -2 where waitLine has to be asked.
      lineReady() {
        if (!r.live || r.lines.length === 0 || performance.now() - r.lastYield > r.frameMs) return -2;
        return nextLine(r);
      },
      takeLine(into) {
        into.set(r.transcript.data.subarray(r.takenAt, r.takenAt + r.taken));
        r.taken = null;
      },
      async waitKey() {
        if (!r.live) return new Promise(() => {});
        await wait(r, 'key');
        r.lastYield = performance.now();
      },
      openGraphics(screen) {
        if (!r.live) return 0;
        r.graphics = true;
        tell(r, 'graphics', { open: true });
        r.screen = screen;
        r.shown = new Uint8Array(WIDTH * HEIGHT);
        draw(r.shown);
        consoleBox.hidden = true;
        canvas.hidden = false;
        term.blur();
        saveChartButton.disabled = false;
        placeView();
        return 0;
      },
      async present(pixels, rgba, top, bottom) {
        if (!r.live) return new Promise(() => {});
        picture(r, pixels, rgba, top, bottom);
        pause(r);
        await nextTask();
        resume(r);
        r.lastYield = performance.now();
      },
      // One frame of a played-back run: true when a key or a click during
      // it asked for the rest at once (that key is not for the key wait).
      async frame(pixels, rgba, top, bottom) {
        if (!r.live) return new Promise(() => {});
        picture(r, pixels, rgba, top, bottom);
        pause(r);
        await new Promise((resolve) => setTimeout(resolve, r.frameMs));
        resume(r);
        r.lastYield = performance.now();
        const skip = r.skip;
        r.skip = false;
        return skip ? 1 : 0;
      },
      async waitChartKey(pixels, rgba, top, bottom) {
        if (!r.live) return new Promise(() => {});
        picture(r, pixels, rgba, top, bottom);
        r.skip = false;
        await wait(r, 'key');
        r.lastYield = performance.now();
      },
      reply(bytes) {
        r.replies.push(decoder.decode(bytes));
      },
      closeGraphics() {
        if (!r.live) return;
        r.graphics = false;
        tell(r, 'graphics', { open: false });
        showTitle(r, '');
        canvas.hidden = true;
        consoleBox.hidden = false;
        saveChartButton.disabled = true;
        placeView();
        term.focus();
      },
      ended(status) {
        if (!r.live) return;
        pause(r);
        r.status = status;
        tell(r, 'ended', { status });
        const words = STATUS_WORDS[status];
        message.textContent = `Программа завершена: ${words ? words + ', ' : ''}код ${status}. ` +
          'Нажмите Enter или «Начать заново».';
        message.className = 'ended';
      },
    };
  }

  // -- the graphics screen -------------------------------------------------

  // Asks the program (suspended at a wait or a frame) about its screen;
  // returns its replies.
  function ask(r, question, ...args) {
    r.replies = [];
    r.module[question](r.screen, ...args);
    return r.replies;
  }

  // The bar tells what a window's title would, as the program says: the
  // chart's values under the pointer, a clicked echo, a saved picture for a
  // while.
  function showTitle(r, text) {
    if (r.status !== null) return;
    message.textContent = text === 'echolab' ? '' : text;
    message.className = '';
  }

  // The surface pixel under a pointer event, or [-1, -1] off the picture.
  function surfacePixel(e) {
    const box = canvas.getBoundingClientRect();
    const x = Math.floor(((e.clientX - box.left) * WIDTH) / box.width);
    const y = Math.floor(((e.clientY - box.top) * HEIGHT) / box.height);
    return x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT ? [x, y] : [-1, -1];
  }

  canvas.addEventListener('pointermove', (e) => {
    const r = run;
    if (!r || !r.live || !r.graphics || !r.module) return;
    r.pointer = surfacePixel(e);
    showTitle(r, ask(r, '_echolab_web_point', ...r.pointer)[0]);
  });
  canvas.addEventListener('pointerleave', (e) => {
    const r = run;
    if (!r || !r.live || !r.graphics || !r.module) return;
    // A finger leaves the screen at the end of every tap: the echo the tap
    // named stays in the bar until the next touch.
    if (e.pointerType === 'touch') return;
    r.pointer = [-1, -1];
    showTitle(r, ask(r, '_echolab_web_point', ...r.pointer)[0]);
  });

  const imageWords = new Uint32Array(image.data.buffer);

  function draw(pixels) {
    for (let i = 0; i < pixels.length; ++i) imageWords[i] = ECHOLAB_PIXEL_WORDS[pixels[i] & 15];
    context.putImageData(image, 0, 0);
    drawView();
  }

  // A picture from the program, some 60 a second during a run: its colour
  // indices kept for saving, in the array the run already has, and its
  // canvas bytes (the program converts them) drawn from where they are.
  // Only the rows [top, bottom) differ from what the canvas has: a run
  // draws a band of rows a frame, and the browser copies what it is given
  // once more for the screen.
  function picture(r, pixels, rgba, top, bottom) {
    if (!r.shown) r.shown = new Uint8Array(WIDTH * HEIGHT);
    if (top >= bottom) return;
    r.shown.set(pixels.subarray(top * WIDTH, bottom * WIDTH), top * WIDTH);
    const bytes = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
    context.putImageData(new ImageData(bytes, WIDTH, HEIGHT), 0, 0, 0, top, WIDTH, bottom - top);
    drawView(top, bottom);
  }

  // The smooth view: every pixel a whole square of the next whole factor;
  // only the rows [top, bottom) where only they changed.
  function drawView(top = 0, bottom = HEIGHT) {
    if (view.hidden) return;
    viewContext.imageSmoothingEnabled = false;
    const factor = view.width / WIDTH;
    viewContext.drawImage(canvas, 0, top, WIDTH, bottom - top,
      0, top * factor, view.width, (bottom - top) * factor);
  }

  // The picture as large as the screen allows, with black bars. A whole
  // factor of device pixels keeps every pixel sharp; it is taken where it
  // fills at least 80 % of the room in the tighter direction. Elsewhere (a
  // laptop's 768 or 800 lines, a phone) the picture fills the room and is
  // drawn at the next whole factor, which the browser scales down smoothly:
  // every line stays visible and as wide as every other, only softer.
  const SHARP_SHARE = 0.8;
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const width = screenBox.clientWidth;
    const height = screenBox.clientHeight;
    const room = Math.min((width * ratio) / WIDTH, (height * ratio) / HEIGHT);  // device px a pixel
    const whole = Math.floor(room);
    const sharp = whole >= 1 && whole >= SHARP_SHARE * room;
    const scale = (sharp ? whole : room) / ratio;
    const w = WIDTH * scale;
    const h = HEIGHT * scale;
    // Whole device pixels for the corner too, so no column is split.
    const left = `${Math.floor(((width - w) / 2) * ratio) / ratio}px`;
    const top = `${Math.floor(((height - h) / 2) * ratio) / ratio}px`;
    for (const c of [canvas, view]) {
      c.style.width = `${w}px`;
      c.style.height = `${h}px`;
      c.style.left = left;
      c.style.top = top;
    }
    // The exact picture stays on top, see-through, for the pointer.
    canvas.classList.toggle('behind-view', !sharp);
    fitted = { sharp, factor: Math.max(2, Math.ceil(room)) };
    placeView();
    fitTerminal();
  }
  let fitted = null;  // what the last fit decided for the smooth view

  // The smooth view where the picture is shown and not sharp. Without a
  // look at the layout: the page's graphics open and close once a cycle,
  // just after the console has changed, and a look would lay out all of it.
  function placeView() {
    view.hidden = !fitted || fitted.sharp || canvas.hidden;
    if (view.hidden) return;
    if (view.width !== WIDTH * fitted.factor) {
      view.width = WIDTH * fitted.factor;
      view.height = HEIGHT * fitted.factor;
    }
    drawView();
  }

  // Enough columns for the program's lines where the screen is wide; on a
  // phone fewer, with a font that stays readable.
  function fitTerminal() {
    const width = consoleBox.clientWidth - 8;
    const height = consoleBox.clientHeight - 8;
    if (width <= 0 || height <= 0) return;
    const fontSize = Math.max(11, Math.min(20, Math.floor(width / 80 / 0.6)));
    if (termApi.option('fontSize') !== fontSize) termApi.setOption('fontSize', fontSize);
    const cellWidth = fontSize * 0.6;
    const cellHeight = fontSize * 1.2;
    const cols = Math.max(20, Math.min(80, Math.floor(width / cellWidth)));
    const rows = Math.max(5, Math.floor(height / cellHeight));
    if (cols !== term.cols || rows !== term.rows) term.resize(cols, rows);
  }

  window.addEventListener('resize', fit);
  // Also where the room changes without a resize of the window (the
  // classroom's panel), and where the console is shown again and its
  // terminal has to fit a room that changed while it was hidden. Called
  // once the layout is done, so that the fit's look costs nothing.
  const resized = new ResizeObserver(() => fit());
  resized.observe(screenBox);
  resized.observe(consoleBox);

  // -- keys and taps -----------------------------------------------------

  const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock',
    'NumLock', 'ScrollLock', 'Fn', 'OS', 'Dead', 'Unidentified', 'Process']);

  function isSaveKey(e) {
    return (e.ctrlKey || e.metaKey) && (e.key === 's' || e.key === 'S' || e.key === 'ы' || e.key === 'Ы');
  }

  window.addEventListener('keydown', (e) => {
    const r = run;
    // The explorer (explorer.js) has the page's keys while it is shown.
    if (!r || !r.live || document.body.classList.contains('exploring')) return;
    // Keys typed into a form of the page's own (data-own-keys) are not
    // the program's.
    if (e.target instanceof Element && e.target.closest('[data-own-keys]')) return;
    if (isSaveKey(e)) {
      e.preventDefault();
      if (r.graphics) saveChart();
      return;
    }
    if (r.status !== null) {
      if (e.key === 'Enter') {
        e.preventDefault();
        start();
      }
      return;
    }
    // Keys that never continue: modifiers, and the browser's own.
    if (MODIFIERS.has(e.key) || e.key === 'F11' || e.key === 'F5' || (e.altKey && e.key === 'Enter') ||
        ((e.ctrlKey || e.metaKey) && !r.waiting)) return;
    if (r.graphics) {
      // The graphics screen takes keys only at its key wait, or to show the
      // rest of a played-back run; they are not for the console either.
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat) return;
      if (r.waiting && r.waiting.kind === 'key') finishWait(r);
      else r.skip = true;
      return;
    }
    if (r.waiting && r.waiting.kind === 'key') {
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) finishWait(r);
    }
  }, true);

  // On a chart a click or a tap names the echo whose spike is under it, as
  // in the window, and is never the key: a click just beside a spike must
  // not take the chart away. The chart goes on with a key or the «Ввод ⏎»
  // button. During a played-back run a click shows the rest at once. At the
  // console's key waits (the report, the give-up screen) a tap is the key,
  // a tablet having no other; elsewhere it gives the console the focus.
  screenBox.addEventListener('pointerdown', (e) => {
    const r = run;
    if (!r || !r.live || r.status !== null) return;
    if (r.graphics) {
      if (r.module) {
        r.replies = [];
        r.pointer = surfacePixel(e);
        r.module._echolab_web_click(r.screen, ...r.pointer);
        showTitle(r, r.replies[0]);
      }
      e.preventDefault();
      if (!r.waiting) r.skip = true;
      return;
    }
    if (r.waiting && r.waiting.kind === 'key') {
      e.preventDefault();
      finishWait(r);
    } else {
      term.focus();
    }
  });

  // The on-screen Enter: ends a line, goes on at any key wait, and shows
  // the rest of a played-back run.
  document.getElementById('enter').addEventListener('click', () => {
    const r = run;
    if (r && r.live && r.status === null && r.graphics) {
      if (r.waiting && r.waiting.kind === 'key') finishWait(r);
      else if (!r.waiting) r.skip = true;
      return;
    }
    typed('\r');
    term.focus();
  });

  // -- saving --------------------------------------------------------------

  function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function adler32(bytes) {
    let a = 1;
    let b = 0;
    for (let i = 0; i < bytes.length; ) {
      const end = Math.min(i + 5552, bytes.length);
      for (; i < end; ++i) {
        a += bytes[i];
        b += a;
      }
      a %= 65521;
      b %= 65521;
    }
    return ((b << 16) | a) >>> 0;
  }

  // zlib data of `raw`: compressed where the browser can, else in stored
  // blocks, which every decoder reads just as well.
  async function zlib(raw) {
    if (typeof CompressionStream === 'function') {
      const stream = new Blob([raw]).stream().pipeThrough(new CompressionStream('deflate'));
      return new Uint8Array(await new Response(stream).arrayBuffer());
    }
    const blocks = Math.ceil(raw.length / 65535);
    const out = new Uint8Array(2 + raw.length + blocks * 5 + 4);
    out.set([0x78, 0x01]);
    let o = 2;
    for (let i = 0; i < raw.length; i += 65535) {
      const n = Math.min(65535, raw.length - i);
      out.set([i + n >= raw.length ? 1 : 0, n & 0xff, n >> 8, ~n & 0xff, (~n >> 8) & 0xff], o);
      out.set(raw.subarray(i, i + n), o + 5);
      o += 5 + n;
    }
    new DataView(out.buffer).setUint32(o, adler32(raw));
    return out;
  }

  // The picture as an 8-bit palette PNG with the 16 colours: the
  // renderer's pixels, in a simpler encoding.
  async function png(pixels) {
    const chunk = (type, data) => {
      const out = new Uint8Array(12 + data.length);
      const view = new DataView(out.buffer);
      view.setUint32(0, data.length);
      out.set(encoder.encode(type), 4);
      out.set(data, 8);
      view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
      return out;
    };
    const header = new Uint8Array(13);
    const hv = new DataView(header.buffer);
    hv.setUint32(0, WIDTH);
    hv.setUint32(4, HEIGHT);
    header.set([8, 3, 0, 0, 0], 8);
    const plte = new Uint8Array(ECHOLAB_PALETTE.length * 3);
    ECHOLAB_PALETTE.forEach((c, i) => plte.set([c >> 16, (c >> 8) & 0xff, c & 0xff], i * 3));
    const raw = new Uint8Array(HEIGHT * (WIDTH + 1));
    for (let y = 0; y < HEIGHT; ++y) raw.set(pixels.subarray(y * WIDTH, (y + 1) * WIDTH), y * (WIDTH + 1) + 1);
    const parts = [
      new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header), chunk('PLTE', plte), chunk('IDAT', await zlib(raw)),
      chunk('IEND', new Uint8Array(0)),
    ];
    return new Blob(parts, { type: 'image/png' });
  }

  // The picture on the screen under the name the window would give it.
  async function saveChart() {
    const r = run;
    if (!r || !r.graphics || !r.shown || !r.module) return;
    const [name, saved, ms] = ask(r, '_echolab_web_save');
    const pixels = r.shown.slice();
    let title = saved;
    try {
      download(name, await png(pixels), 'image/png');
    } catch (e) {
      // The browser's own words are English; the cause goes to its console.
      console.error(e);
      if (!r.live || !r.graphics) return;
      title = ask(r, '_echolab_web_save_failed')[0];
    }
    showTitle(r, title);
    // The program's title once the message has run out.
    setTimeout(() => {
      if (!r.live || !r.graphics || !r.module) return;
      showTitle(r, ask(r, '_echolab_web_point', ...r.pointer)[0]);
    }, Number(ms) + 1);
  }

  // The console's text for a person to read: each new screen after a line
  // of dashes, where console.txt has a form feed, which editors show as a
  // box. A clear at the very start, or right after another, adds none.
  const SCREEN_LINE = '-'.repeat(40) + '\n';
  function readableText(text) {
    let out = '';
    for (const [i, screen] of text.split('\f').entries()) {
      if (i > 0 && out !== '' && !out.endsWith(SCREEN_LINE)) out += (out.endsWith('\n') ? '' : '\n') + SCREEN_LINE;
      out += screen;
    }
    return out;
  }

  function saveText() {
    if (!run) return;
    try {
      download('echolab-console.txt', encoder.encode(readableText(String(run.transcript))),
        'text/plain;charset=utf-8');
    } catch (e) {
      console.error(e);
      if (run.status === null) {
        message.textContent = 'Текст не сохранён: браузер не дал записать echolab-console.txt';
        message.className = '';
      }
    }
  }

  saveChartButton.addEventListener('click', saveChart);
  document.getElementById('save-text').addEventListener('click', saveText);
  document.getElementById('restart').addEventListener('click', () => start());

  // -- starting ------------------------------------------------------------

  // How a run is shown, as echolab's --pace, and the rules it follows, as
  // its --rules: from the page's address (#pace=instant, normal or slow,
  // &rules=classic or physical) or the bar; each applies from the next
  // start on. The address keeps both, so a reload keeps them; the rules are
  // also kept in the browser's storage, so that a page opened again later
  // follows the rules chosen last.
  const paceChoice = document.getElementById('pace');
  const rulesChoice = document.getElementById('rules');
  const RULES_KEY = 'echolab.rules';
  function keepChoices() {
    const rules = rulesChoice.value === 'classic' ? '' : `&rules=${rulesChoice.value}`;
    history.replaceState(null, '', `#pace=${paceChoice.value}${rules}`);
  }
  // The page names the rules where no classic text is touched: the tab's
  // title and the bar's choice.
  function showRules() {
    document.title = rulesChoice.value === 'physical' ? 'echolab — Правила: физические' : 'echolab';
  }
  {
    const asked = /(?:^|[#&])pace=(instant|normal|slow)\b/.exec(location.hash);
    if (asked) paceChoice.value = asked[1];
    const rulesAsked = /(?:^|[#&])rules=(classic|physical)\b/.exec(location.hash);
    let stored = null;
    try {
      stored = localStorage.getItem(RULES_KEY);
    } catch (e) {
      // Storage may be refused (a private window, a file's origin); the
      // address still keeps the choice.
    }
    if (rulesAsked) rulesChoice.value = rulesAsked[1];
    else if (stored === 'classic' || stored === 'physical') rulesChoice.value = stored;
    showRules();
    paceChoice.addEventListener('change', () => {
      keepChoices();
      term.focus();
    });
    rulesChoice.addEventListener('change', () => {
      keepChoices();
      try {
        localStorage.setItem(RULES_KEY, rulesChoice.value);
      } catch (e) {
        // As above: the address keeps it.
      }
      showRules();
      term.focus();
    });
  }

  // The program compiled once: each start makes a fresh instance of it
  // (fresh tables), and the code the engine has optimised in one run serves
  // the next from its start.
  let module = null;
  function compiled() {
    if (!module) module = WebAssembly.compile(wasmBinary);
    return module;
  }

  function start() {
    if (run) run.live = false;
    run = newRun();
    const r = run;
    flushOutput();  // what the old run wrote goes before the reset, as written
    term.reset();
    consoleBox.hidden = false;
    canvas.hidden = true;
    saveChartButton.disabled = true;
    message.textContent = '';
    message.className = '';
    fit();
    term.focus();
    r.module = {
      page: hooks(r),
      wasmBinary,
      instantiateWasm: (imports, receive) => {
        compiled().then((module) => WebAssembly.instantiate(module, imports))
          .then((instance) => receive(instance, null), (e) => r.module.onAbort(String(e)));
        return {};  // the exports come through receive
      },
      arguments: ['--pace', paceChoice.value, '--rules', rulesChoice.value],
      print: (text) => console.log(text),
      printErr: (text) => console.error(text),
      onAbort: (what) => {
        if (!r.live) return;
        pause(r);
        // The engine's own words are English; they go to the browser's
        // console for whoever looks into it.
        console.error(what);
        message.textContent = 'Внутренняя ошибка программы. Нажмите «Начать заново».';
        message.className = 'ended';
      },
    };
    tell(r, 'start');
    createEcholab(r.module);
  }

  window.echolab = Object.freeze({
    // The console's text as echolab-render writes console.txt.
    transcript: () => (run ? String(run.transcript) : ''),
    // What the program waits for: "line", "key", "running" or "ended".
    state,
    // The exit status once ended, else null.
    status: () => (run ? run.status : null),
    // How many times the program has begun to wait for a line or a key.
    waits: () => (run ? run.waits : 0),
    // Milliseconds the program has run since it started, waits excluded.
    busyMs: () => (run ? run.busyMs + (run.waiting || run.status !== null ? 0 : performance.now() - run.resumedAt) : 0),
    // The picture now on the screen as a PNG, as the save button writes it.
    chartPng: async () => (run && run.shown ? new Uint8Array(await (await png(run.shown)).arrayBuffer()) : null),
    restart: () => start(),
  });

  start();
})();
