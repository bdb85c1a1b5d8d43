// The floor page of the main-window benchmark: what a keystroke costs in this
// web view when nothing but the filtering and the painting of the rows
// happens. Injected by main_window.py into the running application's window
// (a plain layer over the whole page; the application's own pages never hold
// it) and driven like the real search fields: type a key, wait for the rows.
//
//   __zqFloor.open(titles, rows)   the layer: a search field above a plain list
//                                  showing `rows` rows of the filtered titles
//   __zqFloor.close()
// The timing uses the main-window probe (__zqBench.watch), loaded first.
(() => {
  if (window.__zqFloor) return;

  const ROW = 'display:flex;flex-direction:column;justify-content:center;height:52px;padding:0 12px;border-radius:10px;font:13.5px sans-serif';
  let layer = null;

  const floor = {
    open(titles, rows) {
      floor.close();
      const lower = titles.map((t) => t.toLowerCase());
      layer = document.createElement('div');
      layer.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fbf7f2;color:#222;padding:32px;display:flex;flex-direction:column;gap:8px';
      const input = document.createElement('input');
      input.id = 'zq-floor-input';
      input.style.cssText = 'height:36px;width:310px;padding:0 12px;font:13px sans-serif';
      const list = document.createElement('ul');
      list.id = 'zq-floor-rows';
      list.style.cssText = 'list-style:none;margin:0;padding:8px;width:310px;overflow:hidden';
      const render = () => {
        const q = input.value.toLowerCase();
        const hits = [];
        for (let i = 0; i < lower.length && hits.length < rows; i++) if (lower[i].includes(q)) hits.push(titles[i]);
        list.replaceChildren(
          ...hits.map((t) => {
            const li = document.createElement('li');
            li.style.cssText = ROW;
            const title = document.createElement('span');
            title.textContent = t;
            const sub = document.createElement('span');
            sub.style.cssText = 'font-size:12px;color:#888';
            sub.textContent = 'sk-••••0000';
            li.append(title, sub);
            return li;
          }),
        );
        list.dataset.first = hits[0] ?? '';
        list.dataset.query = input.value;
      };
      input.addEventListener('input', render);
      layer.append(input, list);
      document.body.append(layer);
      render();
      input.focus();
    },

    close() {
      layer?.remove();
      layer = null;
    },

    /** The next key down starts the clock; the list must show `first` for `query`. */
    arm(query, first) {
      const bench = window.__zqBench;
      const run = bench.watch((r) => {
        const list = document.getElementById('zq-floor-rows');
        return r.key !== undefined && list?.dataset.query === query && list.dataset.first === first;
      });
      const start = () => {
        run.key = performance.now();
        document.removeEventListener('keydown', start, true);
      };
      document.addEventListener('keydown', start, true);
    },
  };
  window.__zqFloor = floor;
})();
