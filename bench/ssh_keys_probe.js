// In-page timing probe of the SSH keys benchmark, on top of the main-window
// probe (main_window_probe.js, loaded first): a measure ends at the second
// animation frame after the SSH key list first reads as expected.
(() => {
  const bench = window.__zqBench;
  if (!bench || bench.armSshList) return;

  const page = '[data-page="ssh"]:not([data-screen])';
  const titles = () =>
    [...document.querySelectorAll(`${page} [data-testid="rows"] > li [role="button"] .items-baseline > .truncate`)].map((t) => t.textContent ?? '');
  const listReads = (want) => {
    const list = document.querySelector(`${page} [data-testid="rows"]`);
    return list !== null && list.dataset.count === String(want.count) && titles()[0] === want.first;
  };

  /** The next click or key down starts the clock; the list must read `want` ({count, first}). */
  bench.armSshList = (want, kind) => {
    const run = bench.watch((r) => r.key !== undefined && listReads(want));
    const start = () => {
      run.key = performance.now();
      document.removeEventListener(kind, start, true);
    };
    document.addEventListener(kind, start, true);
  };
})();
