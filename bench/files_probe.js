// In-page probe of the files page benchmark, on top of the main-window probe
// (main_window_probe.js, loaded first). Image loads change no DOM, so the
// first-screen measure checks once per animation frame, and ends at the second
// frame after every entry in view shows its loaded thumbnail. It also counts
// file_thumb calls (the fetch spy in the application, the stub's call list in
// Chromium), the entries mounted, and the object URLs made and revoked.
(() => {
  const bench = window.__zqBench;
  if (!bench || bench.armFiles) return;

  const ENTRY = '[data-testid="file-tile"], [data-testid="file-row"]';
  const list = () => document.querySelector('[data-page="files"]:not([data-screen]) [data-testid="file-list"]');

  let made = 0;
  let revoked = 0;
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (blob) => {
    made += 1;
    return create(blob);
  };
  URL.revokeObjectURL = (url) => {
    revoked += 1;
    return revoke(url);
  };

  let thumbFetches = 0;
  const fetchOf = window.fetch;
  window.fetch = (url, init) => {
    if (String(url).endsWith('/file_thumb')) thumbFetches += 1;
    return fetchOf(url, init);
  };
  const thumbCalls = () =>
    window.harness ? window.harness.stub.calls.filter((c) => c.command === 'file_thumb').length : thumbFetches;

  // Every entry mounted since the page was armed, by item id.
  let mounted = new Set();
  const note = (node) => {
    if (!(node instanceof Element)) return;
    if (node.matches(ENTRY)) mounted.add(node.dataset.item);
    for (const e of node.querySelectorAll(ENTRY)) mounted.add(e.dataset.item);
  };
  new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach(note))).observe(document.body, {
    childList: true,
    subtree: true,
  });

  /** Every entry in the list's view shows a loaded thumbnail (or its type tile), at least one of them. */
  const screenShown = () => {
    const box = list()?.getBoundingClientRect();
    if (!box) return false;
    const inView = [...list().querySelectorAll(ENTRY)].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
    return (
      inView.length > 0 &&
      inView.every((e) => {
        if (e.querySelector('[data-testid="thumb-skeleton"]')) return false;
        const img = e.querySelector('img');
        return !img || (img.complete && img.naturalWidth > 0);
      })
    );
  };

  let files = null;
  let thumbsBefore = 0;
  /** The next click starts the clock; the counts start again from here. */
  bench.armFiles = () => {
    mounted = new Set();
    thumbsBefore = thumbCalls();
    const run = { click: null, painted: null };
    files = run;
    const start = () => {
      run.click = performance.now();
      document.removeEventListener('click', start, true);
      const check = () => {
        if (screenShown()) requestAnimationFrame(() => requestAnimationFrame(() => (run.painted = performance.now())));
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    };
    document.addEventListener('click', start, true);
  };
  bench.filesResult = () => (files && files.painted !== null ? { fromClick: files.painted - files.click } : null);

  let scroll = null;
  /** Scrolls the list to its end, a step per frame, keeping every frame's time. */
  bench.scrollFiles = (step = 400) => {
    const el = list();
    const run = { frames: [], done: false };
    scroll = run;
    let last = null;
    const frame = (t) => {
      if (last !== null) run.frames.push(t - last);
      last = t;
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
        run.done = true;
        return;
      }
      el.scrollTop += step;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  /** Once scrolled and the last screen's thumbnails are in: frames and counts. */
  bench.scrollResult = () => {
    if (!scroll?.done || !screenShown()) return null;
    // URLs held now are this visit's alone: leaving the page revoked the rest.
    return { frames: scroll.frames, thumbCalls: thumbCalls() - thumbsBefore, mounted: mounted.size, urlsHeld: made - revoked };
  };
})();
