// The preview window's files for page tests and benchmarks, served by the stub transport.

/**
 * Runs in the page before the view mounts: `file_get` and `file_content`
 * answer from `files` ({id: {detail, bytes | base64 | jpeg | fill}}). Each content
 * answer is a fresh buffer, kept in `__handed` so a test can look at it
 * after the page is done with it; ids in `hold` wait for `__release[id]()`.
 */
export async function installFiles({ files, hold = [], failures = {} }) {
  const { stub } = window.harness;
  for (const [command, failure] of Object.entries(failures)) stub.failures.set(command, failure);
  // Pictures made here: quadrant colours, optionally marked with an EXIF orientation.
  const jpeg = async ({ w, h, orientation }) => {
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#e00000';
    ctx.fillRect(0, 0, w, h / 2);
    ctx.fillStyle = '#0000e0';
    ctx.fillRect(0, h / 2, w, h / 2);
    let bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
    if (orientation) {
      // APP1 "Exif" with one IFD entry: Orientation (0x0112), SHORT, 1.
      const app1 = [0xff, 0xe1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0];
      bytes = new Uint8Array([0xff, 0xd8, ...app1, ...bytes.slice(2)]);
    }
    return bytes;
  };
  window.__files = {};
  for (const [id, f] of Object.entries(files)) {
    let bytes = f.bytes
      ? new Uint8Array(f.bytes)
      : f.base64
        ? Uint8Array.from(atob(f.base64), (ch) => ch.charCodeAt(0))
        : f.jpeg
          ? await jpeg(f.jpeg)
          : new Uint8Array(f.fill[1]).fill(f.fill[0]);
    window.__files[id] = { detail: f.detail, bytes };
  }
  window.__handed = [];
  window.__release = {};
  window.__hold = new Set(hold);
  stub.answers.set('file_get', (call) => {
    const f = window.__files[call.args.id];
    if (!f) throw { code: 'not_found', message: '条目不存在' };
    return f.detail;
  });
  stub.answers.set('file_content', async (call) => {
    const id = call.args.id;
    if (window.__hold.has(id)) {
      window.__hold.delete(id);
      await new Promise((r) => (window.__release[id] = r));
    }
    const bytes = new Uint8Array(window.__files[id].bytes);
    window.__handed.push({ id, bytes });
    return bytes;
  });
  // Every canvas the page makes, to see the export's released afterwards.
  const create = document.createElement.bind(document);
  window.__canvases = [];
  document.createElement = (tag, options) => {
    const el = create(tag, options);
    if (String(tag).toLowerCase() === 'canvas') window.__canvases.push(el);
    return el;
  };
}
