// The browser edition in headless chromium, opened from disk as a student
// opens it. Usage: node page_test.js CASE   (node page_test.js --list)
// Every case also checks that the page made no request and raised no error.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const t = require('./support');

const RENDER = process.env.ECHOLAB_RENDER || path.join(t.ROOT, 'build', 'echolab-render');

function golden(name, file) {
  return fs.readFileSync(path.join(t.GOLDEN, name, file), 'utf8');
}

// What echolab-render, the terminal's program without a terminal, makes of
// the same answers: the console text and the exit status.
function rendered(answers) {
  assert.ok(fs.existsSync(RENDER), `${RENDER} is missing: build the normal preset first, or set ECHOLAB_RENDER`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-render-'));
  const file = path.join(dir, 'answers.txt');
  fs.writeFileSync(file, answers);
  let status = 0;
  try {
    execFileSync(RENDER, ['-o', dir, file], { stdio: ['ignore', 'ignore', 'inherit'] });
  } catch (e) {
    if (typeof e.status !== 'number') throw e;
    status = e.status;
  }
  const text = fs.readFileSync(path.join(dir, 'console.txt'), 'utf8');
  fs.rmSync(dir, { recursive: true, force: true });
  return { text, status };
}

const transcript = (page) => page.evaluate(() => window.echolab.transcript());

// Plays the golden session `name`: every chart at its key wait against its
// golden PNG, then the console text byte for byte.
async function playGolden(page, name) {
  const seen = [];
  const status = await t.play(page, golden(name, 'answers.txt'), {
    onKey: async (chart) => {
      if (!chart) return;
      seen.push(chart);
      t.assertSamePicture(await t.canvasPicture(page), t.goldenImage(path.join(t.GOLDEN, name, `${chart}.png`)),
        `${name}/${chart}`);
    },
  });
  const charts = fs.readdirSync(path.join(t.GOLDEN, name)).filter((f) => f.endsWith('.png'))
    .map((f) => f.slice(0, -4)).sort();
  assert.deepEqual([...seen].sort(), charts, `${name}: the charts shown`);
  t.assertSameText(await transcript(page), golden(name, 'console.txt'), `${name}/console.txt`);
  return status;
}

// Sessions that are not golden, each played in the page and by the
// renderer; the console texts and statuses must agree.
const LIKE_THE_TERMINAL = [
  // Not numbers at every kind of prompt; "2.5" for a count leaves ".5".
  ['not numbers', '1\nabc\n2.5\n1\n100\n0,5\n0.5\n1500\nx\n0\n-\n0\n'],
  // A 16-bit count (40000 is -25536), Russian letters typed, an exponent.
  ['wraps and letters', 'да\n40000\n1\n1e2\n5e-1\n1.5e3\n0\n0\n'],
  // Refused reflection coefficients until the give-up screen.
  ['give-up', '1\n1\n100\n2\n3\n-1\n1.5\n7\n9\n'],
  // A byte-order mark before the first answer (pasted from a Windows file).
  ['byte-order mark', '\uFEFF1\n1\n100\n0.5\n1500\n0\n0\n'],
  // The input ends in the middle of the dialogue.
  ['end of input', '1\n2\n100\n0.5'],
];

const cases = {};

for (const name of fs.readdirSync(t.GOLDEN).filter((n) => fs.existsSync(path.join(t.GOLDEN, n, 'answers.txt')))) {
  cases[`golden/${name}`] = async ({ page }) => {
    assert.equal(await playGolden(page, name), 0);
  };
}

for (const [name, answers] of LIKE_THE_TERMINAL) {
  cases[`terminal/${name.replaceAll(' ', '-')}`] = async ({ page }) => {
    const expected = rendered(answers);
    const status = await t.play(page, answers);
    t.assertSameText(await transcript(page), expected.text, `terminal/${name}.txt`);
    assert.equal(status, expected.status, 'exit status');
  };
}

// The give-up screen waits for a key (a tap will do), then the page says
// the program has ended, with its status in words.
cases['give-up-screen'] = async ({ page }) => {
  for (const answer of ['1', '1', '100', '2', '3', '-1', '1.5', '7', '9']) {
    assert.equal(await t.settled(page), 'line');
    await t.andWait(page, () => t.typeLine(page, answer));
  }
  assert.equal(await t.settled(page), 'key');
  assert.match(await transcript(page), /Хватит пpикалываться\. Обpатитесь за помощью к лабоpанту\.Press что нибудь\.$/);
  await t.andWait(page, () => page.mouse.click(200, 200));
  assert.equal(await page.evaluate(() => window.echolab.state()), 'ended');
  assert.equal(await page.evaluate(() => window.echolab.status()), 0);
  assert.match(await page.$eval('#message', (m) => m.textContent), /завершена.*код 0/);
};

// A paste of a megabyte: garbage lines, one long line, then a session.
// It is taken line by line as in the terminal, and the page keeps handling
// events while the program reads it.
cases['paste'] = async ({ page }) => {
  const garbage = 'мусор\n'.repeat(20000);
  const long = 'z'.repeat(1024 * 1024 - garbage.length - 200) + '\n';
  const answers = garbage + long + golden('one-barrier', 'answers.txt');
  const expected = rendered(answers);
  assert.equal(await t.settled(page), 'line');
  // The page's events for a classroom's script, in their order: each
  // 'lines' event as its texts, the others by name.
  await page.evaluate(() => {
    window.told = [];
    window.addEventListener('echolab', (e) => {
      const d = e.detail;
      window.told.push(d.what === 'lines' ? d.texts : `${d.what}${d.kind ? ` ${d.kind}` : ''}`);
    });
  });
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.querySelector('.xterm-helper-textarea').dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, answers);
  // Each look is an event the page handles; some must come while the
  // program is still reading the paste.
  let midway = 0;
  for (;;) {
    const [state, length] = await page.evaluate(() => [window.echolab.state(), window.echolab.transcript().length]);
    if (state === 'key') break;
    if (length > 0 && length < expected.text.indexOf('\f', 1)) ++midway;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.ok(midway > 0, 'the page answered while the paste was being read');
  const status = await t.play(page, '');
  t.assertSameText(await transcript(page), expected.text, 'paste/console.txt');
  assert.equal(status, expected.status);
  // Every line, each once and in order, before the program's end; the
  // paste's in more than one event, as the page took its turns.
  const told = await page.evaluate(() => window.told);
  assert.deepEqual(told.filter((e) => Array.isArray(e)).flat(), answers.split('\n').slice(0, -1), 'the lines told');
  assert.ok(told.slice(0, told.indexOf('wait key')).filter((e) => Array.isArray(e)).length > 1,
    'the paste was told in one event');
  assert.equal(told.at(-1), 'ended');
};

// A paste longer than the screen and its scrollback: the terminal ends up
// holding exactly what it holds when it is given every line of the echo and
// of the program's answers to it, though the page leaves out what would
// only scroll away. The reference is a second terminal of the same size
// given all of it.
cases['long-paste-scrollback'] = async ({ open }) => {
  const { page, close } = await open({});
  try {
    // Every terminal the page makes, for a look at its whole buffer.
    await page.evaluateOnNewDocument(() => {
      window.terminals = [];
      let kept;
      Object.defineProperty(window, 'Terminal', {
        configurable: true,
        get: () => kept,
        set: (Original) => {
          kept = class extends Original {
            constructor(...args) {
              super(...args);
              window.terminals.push(this);
            }
          };
          window.OriginalTerminal = Original;
        },
      });
    });
    await page.reload({ waitUntil: 'load' });
    assert.equal(await t.settled(page), 'line');
    const before = await transcript(page);
    const waits = await page.evaluate(() => window.echolab.waits());
    const line = 'мусор\n';
    const lines = 3000;
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      document.querySelector('.xterm-helper-textarea').dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, line.repeat(lines));
    // Taken, and the program waits for the next.
    await page.waitForFunction((w) => window.echolab.state() === 'line' && window.echolab.waits() > w,
      { polling: 20, timeout: 120000 }, waits);
    const after = (await transcript(page)).slice(before.length);
    // Not a single answer of the program holds the line it refuses.
    const answers = after.split(line).join('');
    assert.equal(after.length - answers.length, lines * line.length, 'every pasted line taken');
    const clear = '\x1b[H\x1b[2J\x1b[3J';
    const stream = before.replaceAll('\f', clear) + line.repeat(lines).replaceAll('\n', '\r\n') +
      answers.replaceAll('\f', clear);
    const [shown, expected] = await page.evaluate(async (text) => {
      const term = window.terminals[0];
      const contents = (t) => {
        const b = t.buffer.active;
        const rows = [];
        for (let i = 0; i < b.length; ++i) {
          const l = b.getLine(i);
          rows.push(`${l.isWrapped ? '+' : ' '}${l.translateToString(true)}`);
        }
        return { rows, cursor: [b.cursorX, b.cursorY, b.baseY, b.viewportY] };
      };
      // What the page has given its terminal is parsed by now.
      await new Promise((resolve) => term.write('', resolve));
      const reference = new window.OriginalTerminal({ cols: term.cols, rows: term.rows, convertEol: true,
        scrollback: term.options.scrollback });
      await new Promise((resolve) => reference.write(text, resolve));
      return [contents(term), contents(reference)];
    }, stream);
    assert.ok(expected.rows.length > 1000, 'the scrollback is full');
    assert.deepEqual(shown.cursor, expected.cursor, 'the cursor and the scroll position');
    assert.deepEqual(shown.rows, expected.rows, 'the rows and the scrollback');
  } finally {
    await close();
  }
};

// The run is drawn as it goes: while the rays of the longest run travel,
// the canvas is given one growing picture after another, each with more
// dots than the one before.
cases['drawn-as-it-goes'] = async ({ page }) => {
  const answers = ['0', '3', '90', '0.5', '1500', '0', '30', '0.5', '1500', '0', '60', '0.5', '1500'];
  for (const answer of answers) {
    assert.equal(await t.settled(page), 'line');
    await t.andWait(page, () => t.typeLine(page, answer));
  }
  // Every picture the page puts on a canvas, by its number of lit pixels.
  await page.evaluate(() => {
    window.litCounts = [];
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
      let lit = 0;
      for (let i = 0; i < image.data.length; i += 4) lit += image.data[i] | image.data[i + 1] | image.data[i + 2] ? 1 : 0;
      window.litCounts.push(lit);
      return put.call(this, image, ...rest);
    };
  });
  await t.andWait(page, () => t.typeLine(page, '0'));  // the last attenuation: the run
  assert.equal(await page.evaluate(() => window.echolab.state()), 'key');
  const lit = await page.evaluate(() => window.litCounts);
  const growing = lit.filter((n, i) => i > 0 && n > lit[i - 1]).length;
  assert.ok(growing >= 3, `the picture grew only ${growing} times while the run went on: ${lit}`);
};

// The pointer over a chart: the bar reads the chart's values under it, as
// the window's title does; a click on an echo's spike names the echo and
// leaves the key wait waiting; a click beside it, or anywhere else on the
// chart, is no key either (only a key or the «Ввод ⏎» button is).
cases['chart-readout'] = async ({ page }) => {
  const at = async (x, y) => {
    const box = await page.$eval('canvas[width="640"]', (c) => {
      const r = c.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    });
    return [box.left + ((x + 0.5) * box.width) / 640, box.top + ((y + 0.5) * box.height) / 480];
  };
  const bar = () => page.$eval('#message', (m) => m.textContent);
  await t.play(page, golden('one-barrier', 'answers.txt'), {
    onKey: async (chart) => {
      if (chart === '01-paths') {
        await page.mouse.move(...(await at(300, 100)));
        assert.match(await bar(), /^echolab — X = [\d.]+ мм, t = [\d.]+ мкс$/);
        await page.mouse.move(...(await at(600, 400)));
        assert.equal(await bar(), '', 'off the plot area');
      } else if (chart === '01-echoes') {
        await page.mouse.move(...(await at(300, 200)));
        assert.match(await bar(), /^echolab — t = [\d.]+ мкс, A = [\d.]+$/);
        // The only echo's spike stands at the right edge, from row 160 down.
        await page.mouse.click(...(await at(540, 220)));
        assert.match(await bar(), /^echolab — эхо 1: время [\d.]+, интенс\. 50\.00$/);
        assert.equal(await page.evaluate(() => window.echolab.state()), 'key');
        await page.mouse.move(...(await at(300, 200)));
        assert.match(await bar(), /^echolab — t = /, 'the echo is named while the pointer stays on it');
        const waits = await page.evaluate(() => window.echolab.waits());
        for (const [x, y] of [[544, 220], [536, 220], [300, 400]]) {
          await page.mouse.click(...(await at(x, y)));
          assert.equal(await page.evaluate(() => window.echolab.state()), 'key', `a click at ${x}, ${y} is no key`);
          assert.doesNotMatch(await bar(), /эхо/, `a click at ${x}, ${y} names no echo`);
        }
        assert.equal(await page.evaluate(() => window.echolab.waits()), waits);
        await t.andWait(page, () => page.keyboard.press('Space'));
      }
    },
  });
  t.assertSameText(await transcript(page), golden('one-barrier', 'console.txt'), 'chart-readout/console.txt');
};

// At the slow pace the run is played back over some 20 seconds; a key
// during it shows the rest at once, and is not taken for the key wait.
cases['playback'] = async ({ open }) => {
  const { page, close, requests } = await open({ pace: 'slow' });
  try {
    const name = 'two-barriers';
    const lines = golden(name, 'answers.txt').split('\n').filter((l) => l);
    const last = lines.length - 2;  // the last attenuation; then the repeat answer
    for (const answer of lines.slice(0, last)) {
      assert.equal(await t.settled(page), 'line');
      await t.andWait(page, () => t.typeLine(page, answer));
    }
    await t.typeLine(page, lines[last]);
    const pictures = new Set();
    while (pictures.size < 3) {
      assert.equal(await page.evaluate(() => window.echolab.state()), 'running', 'still played back');
      if (await t.graphicsShown(page)) pictures.add((await t.canvasPicture(page)).rgba.toString('base64'));
    }
    const waits = await page.evaluate(() => window.echolab.waits());
    await page.keyboard.press('Space');
    // The rest of the run takes the page milliseconds; the playback left
    // would take more than ten seconds. The bound leaves room for a busy
    // machine and still tells the two apart.
    assert.equal(await t.settled(page, 5000), 'key', 'the key wait, at once after the key');
    assert.equal(await page.evaluate(() => window.echolab.waits()), waits + 1, 'the chart waits for its own key');
    t.assertSamePicture(await t.canvasPicture(page), t.goldenImage(path.join(t.GOLDEN, name, '01-paths.png')),
      'playback/01-paths');
    await t.andWait(page, () => page.keyboard.press('Space'));
    t.assertSamePicture(await t.canvasPicture(page), t.goldenImage(path.join(t.GOLDEN, name, '01-echoes.png')),
      'playback/01-echoes');
    await t.play(page, lines.slice(last + 1).join('\n') + '\n');
    t.assertSameText(await transcript(page), golden(name, 'console.txt'), 'playback/console.txt');
    assert.deepEqual(requests, []);
  } finally {
    await close();
  }
};

// After the end, Enter starts the program again, fresh; so does the button,
// in the middle of a run.
cases['start-again'] = async ({ page }) => {
  assert.equal(await playGolden(page, 'one-barrier'), 0);
  assert.match(await page.$eval('#message', (m) => m.textContent), /завершена/);
  await page.keyboard.press('Enter');
  assert.equal(await t.settled(page), 'line');
  assert.equal(await page.$eval('#message', (m) => m.textContent), '');
  await t.typeLine(page, '1');
  await t.typeLine(page, '3');
  await page.click('#restart');
  assert.equal(await t.settled(page), 'line');
  assert.equal(await playGolden(page, 'two-cycles'), 0);
};

// The picture fills at least 80 % of the room in the tighter direction on
// common screens (a page's room: the screen less the browser's bars). Where
// a whole factor of device pixels does that, it is taken, whole and sharp:
// a screenshot is the golden picture with every pixel repeated. Elsewhere
// the picture fills the room, smoothly scaled, and no lit pixel of the
// golden picture is lost. Each screenshot is kept in the failures folder
// for a person to look at.
cases['viewports'] = async ({ open }) => {
  const sizes = [
    { width: 1366, height: 768 - 110, deviceScaleFactor: 1 },
    { width: 1536, height: 864 - 110, deviceScaleFactor: 1.25 },
    { width: 1280, height: 800 - 110, deviceScaleFactor: 1 },
    { width: 1280, height: 800, deviceScaleFactor: 1 },
    { width: 360, height: 640 - 80, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    { width: 375, height: 667, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
    { width: 1920, height: 1080 - 110, deviceScaleFactor: 1 },
    { width: 1920, height: 1080, deviceScaleFactor: 1 },
  ];
  const picture = t.goldenImage(path.join(t.GOLDEN, 'one-barrier', '01-echoes.png'));
  for (const viewport of sizes) {
    const { page, close, requests } = await open({ viewport });
    try {
      await t.play(page, golden('one-barrier', 'answers.txt'), {
        onKey: async (chart) => {
          if (chart !== '01-echoes') return;
          const box = await page.$eval('canvas[width="640"]', (c) => {
            const r = c.getBoundingClientRect();
            return { x: r.x, y: r.y, width: r.width, height: r.height };
          });
          const label = `viewport-${viewport.width}x${viewport.height}@${viewport.deviceScaleFactor}`;
          fs.mkdirSync(t.FAILURES, { recursive: true });
          await page.screenshot({ path: path.join(t.FAILURES, `${label}.png`) });
          assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width + 0.01 &&
            box.y + box.height <= viewport.height + 0.01, `${label}: the whole picture is in the window`);
          const ratio = viewport.deviceScaleFactor;
          const [roomW, roomH] = await page.$eval('#screen', (s) => [s.clientWidth, s.clientHeight]);
          const room = Math.min((roomW * ratio) / 640, (roomH * ratio) / 480);
          const scale = (box.width * ratio) / 640;
          assert.ok(scale >= 0.8 * room - 1e-6, `${label}: ${scale} device pixels a pixel, room for ${room}`);
          const shot = t.decodePng(Buffer.from(await page.screenshot({ clip: box, captureBeyondViewport: false })));
          if (Math.abs(scale - Math.round(scale)) < 1e-6) {
            t.assertSamePicture(shot, t.goldenImage(path.join(t.GOLDEN, 'one-barrier', '01-echoes.png'),
              Math.round(scale)), label);
            return;
          }
          // Smoothly scaled: every lit pixel of the picture shows.
          let lost = 0;
          for (let y = 0; y < 480; ++y) {
            for (let x = 0; x < 640; ++x) {
              const g = (y * 640 + x) * 4;
              if (picture.rgba[g] + picture.rgba[g + 1] + picture.rgba[g + 2] === 0) continue;
              const sx = Math.min(shot.width - 1, Math.floor(((x + 0.5) * shot.width) / 640));
              const sy = Math.min(shot.height - 1, Math.floor(((y + 0.5) * shot.height) / 480));
              const p = (sy * shot.width + sx) * 4;
              if (Math.max(shot.rgba[p], shot.rgba[p + 1], shot.rgba[p + 2]) < 40) ++lost;
            }
          }
          assert.equal(lost, 0, `${label}: lit pixels lost in the smooth picture`);
        },
      });
      assert.deepEqual(requests, []);
    } finally {
      await close();
    }
  }
};

// The two save buttons: the chart on the screen as a PNG, the console's
// text as a .txt file.
cases['save'] = async ({ open }) => {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'echolab-downloads-'));
  const { page, close, requests, downloaded: arrived } = await open({ downloads });
  try {
    assert.equal(await page.$eval('#save-chart', (b) => b.disabled), true, 'no chart to save on the console');
    // Every text the bar shows, as it comes: the saved-file message stays
    // 4 s, and a loaded machine can take longer to finish the download.
    await page.evaluate(() => {
      const bar = document.getElementById('message');
      window.barTexts = [];
      new MutationObserver(() => window.barTexts.push(bar.textContent))
        .observe(bar, { childList: true, characterData: true, subtree: true });
    });
    await t.play(page, golden('two-barriers', 'answers.txt'), {
      onKey: async (chart) => {
        if (!chart) return;
        await page.evaluate(() => { window.barTexts = []; });
        await page.click('#save-chart');
        const png = await arrived(`echolab-${chart}.png`);
        t.assertSamePicture(t.decodePng(png), t.goldenImage(path.join(t.GOLDEN, 'two-barriers', `${chart}.png`)),
          `save/${chart}`);
        assert.deepEqual(await page.evaluate(() => window.barTexts.filter((text) => text !== '').slice(0, 1)),
          [`echolab — сохранено: echolab-${chart}.png`]);
        if (chart === '01-echoes') {
          // A second picture of the same chart gets the next number (Ctrl+S).
          await page.keyboard.down('Control');
          await page.keyboard.press('KeyS');
          await page.keyboard.up('Control');
          await arrived(`echolab-${chart}-2.png`);
          assert.equal(await page.evaluate(() => window.echolab.state()), 'key', 'saving is not the key');
        }
      },
    });
    // The text for a person: a line of dashes between two screens where
    // console.txt has a form feed.
    await page.click('#save-text');
    const saved = (await arrived('echolab-console.txt')).toString('utf8');
    assert.ok(!saved.includes('\f'), 'no form feed in the saved text');
    const screens = golden('two-barriers', 'console.txt').split('\f').filter((screen) => screen !== '');
    t.assertSameText(saved, screens.map((screen, i) => (i + 1 < screens.length && !screen.endsWith('\n') ? screen + '\n' : screen))
      .join('-'.repeat(40) + '\n'), 'save/echolab-console.txt');
    assert.deepEqual(requests, []);
  } finally {
    await close();
    fs.rmSync(downloads, { recursive: true, force: true });
  }
};

// On a touch screen: the console asks for the number keyboard; a chart
// goes on with the «Ввод ⏎» button, a tap on a spike names its echo (and
// the name stays when the finger leaves), a tap elsewhere on a chart is no
// key; at the report a tap on the screen is the key.
cases['touch'] = async ({ open }) => {
  const { page, close, requests } = await open({
    viewport: { width: 800, height: 1280, deviceScaleFactor: 1, isMobile: true, hasTouch: true },
  });
  try {
    assert.equal(await page.$eval('.xterm-helper-textarea', (a) => a.getAttribute('inputmode')), 'decimal');
    assert.equal(await page.$eval('#enter', (b) => getComputedStyle(b).display !== 'none'), true,
      'an Enter button beside the number keyboard');
    const answers = golden('one-barrier', 'answers.txt').split('\n').filter((l) => l);
    const bar = () => page.$eval('#message', (m) => m.textContent);
    const at = async (x, y) => {
      const box = await page.$eval('canvas[width="640"]', (c) => {
        const r = c.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height };
      });
      return [box.left + ((x + 0.5) * box.width) / 640, box.top + ((y + 0.5) * box.height) / 480];
    };
    let enters = 0, taps = 0;
    for (;;) {
      const state = await t.settled(page);
      if (state === 'ended') break;
      if (state === 'line') {
        await t.andWait(page, async () => {
          await page.keyboard.type(answers.shift());
          await page.tap('#enter');
        });
      } else if (await t.graphicsShown(page)) {
        const waits = await page.evaluate(() => window.echolab.waits());
        if (enters === 1) {
          // The only echo's spike stands at x 540.
          await page.touchscreen.tap(...(await at(540, 220)));
          assert.match(await bar(), /^echolab — эхо 1: /, 'a tap on the spike names the echo');
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
          assert.match(await bar(), /^echolab — эхо 1: /, 'the name stays after the tap');
        }
        await page.touchscreen.tap(...(await at(300, 400)));
        assert.equal(await page.evaluate(() => window.echolab.waits()), waits, 'a tap on a chart is no key');
        assert.equal(await page.evaluate(() => window.echolab.state()), 'key');
        ++enters;
        await t.andWait(page, () => page.tap('#enter'));
      } else {
        ++taps;
        await t.andWait(page, () => page.touchscreen.tap(400, 400));
      }
    }
    assert.equal(enters, 2, 'two charts');
    assert.equal(taps, 1, 'the report');
    t.assertSameText(await transcript(page), golden('one-barrier', 'console.txt'), 'touch/console.txt');
    assert.deepEqual(requests, []);
  } finally {
    await close();
  }
};

// A held key's auto-repeat passes no key wait: only a fresh press goes on,
// at a chart and at the report.
cases['key-repeat'] = async ({ page }) => {
  const lines = golden('one-barrier', 'answers.txt').split('\n').filter((l) => l);
  for (const answer of lines.slice(0, -1)) {
    assert.equal(await t.settled(page), 'line');
    await t.andWait(page, () => t.typeLine(page, answer));
  }
  // Held at the path-time chart, then at the echo chart: the next wait (the
  // echo chart, the report) stays.
  for (const [key, next] of [['KeyX', 'the echo chart'], ['KeyY', 'the report']]) {
    assert.equal(await t.settled(page), 'key');
    await t.andWait(page, () => page.keyboard.down(key));
    assert.equal(await t.settled(page), 'key');
    const waits = await page.evaluate(() => window.echolab.waits());
    await page.keyboard.down(key);  // held: the browser repeats it
    await page.keyboard.down(key);
    assert.equal(await page.evaluate(() => window.echolab.waits()), waits, `the repeat passed ${next}`);
    assert.equal(await page.evaluate(() => window.echolab.state()), 'key');
    await page.keyboard.up(key);
  }
  await t.andWait(page, () => page.keyboard.press('Space'));
  assert.equal(await t.settled(page), 'line', 'the repeat question');
  await t.andWait(page, () => t.typeLine(page, lines[lines.length - 1]));
  t.assertSameText(await transcript(page), golden('one-barrier', 'console.txt'), 'key-repeat/console.txt');
};

// A picture the browser does not let the page save is told of in Russian.
cases['save-refused'] = async ({ page }) => {
  await t.play(page, golden('one-barrier', 'answers.txt'), {
    onKey: async (chart) => {
      if (chart !== '01-paths') return;
      await page.evaluate(() => {
        URL.createObjectURL = () => {
          throw new DOMException('Not allowed', 'SecurityError');
        };
        // The page logs the browser's words for whoever looks; that is no
        // error of the page here.
        console.error = () => {};
      });
      await page.click('#save-chart');
      await page.waitForFunction(() => document.getElementById('message').textContent !== '');
      assert.equal(await page.$eval('#message', (m) => m.textContent),
        'echolab — не сохранено: браузер не дал записать echolab-01-paths.png');
    },
  });
};

// The rules: classic unless chosen; the choice applies from the next start,
// names the rules in the tab's title, and is kept in the address (for a
// reload) and in the browser (for the page opened again).
cases['rules-choice'] = async ({ open }) => {
  const { page, close, requests } = await open({});
  try {
    const choice = () => page.$eval('#rules', (s) => s.value);
    assert.equal(await choice(), 'classic');
    assert.equal(await page.title(), 'echolab');
    await page.select('#rules', 'physical');
    assert.match(await page.evaluate(() => location.hash), /^#pace=instant&rules=physical$/);
    assert.equal(await page.title(), 'echolab — Правила: физические');
    // The run under way keeps its rules; the next start takes the new ones.
    await page.click('#restart');
    assert.equal(await playGolden(page, 'physical-two-barriers'), 0);
    assert.match(await transcript(page), /2, {7}0\.95 {6}18\.00/);
    // Reloaded with the rules gone from the address, the page remembers them.
    await page.evaluate(() => history.replaceState(null, '', '#pace=instant'));
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.echolab && window.echolab.state() !== 'running');
    assert.equal(await choice(), 'physical');
    assert.equal(await page.title(), 'echolab — Правила: физические');
    // The address wins over what the browser keeps.
    await page.evaluate(() => history.replaceState(null, '', '#pace=instant&rules=classic'));
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.echolab && window.echolab.state() !== 'running');
    assert.equal(await choice(), 'classic');
    assert.equal(await playGolden(page, 'two-barriers'), 0);
    assert.deepEqual(requests, []);
  } finally {
    await close();
  }
};

// Cases that open pages of their own, in other windows or with downloads.
const OWN_PAGES = new Set(['viewports', 'save', 'touch', 'playback', 'rules-choice', 'long-paste-scrollback']);
// The golden sessions under the physical rules are played in a page that
// follows them.
const pageOptions = (name) => (name.startsWith('golden/physical-') ? { rules: 'physical' } : {});

// Cases that open their own pages get `open`; the others one page.
t.runSuite(cases, {
  ownPages: OWN_PAGES,
  openOwn: (options) => t.openPage(options),
  openOne: (name) => t.openPage(pageOptions(name)),
  ownRequests: false,
});
