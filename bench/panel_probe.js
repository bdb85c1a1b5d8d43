// Injected into the panel's and the web-app window's pages by panel.py: times
// from a key press, a `panel-shown` or a click to the second animation frame
// after the page shows what was asked.
window.__zqPanel = (() => {
  const state = { t0: null, result: null };
  const frames = (done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
  const until = (test) => {
    const check = () => (test() ? frames((t) => (state.result = t - state.t0)) : requestAnimationFrame(check));
    requestAnimationFrame(check);
  };
  return {
    result: () => state.result,
    // The next key pressed, to the selected first row `rowId`.
    armKey(rowId) {
      state.t0 = null;
      state.result = null;
      document.addEventListener('keydown', () => (state.t0 = performance.now()), { capture: true, once: true });
      until(() => state.t0 !== null && document.querySelector(`[data-list] [data-row="${rowId}"][data-selected]`));
    },
    // The panel's next showing (its page turning visible), to the focused
    // search box over a painted list.
    armShown() {
      state.t0 = null;
      state.result = null;
      document.addEventListener(
        'visibilitychange',
        () => {
          state.t0 = performance.now();
          until(() => document.activeElement?.id === 'panel-search' && document.querySelector('[data-list] [data-row]'));
        },
        { once: true },
      );
    },
    // A click on the strip's tab of `id`, to the strip naming `name`.
    clickTab(id, name) {
      state.result = null;
      state.t0 = performance.now();
      document.querySelector(`[data-tab="${id}"]`).click();
      until(() => document.querySelector('[data-strip] [data-name]')?.textContent === name);
    },
    // search_items alone, sent to answer read, as the bridge sends it.
    async searchAlone(query) {
      const t0 = performance.now();
      const r = await fetch('ipc://localhost/search_items', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ query }) });
      const packed = r.headers.get('x-zq-encoding') === 'gzip';
      const text = packed ? await new Response(r.body.pipeThrough(new DecompressionStream('gzip'))).text() : await r.text();
      JSON.parse(text);
      return performance.now() - t0;
    },
  };
})();
