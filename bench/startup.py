#!/usr/bin/env python3
"""Start-up figures of the desktop application beside its floor, run by hand
(see startup.sh). The floor is a bare GTK 3 window with one WebKitGTK view
showing a static page of the main window's size and background: what the
platform itself costs. Runs alternate between the two (which goes first
alternates too), and the figures are printed side by side with their ratios.

Targets: the application process's PSS at most 1.1x the floor's, its first
paint no later than the floor's, and its web processes' RSS at most 1.1x the
floor's.

For each run, in a fresh HOME (no vault, so the main window opens at start):
  - cold start to first paint: from just before the process is started to
    the first moment the main window shows the page (its pixels are no longer
    one flat colour, or they carry the page's background colour #f6f4f1);
  - resident memory (VmRSS, and PSS, which shares library pages among their
    users) of the application process after it has been idle with the main
    window shown, then again after the window was closed (hidden), plus the
    RSS of the web content processes it started, for reference.

Needs an X display with a window manager and a session bus (startup.sh sets
them up) and xdotool and wmctrl on PATH.
"""

import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PAGE_BG = (0xF6, 0xF4, 0xF1)
IDLE_SECONDS = 5.0


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


class X:
    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XGetImage.restype = ctypes.POINTER(XImage)
        self.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        # A window that goes away between the lookup and the grab is not fatal.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.lib.XSetErrorHandler(ctypes.cast(self._handler, ctypes.c_void_p))
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            sys.exit("no X display")

    def painted(self, wid, width, height):
        """True when the window's pixels show the page (see the module text)."""
        img = self.lib.XGetImage(self.display, wid, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return False
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                sys.exit(f"unexpected X image format: {im.bits_per_pixel} bits per pixel")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            seen = set()
            for y in range(8, im.height, max(1, im.height // 24)):
                row = y * im.bytes_per_line
                for x in range(8, im.width, max(1, im.width // 32)):
                    b, g, r = raw[row + 4 * x], raw[row + 4 * x + 1], raw[row + 4 * x + 2]
                    if (r, g, b) == PAGE_BG:
                        return True
                    seen.add((r, g, b))
            return len(seen) > 1
        finally:
            self.lib.XDestroyImage(img)


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()


def rss_kib(pid):
    return proc_kib(f"/proc/{pid}/status", "VmRSS:")


def pss_kib(pid):
    """Proportional share: shared library pages divided among their users."""
    return proc_kib(f"/proc/{pid}/smaps_rollup", "Pss:")


def uss_kib(pid):
    """Pages of the process alone: unlike PSS, the same whoever else runs."""
    return (proc_kib(f"/proc/{pid}/smaps_rollup", "Private_Clean:")
            + proc_kib(f"/proc/{pid}/smaps_rollup", "Private_Dirty:"))


def proc_kib(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = run(["pgrep", "-P", str(p)]).split()
        out += [int(k) for k in kids]
        todo += [int(k) for k in kids]
    return out


def one_run(binary, title, x):
    home = tempfile.mkdtemp(prefix="zq-bench-")
    env = dict(os.environ, HOME=home, NO_AT_BRIDGE="1")
    for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
        env.pop(k, None)
    t0 = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = None
        mapped = 0.0
        deadline = t0 + 60
        while time.monotonic() < deadline:
            if wid is None:
                found = run(["xdotool", "search", "--onlyvisible", "--name", title]).split()
                if found:
                    wid = int(found[0])
                    mapped = time.monotonic() - t0
            if wid is not None and x.painted(wid, 1180, 760):
                break
            time.sleep(0.005)
        else:
            raise RuntimeError("the main window did not paint within 60 s")
        first_paint = time.monotonic() - t0

        time.sleep(IDLE_SECONDS)
        shown = rss_kib(proc.pid)
        shown_pss = pss_kib(proc.pid)
        shown_uss = uss_kib(proc.pid)
        web_shown = sum(rss_kib(p) for p in descendants(proc.pid))
        subprocess.run(["wmctrl", "-i", "-c", str(wid)], check=False)
        deadline = time.monotonic() + 20
        while run(["xdotool", "search", "--onlyvisible", "--name", title]) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(IDLE_SECONDS)
        hidden = rss_kib(proc.pid)
        hidden_pss = pss_kib(proc.pid)
        web_hidden = sum(rss_kib(p) for p in descendants(proc.pid))
        return first_paint, mapped, shown, hidden, shown_pss, hidden_pss, web_shown, web_hidden, shown_uss
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(home, ignore_errors=True)


SIDES = (("application", "^Torvanel$"), ("floor", "^Torvanel floor$"))


def median(rows, i):
    return statistics.median(r[i] for r in rows)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: startup.py <torvanel executable> <floor executable> [runs]")
    binaries = [os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    x = X()
    rows = {name: [] for name, _ in SIDES}
    loads = []
    print(f"{'side':>11} {'run':>3}  {'window shown':>12}  {'first paint':>11}  {'RSS shown':>10}  {'RSS hidden':>10}"
          f"  {'PSS shown':>10}  {'PSS hidden':>10}  {'web processes RSS shown/hidden':>30}")
    for i in range(runs):
        order = list(zip(binaries, SIDES))
        if i % 2:
            order.reverse()
        for binary, (name, title) in order:
            fp, mapped, shown, hidden, pshown, phidden, ws, wh, ushown = one_run(binary, title, x)
            rows[name].append((fp, shown, hidden, pshown, phidden, ws, wh, ushown))
            print(f"{name:>11} {i + 1:>3}  {mapped * 1000:>9.0f} ms  {fp * 1000:>8.0f} ms  {shown / 1024:>7.1f} MB"
                  f"  {hidden / 1024:>7.1f} MB  {pshown / 1024:>7.1f} MB  {phidden / 1024:>7.1f} MB"
                  f"  {ws / 1024:>17.1f} / {wh / 1024:.1f} MB", flush=True)
        loads.append(os.getloadavg()[0])
    app, floor = rows["application"], rows["floor"]
    print()
    print(f"{'median':>30} {'application':>12} {'floor':>10} {'ratio':>7}  target")
    figures = (("first paint (ms)", 0, 1000, "no later than the floor (and < 1000 ms)"),
               ("RSS shown (MB)", 1, 1 / 1024, ""),
               ("RSS hidden (MB)", 2, 1 / 1024, ""),
               ("PSS shown (MB)", 3, 1 / 1024, "at most 1.1x"),
               ("PSS hidden (MB)", 4, 1 / 1024, "at most 1.1x"),
               ("web processes RSS shown (MB)", 5, 1 / 1024, "at most 1.1x"),
               ("web processes RSS hidden (MB)", 6, 1 / 1024, ""),
               ("USS shown (MB)", 7, 1 / 1024, "for reference: PSS moves with other users"))
    for label, i, scale, target in figures:
        a, f = median(app, i) * scale, median(floor, i) * scale
        print(f"{label:>30} {a:>12.1f} {f:>10.1f} {a / f:>6.2f}x  {target}")
    fps = [r[0] * 1000 for r in app]
    print(f"application first paint: min {min(fps):.0f} ms, max {max(fps):.0f} ms;"
          f" floor: min {min(r[0] for r in floor) * 1000:.0f} ms, max {max(r[0] for r in floor) * 1000:.0f} ms")
    print(f"load average after each round: {' '.join(f'{l:.2f}' for l in loads)}"
          f" ({len(os.sched_getaffinity(0))} CPUs)")


if __name__ == "__main__":
    main()
