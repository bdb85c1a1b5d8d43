"""Files page figures of the real application, run by hand (see files.sh).
Runs inside a desktop with an unlocked keyring.

  - before the application starts, torvanel-cmd creates the vault in the
    application's own folders and imports FILES small JPEGs and as many PDFs
    (made here, each with its own content);
  - the application starts on its unlock screen and is unlocked;
  - sidebar click: from the click on "文件保险箱" (coming from the overview)
    to the second frame after every tile or row in view shows its loaded
    thumbnail;
  - scrolling: the list scrolled to its end a step per frame; every frame's
    time, and at the end the file_thumb calls against the tiles and rows
    mounted, the object URLs held against the thumbnails fetched.

Prints one JSON line per measure on stdout ("RESULT {...}").

    files.py <torvanel> [repeats]
"""

import json
import os
import subprocess
import sys
import time

import main_window
from main_window import emit
from ssh_keys import Driver, SshBench
from vault_flow import PASSWORD, Failure, step

FILES = int(os.environ.get("ZQ_BENCH_FILES", "1000"))
HERE = os.path.dirname(os.path.abspath(__file__))
FILES_PROBE = open(os.path.join(HERE, "files_probe.js")).read()
# One import carries at most this many paths, as one import of the page does.
BATCH = 500


def pdf(n):
    """A one-page PDF whose page is a rectangle in a colour of its own."""
    r, g, b = (n * 37 % 255) / 255, (n * 91 % 255) / 255, (n * 53 % 255) / 255
    stream = f"{r:.3f} {g:.3f} {b:.3f} rg 40 40 200 300 re f".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 280 380] /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"]
    out, offsets = bytearray(b"%PDF-1.4\n"), []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def make_files(folder, count):
    """`count` JPEGs (a hundred per convert, three converts at a time) and as many PDFs; their paths."""
    started = time.monotonic()
    os.makedirs(folder)
    jpegs = [os.path.join(folder, f"photo-{i:04d}.jpg") for i in range(count)]
    calls = []
    for first in range(0, count, 100):
        args = ["convert"]
        for i in range(first, min(count, first + 100)):
            args += ["-size", f"{160 + i % 80}x120", f"gradient:#{i * 47 % 4096:03x}-#{i * 13 % 4096:03x}",
                     "-write", jpegs[i], "+delete"]
        # The last picture is the command's own output.
        calls.append(args[:-3] + [args[-2]])
    for wave in range(0, len(calls), 3):
        running = [subprocess.Popen(a) for a in calls[wave:wave + 3]]
        if any(p.wait(timeout=600) != 0 for p in running):
            raise Failure("convert could not make the JPEGs")
    pdfs = []
    for i in range(count):
        pdfs.append(os.path.join(folder, f"doc-{i:04d}.pdf"))
        with open(pdfs[-1], "wb") as f:
            f.write(pdf(i))
    step(f"{count} JPEGs and {count} PDFs made in {time.monotonic() - started:.1f} s")
    return jpegs + pdfs


def fill_vault(cmd_exe, paths):
    started = time.monotonic()
    d = Driver(cmd_exe)
    try:
        d.call("create_vault", {"password": PASSWORD, "withRecoveryCode": False})
        options = {"category": None, "sensitive": False, "strip_metadata": True, "compress": False, "tags": []}
        for first in range(0, len(paths), BATCH):
            outcomes = d.call("file_import", {"paths": paths[first:first + BATCH], "options": options})
            failed = [o for o in outcomes if not o.get("id")]
            if failed:
                raise Failure(f"{len(failed)} imports failed, the first: {failed[0]}")
    finally:
        d.close()
    step(f"vault with {len(paths)} files made in {time.monotonic() - started:.1f} s")


def emit_load(where, before, after):
    """The machine's load averages (1, 5, 15 min) before and after the measures."""
    print("LOAD " + json.dumps({"where": where, "before": [round(x, 2) for x in before],
                                "after": [round(x, 2) for x in after]}), flush=True)


class FilesBench(SshBench):
    def probe(self):
        super().probe()
        self.driver.execute_script(FILES_PROBE)

    def run_bench(self, repeats):
        paths = make_files(os.path.join(self.work, "files"), FILES)
        fill_vault(os.path.join(os.path.dirname(self.app), "torvanel-cmd"), paths)
        load_before = os.getloadavg()
        self.start()
        self.unlock()
        self.probe()
        self.driver.execute_script("window.__zqBench.spyFetch();")
        listed = [r for r in self.invoke("list_items", {"itemType": "file"}) if r.get("file")]
        if len(listed) != 2 * FILES:
            raise Failure(f"listed {len(listed)} files, made {2 * FILES}")

        clicks, frames, checks = [], [], []
        for n in range(repeats + 1):
            self.sidebar("概览").click()
            self.wait_css('main [data-page="overview"]', "the overview")
            self.driver.execute_script("window.__zqBench.armFiles();")
            self.sidebar("文件保险箱").click()
            clicks.append(self.wait(lambda: self.driver.execute_script("return window.__zqBench.filesResult();"),
                                    "the first screen of thumbnails"))
            if n == 0:
                continue
            self.driver.execute_script("window.__zqBench.scrollFiles();")
            run = self.wait(lambda: self.driver.execute_script("return window.__zqBench.scrollResult();"),
                            "the list scrolled to its end", limit=600)
            frames += run["frames"]
            checks.append(run)
        step(f"first visit (loads the page's code): {clicks[0]['fromClick']:.1f} ms")
        emit("files-click-to-thumbs", "webkit", [c["fromClick"] for c in clicks[1:]])
        emit("files-scroll-frame", "webkit", frames)
        emit("files-thumb-calls-over-mounted", "webkit", [c["thumbCalls"] - c["mounted"] for c in checks])
        emit("files-urls-held-over-fetched", "webkit", [c["urlsHeld"] - c["thumbCalls"] for c in checks])
        last = checks[-1]
        step(f"last pass: {last['mounted']} entries mounted, {last['thumbCalls']} file_thumb calls, "
             f"{last['urlsHeld']} object URLs held")
        emit_load("webkit", load_before, os.getloadavg())


if __name__ == "__main__":
    sys.exit(main_window.main(FilesBench, __doc__))
