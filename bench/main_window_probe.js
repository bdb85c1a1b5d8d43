// In-page timing probe of the main window benchmark (main_window.py drives
// the real application with it, main_window_stub.mjs headless Chromium).
// Loaded as a plain script into the page; idempotent.
//
// Every measure ends at the second animation frame after the DOM first shows
// what is expected (a MutationObserver checks on every change): by then the
// frame with that content has been painted.
(() => {
  if (window.__zqBench) return;

  const overviewShown = (want) => {
    if (!document.querySelector('[data-screen="shell"] [data-page="overview"]')) return false;
    for (const [card, count] of Object.entries(want)) {
      const el = document.querySelector(`[data-card="${card}"] .tabular-nums`);
      if (!el || el.textContent !== String(count)) return false;
    }
    return true;
  };

  // The results list is virtual: the rows in view are in the page, each
  // naming the whole list's length.
  const shownOptions = () => [...document.querySelectorAll('#search-results [role="option"]')];
  const titleOf = (o) => o.querySelector('.min-w-0')?.firstElementChild?.textContent ?? '';
  const rowTitles = () => shownOptions().map(titleOf);

  const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
  /** The dialog shows `titles`: its rows in the page are their first ones, and it holds as many. */
  const resultsRead = (titles) => {
    const shown = shownOptions();
    if (shown.length === 0) return titles.length === 0;
    const size = Number(shown[0].getAttribute('aria-setsize') ?? shown.length);
    return size === titles.length && sameList(shown.map(titleOf), titles.slice(0, shown.length));
  };

  const bench = {
    unlock: { sent: null, answered: null },
    run: null,

    /** The last request per command: when it left and when its answer's headers arrived. */
    calls: {},

    /** Notes when requests leave and when their answers arrive (IPC transport). */
    spyFetch() {
      if (bench.fetchSpied) return;
      bench.fetchSpied = true;
      const original = window.fetch.bind(window);
      window.fetch = async (url, init) => {
        const command = String(url).split('/').pop();
        const unlock = command === 'unlock_with_password';
        const call = { sent: performance.now(), answered: null };
        bench.calls[command] = call;
        if (unlock) bench.unlock.sent = call.sent;
        const answer = await original(url, init);
        call.answered = performance.now();
        if (unlock) bench.unlock.answered = call.answered;
        return answer;
      };
    },

    /** Waits (from now) for `done()` to hold, then two frames. */
    watch(done) {
      const run = { painted: null, shownAt: null };
      bench.run = run;
      const check = () => {
        if (run.shownAt !== null || !done(run)) return;
        run.shownAt = performance.now();
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => (run.painted = performance.now())));
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      check();
      return run;
    },

    /** The next unlock: overview with these card counts. */
    armUnlock(want) {
      bench.unlock = { sent: null, answered: null };
      bench.watch(() => overviewShown(want));
    },

    unlockResult() {
      const { sent, answered } = bench.unlock;
      const painted = bench.run?.painted ?? null;
      if (painted === null || answered === null) return null;
      return { fromAnswer: painted - answered, fromSend: sent === null ? null : painted - sent, shownFromAnswer: bench.run.shownAt - answered };
    },

    /** The next key pressed: the result rows must read `titles` (in order). */
    armKey(titles) {
      const run = bench.watch((r) => r.key !== undefined && resultsRead(titles));
      const onKey = () => {
        run.key = performance.now();
        document.removeEventListener('keydown', onKey, true);
      };
      document.addEventListener('keydown', onKey, true);
    },

    keyResult() {
      const run = bench.run;
      if (!run || run.painted === null || run.key === undefined) return null;
      // Where a search keystroke's time went (the fetch spy on): until the
      // request left, and until its answer arrived.
      const call = bench.calls.search_items;
      const after = call && call.sent >= run.key && call.answered !== null;
      return {
        fromKey: run.painted - run.key,
        shownFromKey: run.shownAt - run.key,
        sentFromKey: after ? call.sent - run.key : null,
        answeredFromKey: after ? call.answered - run.key : null,
      };
    },

    rowTitles,
    resultsRead,
  };
  window.__zqBench = bench;
})();
