#!/usr/bin/python3
"""The preview window in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. After the onboarding a 4000×3000 JPEG, a three-page PDF and
a 3 MB text file are imported through the page's bridge, and each is opened
with `file_open_preview`; the preview window is reached by its window handle:

  - the picture is decrypted at its full size (naturalWidth 4000);
  - the PDF shows "共 3 页" with its first pages drawn on canvases;
  - the text shows the long-file note and exactly 1,000,000 characters;
  - "加水印导出" → "导出副本" opens the GTK dialog "保存加水印的副本", answered
    with xdotool: `identify` reads a 4000×3000 JPEG that differs from the
    original;
  - locking the vault closes the preview window.

With SHOT_DIR set, each state is saved there as a PNG
(preview-<state>-<SHOT_TAG>.png); SHOT_TAG=dark draws them dark.

    preview_flow.py <torvanel>
"""

import filecmp
import os
import subprocess
import sys

from selenium.common.exceptions import WebDriverException

from vault_flow import Failure, Flow, main, poll, step

TEXT_CHARS = 3_000_000


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


def write_pdf(path, sizes):
    """A PDF whose pages have the given (width, height) in points, each with a line of text and a box."""
    objects = ["", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for i, (w, h) in enumerate(sizes):
        text = f"BT /F1 36 Tf 60 {h - 100} Td (Page {i + 1}) Tj ET 0.2 0.4 0.8 rg 60 60 {w - 120} 120 re f"
        objects.append(f"<< /Length {len(text)} >>\nstream\n{text}\nendstream")
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {w} {h}] "
                       f"/Resources << /Font << /F1 3 0 R >> >> /Contents {len(objects)} 0 R >>")
        kids.append(len(objects))
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>"
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>"
    out = "%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n"
    out += "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    with open(path, "wb") as f:
        f.write(out.encode("latin-1"))


class PreviewFlow(Flow):
    SHOT_PREFIX = "preview"

    def run(self):
        self.start()
        self.onboard()
        self.main_handle = self.driver.current_window_handle

        photo = os.path.join(self.work, "护照.jpg")
        made = run(["/usr/bin/convert", "-size", "4000x3000", "gradient:#c04020-#2040c0", "-quality", "85", photo])
        if made.returncode != 0:
            raise Failure(f"could not make the photo: {made.stderr}")
        pdf = os.path.join(self.work, "合同.pdf")
        write_pdf(pdf, [(595, 842), (595, 842), (842, 595)])
        text = os.path.join(self.work, "日志.txt")
        with open(text, "w") as f:
            f.write(("abcdefghijklmnopqrstuvwxyz" * (TEXT_CHARS // 26 + 1))[:TEXT_CHARS])

        options = {"category": None, "sensitive": False, "strip_metadata": False, "compress": False, "tags": []}
        outcomes = self.invoke("file_import", {"paths": [photo, pdf, text], "options": options})
        ids = [o.get("id") for o in outcomes]
        if not all(ids):
            raise Failure(f"import: {outcomes}")
        photo_id, pdf_id, text_id = ids
        step("picture, PDF and text imported")

        self.open_preview(photo_id)
        natural = self.wait(lambda: self.driver.execute_script(
            "const i = document.querySelector('[data-testid=preview-image]');"
            "return i && i.complete ? i.naturalWidth : 0;"), "the picture decoded")
        if natural != 4000:
            raise Failure(f"naturalWidth {natural}")
        self.shot("image")
        step("picture shown at its natural width 4000")

        self.open_preview(pdf_id)
        self.wait(lambda: self.driver.execute_script(
            "return document.querySelector('[data-testid=pdf-count]')?.textContent === '共 3 页';"), "共 3 页")
        self.wait(lambda: self.driver.execute_script(
            """const c = document.querySelector('[data-page="1"] canvas');
               if (!c || c.width === 0) return false;
               const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
               for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 150 && d[i] < 100) return true;
               return false;"""), "the first page drawn")
        self.shot("pdf")
        step("PDF shows 共 3 页 with its first page drawn")

        self.open_preview(text_id)
        shown = self.wait(lambda: self.driver.execute_script(
            "const t = document.querySelector('[data-testid=preview-text]');"
            "const n = document.querySelector('[data-testid=text-cut]');"
            "return t && n ? [n.textContent, t.textContent.length] : null;"), "the long text")
        if shown != ["文件较大，只显示前 100 万个字符；完整内容请导出后查看。", 1_000_000]:
            raise Failure(f"text view: {shown}")
        self.shot("text")
        step("text shows the note and 1,000,000 characters")

        self.open_preview(photo_id)
        self.wait(lambda: self.driver.execute_script(
            "const i = document.querySelector('[data-testid=preview-image]'); return i && i.complete && i.naturalWidth > 0;"),
            "the picture again")
        self.watermark(photo)
        self.lock_closes()

    # --- helpers -----------------------------------------------------------

    def open_preview(self, item):
        """Opens the item from the main window and switches to the preview window showing it."""
        d = self.driver
        d.switch_to.window(self.main_handle)
        self.invoke("file_open_preview", {"id": item})

        def preview():
            for h in d.window_handles:
                if h == self.main_handle:
                    continue
                d.switch_to.window(h)
                if self.find(f'[data-window="preview"][data-item="{item}"]'):
                    self.preview_handle = h
                    return h
            d.switch_to.window(self.main_handle)
            return None

        self.wait(preview, f"the preview window on {item}")

    def page_button(self, text, scope="body"):
        """Clicks a button from the page's own script (the save dialog is modal and blocks WebDriver's clicks)."""
        button = self.wait(lambda: self.driver.execute_script(
            "return [...document.querySelectorAll(arguments[1] + ' button')]"
            ".find((b) => b.textContent.trim() === arguments[0] && !b.disabled) || null;", text, scope),
            f"an enabled '{text}' in {scope}")
        self.driver.execute_script("arguments[0].click();", button)

    def watermark(self, original):
        self.page_button("加水印导出", "header")
        self.wait_css('[role=dialog] [data-testid=watermark-preview]', "the watermark preview drawn")
        self.shot("watermark")
        # ASCII: xdotool types it key by key into the dialog.
        target = os.path.join(self.work, "passport-watermarked.jpg")
        self.page_button("导出副本", "[role=dialog]")
        chooser = poll(lambda: run(["xdotool", "search", "--name", "^保存加水印的副本$"]).stdout.split(),
                       "the save dialog 保存加水印的副本")[0]
        run(["xdotool", "windowactivate", "--sync", chooser])
        run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        run(["xdotool", "type", "--delay", "20", target])
        run(["xdotool", "key", "--clearmodifiers", "Return"])
        poll(lambda: os.path.exists(target) and os.path.getsize(target) > 0, "the watermarked copy on disk")
        self.wait(lambda: self.has_text("已保存加水印的副本"), "the saved toast")
        self.wait(lambda: self.find("[role=dialog]") is None, "the dialog closed")
        found = run(["identify", "-format", "%m %w %h", target]).stdout.strip()
        if found != "JPEG 4000 3000":
            raise Failure(f"identify: {found!r}")
        if filecmp.cmp(original, target, shallow=False):
            raise Failure("the copy is the original")
        step("watermarked copy saved: a 4000×3000 JPEG unlike the original")

    def lock_closes(self):
        d = self.driver
        d.switch_to.window(self.main_handle)
        self.invoke("lock", {})

        def closed():
            try:
                return self.preview_handle not in d.window_handles
            except WebDriverException:
                return False

        self.wait(closed, "the preview window closed by the lock")
        step("locking closed the preview window")


if __name__ == "__main__":
    sys.exit(main(PreviewFlow, __doc__))
