// In-page timing probe of the API Keys benchmark, on top of the main-window
// probe (main_window_probe.js, loaded first): a measure ends at the second
// animation frame after the list first reads as expected.
(() => {
  const bench = window.__zqBench;
  if (!bench || bench.listTitles) return;

  bench.listTitles = () =>
    [...document.querySelectorAll('[data-page="items"] [data-testid="rows"] > li [role="button"] .items-baseline > .truncate')].map(
      (t) => t.textContent ?? '',
    );
  // The list puts a first screenful of rows in the page and names its full length.
  const listReads = (want) => {
    const list = document.querySelector('[data-page="items"] [data-testid="rows"]');
    return list !== null && list.dataset.count === String(want.count) && bench.listTitles()[0] === want.first;
  };

  /** The next click or key down starts the clock; the list must read `want` ({count, first, last}). */
  bench.armList = (want, kind) => {
    const run = bench.watch((r) => r.key !== undefined && listReads(want));
    const start = () => {
      run.key = performance.now();
      document.removeEventListener(kind, start, true);
    };
    document.addEventListener(kind, start, true);
  };
})();
