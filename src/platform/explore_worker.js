// The explorer's web worker, after the model's script (createExplorer): the
// page sends it the compiled WebAssembly once, then stacks to play; for
// each it answers with the progress of a long run and then everything the
// page shows of it. A run cannot be interrupted: the page ends the worker
// and starts another when a newer stack makes a run under way useless.
'use strict';
(function () {
  const PIXELS = 640 * 480;
  let model = null;
  let running = 0;
  // The readings of a chart by its scales: a stack changed but for its last
  // distance (or its last echo) reads its axes as before.
  const readings = new Map();
  const MAX_READINGS = 64;

  function run(M, job) {
    running = job.id;
    const bytes = new TextEncoder().encode(job.answers);
    const text = M._malloc(bytes.length + 1);
    M.HEAPU8.set(bytes, text);
    let pinned = 0;
    if (job.pinned) {
      pinned = M._malloc(job.pinned.length * 4 + 4);
      M.HEAPF32.set(job.pinned, pinned >> 2);
    }
    const started = performance.now();
    const r = M._echolab_explore(text, bytes.length, job.rules === 'physical' ? 1 : 0, pinned,
      job.pinned ? job.pinned.length / 2 : 0);
    M._free(text);
    if (pinned) M._free(pinned);
    const at = M._echolab_explore_json(r);
    const json = new TextDecoder().decode(M.HEAPU8.subarray(at, at + M._echolab_explore_json_size(r)));
    const picture = (which) => {
      const p = M._echolab_explore_picture(r, which);
      return M.HEAPU8.slice(p, p + PIXELS);
    };
    const words = (p) => (p ? new Int32Array(M.HEAPU8.slice(p, p + PIXELS * 4).buffer) : null);
    const read = (which) => {
      const key = `${which}:${M._echolab_explore_scale(r, which, 0)}:${M._echolab_explore_scale(r, which, 1)}`;
      if (!readings.has(key)) {
        if (readings.size >= MAX_READINGS) readings.delete(readings.keys().next().value);
        const p = M._echolab_explore_readings(r, which);
        let end = p;
        while (M.HEAPU8[end] !== 0) ++end;
        readings.set(key, new TextDecoder().decode(M.HEAPU8.subarray(p, end)));
      }
      return readings.get(key);
    };
    const ok = M._echolab_explore_charted(r) === 1;
    const result = {
      id: job.id,
      readings: ok ? [read(0), read(1)] : null,
      answers: job.answers,
      json,
      paths: picture(0),
      echoes: picture(1),
      frame: picture(2),
      firstSteps: words(M._echolab_explore_first_steps(r)),
      trackAt: words(M._echolab_explore_track_at(r)),
      ms: performance.now() - started,
    };
    M._echolab_explore_free(r);
    const transfer = [result.paths.buffer, result.echoes.buffer, result.frame.buffer, result.firstSteps.buffer];
    if (result.trackAt) transfer.push(result.trackAt.buffer);
    self.postMessage(result, transfer);
  }

  self.onmessage = (e) => {
    const job = e.data;
    if (job.module) {
      model = createExplorer({
        instantiateWasm(imports, done) {
          WebAssembly.instantiate(job.module, imports).then((instance) => done(instance));
          return {};
        },
        onProgress: (step) => self.postMessage({ id: running, progress: step }),
        print: () => {},
        printErr: (text) => self.postMessage({ id: running, error: String(text) }),
      });
      model.then(() => self.postMessage({ ready: true }));
      return;
    }
    model.then((M) => {
      if (job.task !== undefined) {
        const p = M._echolab_task_answers(job.task >>> 0, job.level | 0);
        let end = p;
        while (M.HEAPU8[end] !== 0) ++end;
        job.answers = new TextDecoder().decode(M.HEAPU8.subarray(p, end));
        M._free(p);
      }
      run(M, job);
    });
  };
})();
