// In-page probe of the repositories page benchmark, on top of the main-window
// probe (main_window_probe.js, loaded first, its fetch spy on). It notes the
// back end's events as they arrive (the event hook is wrapped, whoever sets it
// later), and times:
//   - from a click or key down to the second frame after the list holds
//     `count` rows (and at least one row is in the page);
//   - on the same click, to the second frame after `repos-changed` arrived and
//     every row in the page shows the chip `chip` (the refresh on opening);
//   - every frame from a click until the repo_run it starts is answered, with
//     the repo-progress events' times.
(() => {
  const bench = window.__zqBench;
  if (!bench || bench.armRepos) return;

  const events = [];
  let inner = window.__TORVANEL_EVENT__;
  const wrapped = (name, payload) => {
    events.push({ name, at: performance.now() });
    return inner?.(name, payload);
  };
  Object.defineProperty(window, '__TORVANEL_EVENT__', {
    configurable: true,
    get: () => wrapped,
    set: (f) => {
      if (f !== wrapped) inner = f;
    },
  });

  const page = '[data-page="repos"]';
  const rowsEl = () => document.querySelector(`${page} [data-testid="rows"]`);
  const chipsRead = (chip) => {
    const rows = [...document.querySelectorAll(`${page} [data-testid="rows"] > li[data-row]`)];
    return rows.length > 0 && rows.every((r) => (r.querySelector('.w-\\[130px\\]')?.textContent ?? '').includes(chip));
  };
  const twoFrames = (set) => requestAnimationFrame(() => requestAnimationFrame(() => set(performance.now())));

  let run = null;
  /** The next `kind` event starts the clock; want: {count, chip (or null)}. */
  bench.armRepos = (want, kind) => {
    const r = { t0: null, list: null, listShown: null, chips: null, chipsShown: null, want };
    run = r;
    const check = () => {
      if (r.t0 === null) return;
      const el = rowsEl();
      if (r.listShown === null && el && el.dataset.count === String(want.count) && el.querySelector('li[data-row]')) {
        r.listShown = performance.now();
        twoFrames((t) => (r.list = t));
      }
      const changed = events.some((e) => e.name === 'repos-changed' && e.at >= r.t0);
      if (want.chip && r.chipsShown === null && changed && chipsRead(want.chip)) {
        r.chipsShown = performance.now();
        twoFrames((t) => (r.chips = t));
      }
      if (r.listShown !== null && (!want.chip || r.chipsShown !== null)) observer.disconnect();
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    const start = () => {
      r.t0 = performance.now();
      document.removeEventListener(kind, start, true);
      check();
    };
    document.addEventListener(kind, start, true);
  };
  bench.reposResult = () => {
    const r = run;
    if (!r || r.list === null || (r.want.chip && r.chips === null)) return null;
    const refresh = bench.calls.repo_refresh;
    const sent = refresh && refresh.sent >= r.t0 ? refresh.sent : null;
    return {
      fromEvent: r.list - r.t0,
      shownFromEvent: r.listShown - r.t0,
      chipsFromClick: r.chips === null ? null : r.chips - r.t0,
      chipsFromSent: r.chips === null || sent === null ? null : r.chips - sent,
      refreshAnswered: sent === null || refresh.answered === null ? null : refresh.answered - sent,
    };
  };

  let frames = null;
  /** Frames from the next click until the repo_run it sends is answered. */
  bench.armFrames = () => {
    const f = { t0: null, ticks: [], done: false };
    frames = f;
    const tick = (t) => {
      f.ticks.push(t);
      const call = bench.calls.repo_run;
      if (call && call.sent >= f.t0 && call.answered !== null) f.done = true;
      else requestAnimationFrame(tick);
    };
    const start = () => {
      f.t0 = performance.now();
      document.removeEventListener('click', start, true);
      requestAnimationFrame(tick);
    };
    document.addEventListener('click', start, true);
  };
  /** Once the run is answered: the frame times ending while repo-progress events arrived. */
  bench.framesResult = () => {
    const f = frames;
    if (!f || !f.done) return null;
    const progress = events.filter((e) => e.name === 'repo-progress' && e.at >= f.t0).map((e) => e.at);
    if (progress.length === 0) return { frames: [], events: 0, span: 0 };
    const first = progress[0];
    const last = progress[progress.length - 1];
    const out = [];
    for (let i = 1; i < f.ticks.length; i++) if (f.ticks[i] >= first && f.ticks[i - 1] <= last) out.push(f.ticks[i] - f.ticks[i - 1]);
    return { frames: out, events: progress.length, span: last - first };
  };
})();
