"""Preview window figures of the real application, run by hand (see
preview.sh). Runs inside a desktop with an unlocked keyring.

  - before the application starts, torvanel-cmd creates the vault in the
    application's own folders and imports a 300-page PDF of about 20 MB (a
    line of text and a 256 × 256 grey picture per page, the document of the
    Chromium half, bench/preview_pdf.mjs, made the same way here) and a
    small text file;
  - the application starts on its unlock screen and is unlocked; the text
    is opened with file_open_preview and the preview window reached by its
    window handle; the probe (preview_probe.js) goes into that window, which
    keeps its document when told to show another file;
  - first page: the text, then the PDF, each opened with file_open_preview;
    from the file_content answer's bytes in the page to page 1's canvas
    holding pixels (target under 1.5 s); the first opening loads the PDF
    code and is reported apart;
  - scrolling: the PDF scrolled to its end 600 px a step: each step's frame
    (target on p95 under 50 ms), the most canvases holding pixels at once
    (never above 6), and canvases holding pixels farther than 800 px from the
    view once the page settled (none); before it, the window's frame interval
    with nothing changing, the floor under those frames on this machine;
  - memory: the resident size (VmRSS) of the preview window's web process
    with page 1 drawn and settled, and again 1.5 s after scrolling back to
    the top (within 1.5×). The preview window's web process is the
    WebKitWebProcess among the application's descendants that was not there
    before the preview window opened (the window is made on the first
    file_open_preview, in a web process of its own, not related to the main
    window's); exactly one must appear;
  - watermark (unless ZQ_BENCH_WATERMARK=0): a 6000 × 4000 JPEG imported
    with the rest, its dialog opened: from "导出副本" to the copy's bytes
    sent to file_save_copy (target under 3 s; the GTK save dialog is then
    dismissed with Escape, which keeps the watermark dialog), and from a
    size slider move to the redrawn preview (target under 50 ms), in the
    page and on the next frame, as bench/preview_watermark.mjs measures.

Prints one JSON line per measure on stdout ("RESULT {...}"), the memory as
"PREVIEWMEM {...}" and the load averages as "LOAD {...}".

    preview.py <torvanel> [repeats]
"""

import json
import os
import subprocess
import sys
import time

import main_window
from main_window import emit
from files import emit_load
from ssh_keys import Driver, SshBench
from vault_flow import PASSWORD, Failure, children, poll, step

PAGES = int(os.environ.get("ZQ_BENCH_PDF_PAGES", "300"))
SIDE = 256
HERE = os.path.dirname(os.path.abspath(__file__))
PREVIEW_PROBE = open(os.path.join(HERE, "preview_probe.js")).read()


def big_pdf(path):
    """The Chromium half's document: per page a line of text and a SIDE × SIDE grey picture."""
    objects = []

    def add(head, stream=None):
        objects.append([head, stream])
        return len(objects)

    catalog, pages_ref = add(""), add("")
    font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    for i in range(PAGES):
        # The same bytes as the Chromium half: (p * (i + 7) + (p >> 8) * 13) & 0xff.
        pixels = bytes((p * (i + 7) + (p >> 8) * 13) & 0xFF for p in range(SIDE * SIDE))
        image = add(f"<< /Type /XObject /Subtype /Image /Width {SIDE} /Height {SIDE} /ColorSpace /DeviceGray "
                    f"/BitsPerComponent 8 /Length {len(pixels)} >>", pixels)
        text = f"BT /F1 28 Tf 60 760 Td (Page {i + 1} of {PAGES}) Tj ET q 300 0 0 300 148 300 cm /Im0 Do Q".encode("latin-1")
        content = add(f"<< /Length {len(text)} >>", text)
        kids.append(add(f"<< /Type /Page /Parent {pages_ref} 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 {font} 0 R >> "
                        f"/XObject << /Im0 {image} 0 R >> >> /Contents {content} 0 R >>"))
    objects[catalog - 1][0] = f"<< /Type /Catalog /Pages {pages_ref} 0 R >>"
    objects[pages_ref - 1][0] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, (head, stream) in enumerate(objects):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{head}\n".encode("latin-1")
        if stream:
            out += b"stream\n" + stream + b"\nendstream\n"
        out += b"endobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode("latin-1")
    out += "".join(f"{o:010d} 00000 n \n" for o in offsets).encode("latin-1")
    out += f"trailer\n<< /Size {len(objects) + 1} /Root {catalog} 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode("latin-1")
    with open(path, "wb") as f:
        f.write(out)
    return len(out)


def descendants(pid):
    found = []
    for child in children(pid):
        found.append(child)
        found += descendants(child)
    return found


def web_processes(pid):
    """The WebKitWebProcess processes under `pid` (the kernel cuts the name to 15 characters)."""
    out = set()
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    out.add(p)
        except OSError:
            pass
    return out


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise Failure(f"no VmRSS for {pid}")


def fill_vault(cmd_exe, paths):
    """A new vault with `paths` imported (neither compressed nor stripped); their ids."""
    started = time.monotonic()
    d = Driver(cmd_exe)
    try:
        d.call("create_vault", {"password": PASSWORD, "withRecoveryCode": False})
        options = {"category": None, "sensitive": False, "strip_metadata": False, "compress": False, "tags": []}
        outcomes = d.call("file_import", {"paths": paths, "options": options})
    finally:
        d.close()
    ids = [o.get("id") for o in outcomes]
    if not all(ids):
        raise Failure(f"import: {outcomes}")
    step(f"vault with {len(paths)} files made in {time.monotonic() - started:.1f} s")
    return ids


class PreviewBench(SshBench):
    def open_preview(self, item, shown):
        """file_open_preview from the main window, then the preview window until `shown` (JS) holds."""
        d = self.driver
        d.switch_to.window(self.main_handle)
        self.invoke("file_open_preview", {"id": item})

        def preview():
            for h in d.window_handles:
                if h == self.main_handle:
                    continue
                d.switch_to.window(h)
                if self.find(f'[data-window="preview"][data-item="{item}"]'):
                    return h
            d.switch_to.window(self.main_handle)
            return None

        handle = self.wait(preview, f"the preview window on {item}")
        self.wait(lambda: d.execute_script(shown), f"the preview of {item} shown")
        return handle

    def first_page(self, text_id, pdf_id):
        """The text, then the PDF: the probe's times from the PDF's file_content to page 1 drawn."""
        d = self.driver
        self.open_preview(text_id, "return !!document.querySelector('[data-testid=preview-text]');")
        d.execute_script("window.__zqPreview.armFirst();")
        d.switch_to.window(self.main_handle)
        self.invoke("file_open_preview", {"id": pdf_id})
        d.switch_to.window(self.preview_handle)
        return self.wait(lambda: d.execute_script("return window.__zqPreview.firstResult();"), "page 1 drawn")

    def run_bench(self, repeats):
        pdf = os.path.join(self.work, "长文档.pdf")
        started = time.monotonic()
        size = big_pdf(pdf)
        text = os.path.join(self.work, "说明.txt")
        with open(text, "w") as f:
            f.write("预览基准\n" * 100)
        step(f"{PAGES}-page PDF of {size / 1048576:.1f} MB made in {time.monotonic() - started:.1f} s")
        photo = os.path.join(self.work, "大图.jpg")
        made = subprocess.run(["convert", "-size", "6000x4000", "gradient:#c04020-#2040c0", "-quality", "90", photo],
                              capture_output=True, text=True)
        if made.returncode != 0:
            raise Failure(f"could not make the photo: {made.stderr}")
        pdf_id, text_id, photo_id = fill_vault(os.path.join(os.path.dirname(self.app), "torvanel-cmd"), [pdf, text, photo])

        load_before = os.getloadavg()
        self.start()
        self.unlock()
        self.main_handle = self.driver.current_window_handle

        before = web_processes(self.app_pid)
        self.preview_handle = self.open_preview(text_id, "return !!document.querySelector('[data-testid=preview-text]');")
        new = self.wait(lambda: web_processes(self.app_pid) - before or None, "a new web process")
        if len(new) != 1:
            raise Failure(f"{len(new)} new web processes with the preview window: {sorted(new)}")
        web = new.pop()
        step(f"web processes before the preview window {sorted(before)}; the preview window's: {web}")
        self.driver.execute_script(PREVIEW_PROBE)

        firsts = [self.first_page(text_id, pdf_id) for _ in range(repeats + 1)]
        step(f"first opening (loads the PDF code): {firsts[0]['fromAnswer']:.1f} ms from the answer, "
             f"{firsts[0]['bytes'] / 1048576:.1f} MB answered in {firsts[0]['sentToAnswer']:.0f} ms")
        emit("preview-pdf-answer-to-first-page", "webkit", [f["fromAnswer"] for f in firsts[1:]])
        emit("preview-pdf-sent-to-first-page", "webkit", [f["fromSent"] for f in firsts[1:]])
        emit("preview-pdf-content-answer", "webkit", [f["sentToAnswer"] for f in firsts[1:]])

        d = self.driver
        time.sleep(0.5)
        rss_first = rss_mb(web)
        emit("preview-pdf-idle-frame", "webkit", d.execute_async_script("window.__zqPreview.idle(120, arguments[0]);"))
        run = {"frames": [], "most": 0, "far": 0, "end": False}
        while not run["end"]:
            part = d.execute_async_script("window.__zqPreview.scroll(50, arguments[0]);")
            run = {**part, "frames": run["frames"] + part["frames"], "most": max(run["most"], part["most"]),
                   "far": run["far"] + part["far"]}
        step(f"scrolled {len(run['frames'])} steps over {run['height']} px (view {run['view']} px)")
        emit("preview-pdf-scroll-frame", "webkit", run["frames"])
        rss_end = rss_mb(web)
        d.execute_script("document.querySelector('[data-testid=pdf-scroller]').scrollTo(0, 0);")
        time.sleep(1.5)
        rss_back = rss_mb(web)
        held_back = d.execute_script("return window.__zqPreview.held();")
        print("PREVIEWMEM " + json.dumps({
            "pid": web, "rss_first_mb": round(rss_first, 1), "rss_end_mb": round(rss_end, 1),
            "rss_back_mb": round(rss_back, 1), "ratio": round(rss_back / rss_first, 2),
            "most_canvases_with_pixels": run["most"], "canvases_beyond_800px": run["far"],
            "canvases_held_back_at_top": held_back}), flush=True)
        if os.environ.get("ZQ_BENCH_WATERMARK", "1") != "0":
            self.watermark(photo_id, repeats)
        emit_load("webkit", load_before, os.getloadavg())

    def watermark(self, photo_id, repeats):
        """The 6000 × 4000 JPEG's watermark dialog: export to file_save_copy, and slider moves."""
        d = self.driver
        self.open_preview(photo_id, "const i = document.querySelector('[data-testid=preview-image]');"
                                    "return !!i && i.complete && i.naturalWidth === 6000;")
        self.preview_handle = d.current_window_handle
        d.execute_script(PREVIEW_PROBE)
        d.execute_script("[...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === '加水印导出').click();")
        self.wait_css("[role=dialog] [data-testid=watermark-preview]", "the watermark preview")
        exports = []
        for _ in range(max(3, repeats // 2)):
            self.wait(lambda: d.execute_script(
                "return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === '导出副本' && !b.disabled);"),
                "导出副本 enabled")
            d.execute_script("window.__zqPreview.exportClick();")
            exports.append(self.wait(lambda: d.execute_script("return window.__zqPreview.exportResult();"),
                                     "the copy sent to file_save_copy"))
            # The GTK save dialog is dismissed: a null answer keeps the watermark dialog.
            chooser = poll(lambda: subprocess.run(["xdotool", "search", "--name", "^保存加水印的副本$"],
                                                  capture_output=True, text=True).stdout.split(), "the save dialog")[0]
            subprocess.run(["xdotool", "windowactivate", "--sync", chooser], capture_output=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], capture_output=True)
            poll(lambda: not subprocess.run(["xdotool", "search", "--name", "^保存加水印的副本$"],
                                            capture_output=True, text=True).stdout.split(), "the save dialog gone")
        emit("preview-watermark-export", "webkit", exports)
        slides = [d.execute_async_script("window.__zqPreview.slide(arguments[0], arguments[1]);", n + 1)
                  for n in range(repeats * 4)]
        emit("preview-watermark-slider-drawn", "webkit", [s[0] for s in slides])
        emit("preview-watermark-slider-frame", "webkit", [s[1] for s in slides])


if __name__ == "__main__":
    sys.exit(main_window.main(PreviewBench, __doc__))
