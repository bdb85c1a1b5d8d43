// In-page probe of the preview benchmark (preview.py), loaded into the
// preview window once it shows a first file; the window keeps its document
// when it is told to show another file, so the probe stays.
//
//   armFirst(): the next file_content request is watched: when it is sent,
//     when its answer's bytes are in the page (arrayBuffer resolved), and from
//     then on, once per animation frame, whether page 1's canvas holds pixels
//     (a row across its middle with anything darker than white);
//   firstResult(): null until page 1 is drawn, then the times in ms;
//   scroll(done): the PDF scrolled to its end 600 px a step, as the Chromium
//     half does: each step's frame time, the most canvases holding pixels at
//     once and how often one lies farther than 800 px from the view once the
//     page has settled after a step;
//   exportClick()/exportResult(), slide(step, done): the watermark dialog's
//     export and size slider, timed as bench/preview_watermark.mjs does.
(() => {
  if (window.__zqPreview) return;

  let watch = null;
  let saveCalls = [];
  const fetchOf = window.fetch;
  window.fetch = (url, init) => {
    if (String(url).endsWith('/file_save_copy')) saveCalls.push(performance.now());
    const answer = fetchOf(url, init);
    if (watch && !watch.sent && String(url).endsWith('/file_content')) {
      const w = watch;
      w.sent = performance.now();
      return answer.then((r) => {
        w.headers = performance.now();
        const bytesOf = r.arrayBuffer.bind(r);
        r.arrayBuffer = () =>
          bytesOf().then((b) => {
            w.answered = performance.now();
            w.bytes = b.byteLength;
            return b;
          });
        return r;
      });
    }
    return answer;
  };

  const drawn = () => {
    const c = document.querySelector('[data-page="1"] canvas');
    if (!c || c.width === 0) return false;
    const d = c.getContext('2d').getImageData(0, Math.floor(c.height * 0.5), c.width, 1).data;
    for (let i = 0; i < d.length; i++) if (i % 4 !== 3 && d[i] < 250) return true;
    return false;
  };

  window.__zqPreview = {
    armFirst() {
      const w = { armed: performance.now(), sent: 0, headers: 0, answered: 0, bytes: 0, drawn: 0 };
      watch = w;
      const look = () => {
        if (watch !== w) return;
        if (w.answered && drawn()) {
          w.drawn = performance.now();
          return;
        }
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    },
    firstResult() {
      const w = watch;
      if (!w || !w.drawn) return null;
      return {
        fromAnswer: w.drawn - w.answered,
        fromSent: w.drawn - w.sent,
        sentToAnswer: w.answered - w.sent,
        bytes: w.bytes,
      };
    },
    // At most `limit` steps a call (one call for the whole scroll could outlast
    // the WebDriver client's read timeout on a busy machine); `end` once done.
    async scroll(limit, done) {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const scroller = document.querySelector('[data-testid=pdf-scroller]');
      const frames = [];
      let most = 0;
      let far = 0;
      let last = performance.now();
      while (frames.length < limit && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 2) {
        scroller.scrollTop += 600;
        await frame();
        frames.push(performance.now() - last);
        // The visibility observer answers after the frame: let it settle, then look.
        await frame();
        await new Promise((r) => setTimeout(r, 0));
        await frame();
        last = performance.now();
        const view = scroller.getBoundingClientRect();
        const held = [...scroller.querySelectorAll('[data-page] canvas')].filter((c) => c.width > 0);
        most = Math.max(most, held.length);
        for (const c of held) {
          const r = c.parentElement.getBoundingClientRect();
          if (r.bottom < view.top - 800 || r.top > view.bottom + 800) far++;
        }
      }
      const end = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
      done({ frames, most, far, end, height: scroller.scrollHeight, view: scroller.clientHeight });
    },
    // "导出副本" clicked: the time until the copy's bytes are sent to file_save_copy.
    exportClick() {
      const button = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === '导出副本');
      saveCalls = [];
      this.exportStart = performance.now();
      button.click();
    },
    exportResult() {
      return saveCalls.length ? saveCalls[0] - this.exportStart : null;
    },
    // The size slider moved: until drawWatermark's closing restore(), and the next frame.
    slide(step, done) {
      const slider = document.querySelectorAll('[role=dialog] input[type=range]')[1];
      const canvas = document.querySelector('[data-testid=watermark-preview]');
      const drawn = new Promise((resolve) => {
        const ctx = canvas.getContext('2d');
        const original = ctx.restore;
        ctx.restore = function () {
          ctx.restore = original;
          original.call(this);
          resolve(performance.now());
        };
      });
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const start = performance.now();
      setter.call(slider, String(0.02 + (step % 16) * 0.005));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      drawn.then((end) => requestAnimationFrame(() => done([end - start, performance.now() - start])));
    },
    // The window's frame interval with nothing changing: the floor under the scroll's frames.
    async idle(count, done) {
      const frames = [];
      let last = await new Promise((r) => requestAnimationFrame(r));
      for (let i = 0; i < count; i++) {
        const now = await new Promise((r) => requestAnimationFrame(r));
        frames.push(now - last);
        last = now;
      }
      done(frames);
    },
    held() {
      return [...document.querySelectorAll('[data-page] canvas')].filter((c) => c.width > 0).length;
    },
  };
})();
