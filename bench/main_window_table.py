#!/usr/bin/python3
"""Reads the RESULT and BUNDLE lines of the page benchmarks' runs on standard
input and prints them as tables, next to their targets."""

import json
import sys

TARGETS = {
    "unlock-answer-to-overview": ("unlock answered -> overview painted", 500),
    "unlock-send-to-overview": ("unlock sent -> overview painted (key derivation included)", None),
    "search-key-to-rows": ("Ctrl+K: keystroke -> rows painted", 50),
    "search-empty-to-rows": ("Ctrl+K: empty query (all items) -> rows painted", 50),
    "search-key-to-dom": ("  of which keystroke -> rows in the DOM", None),
    "search-empty-to-dom": ("  of which empty query -> rows in the DOM", None),
    "apikeys-click-to-list": ("API Keys: sidebar click -> list painted", 500),
    "apikeys-click-to-dom": ("  of which sidebar click -> rows in the DOM", None),
    "apikeys-key-to-rows": ("API Keys: search keystroke -> filtered rows painted", 50),
    "apikeys-key-to-dom": ("  of which keystroke -> rows in the DOM", None),
    "search-key-to-sent": ("  of which keystroke -> search request sent", None),
    "search-key-to-answer": ("  of which keystroke -> search answer arrived", None),
    "page-key-to-sent": ("  of which keystroke -> search request sent", None),
    "page-key-to-answer": ("  of which keystroke -> search answer arrived", None),
    "search-ipc-roundtrip": ("  search_items alone (one char): sent -> answer parsed", None),
    "search-ipc-parse": ("    of which parsing the answer", None),
    "page-key-to-rows": ("API-key page filter: keystroke -> rows painted", 50),
    "page-key-to-dom": ("  of which keystroke -> rows in the DOM", None),
    "quota-click-to-cards": ("AI 余量: sidebar click -> cards painted", 300),
    "quota-click-to-dom": ("  of which sidebar click -> cards in the DOM", None),
    "quota-changed-to-cards": ("AI 余量: quota-changed -> cards repainted", 50),
    "quota-changed-to-dom": ("  of which quota-changed -> cards in the DOM", None),
    "ssh-click-to-list": ("SSH keys: sidebar click -> list painted", 500),
    "ssh-click-to-dom": ("  of which sidebar click -> rows in the DOM", None),
    "ssh-key-to-rows": ("SSH keys: search keystroke -> filtered rows painted", None),
    "ssh-key-to-dom": ("  of which keystroke -> rows in the DOM", None),
    "floor-page-key-to-rows": ("floor, page list's rows: keystroke -> rows painted", None),
    "floor-dialog-key-to-rows": ("floor, dialog's rows: keystroke -> rows painted", None),
    "files-click-to-thumbs": ("Files: sidebar click -> first screen of thumbnails painted", 1000),
    "files-scroll-frame": ("Files: scroll to the end, frame time (target on p95)", 33),
    "files-thumb-calls-over-mounted": ("Files: file_thumb calls - entries mounted (count)", 0),
    "files-urls-held-over-fetched": ("Files: object URLs held - thumbnails fetched (count)", 0),
    "repos-click-to-list": ("仓库: sidebar click -> list painted", 500),
    "repos-click-to-dom": ("  of which sidebar click -> rows in the DOM", None),
    "repos-open-to-chips": ("仓库: sidebar click -> every chip refreshed, painted", None),
    "repos-refresh-sent-to-chips": ("  of which repo_refresh sent -> chips painted", None),
    "repos-refresh-in-app": ("  of which repo_refresh sent -> answered", None),
    "repos-refresh-cmd": ("仓库: repo_refresh alone through torvanel-cmd", None),
    "repos-key-to-rows": ("仓库: search keystroke -> filtered rows painted", 50),
    "repos-key-to-dom": ("  of which keystroke -> rows in the DOM", None),
    "repos-pull-frame": ("仓库: 全部 Pull, frame time while repo-progress arrives", 50),
    "repos-progress-frame": ("仓库: repo-progress events, frame time", 50),
    "preview-pdf-answer-to-first-page": ("Preview, 300-page PDF: file_content answer -> page 1 drawn", 1500),
    "preview-pdf-sent-to-first-page": ("  file_content sent -> page 1 drawn", None),
    "preview-pdf-content-answer": ("  file_content sent -> answer's bytes in the page", None),
    "preview-pdf-scroll-frame": ("Preview, 300-page PDF: scroll to the end, frame (p95)", 50),
    "preview-pdf-idle-frame": ("  floor: the preview window's frame with nothing changing", None),
    "preview-watermark-export": ("Watermark 6000x4000: 导出副本 -> bytes sent", 3000),
    "preview-watermark-slider-drawn": ("Watermark: slider move -> preview redrawn", 50),
    "preview-watermark-slider-frame": ("  slider move -> the next frame", None),
    "panel-shown-to-ready": ("Panel: panel-shown -> search focused, list painted", 100),
    "panel-key-to-rows": ("Panel: search keystroke -> rows painted (target: 1.2x the answer)", None),
    "panel-search-answer": ("  search_items answer time for that query", None),
    "panel-tab-switch": ("Panel: tab switch (Ctrl+4) -> rows painted", 50),
    "webapp-tab-to-strip": ("Web-app window: tab click -> strip shows that web app", 50),
}
# Measures held to their p95, and counts that must never exceed their target.
ON_P95 = {"files-scroll-frame", "repos-pull-frame", "repos-progress-frame", "preview-pdf-scroll-frame"}
AT_MOST = {"files-thumb-calls-over-mounted", "files-urls-held-over-fetched"}
# The real application against its floor page in the same window.
FLOOR_OF = {"page-key-to-rows": "floor-page-key-to-rows", "search-key-to-rows": "floor-dialog-key-to-rows"}
FLOOR_FACTOR = 1.5
# The SSH keys page's search keystroke against the API Keys page's, same rows.
SSH_FACTOR = 1.2
# The refresh on opening the repositories page against repo_refresh alone.
REFRESH_FACTOR = 1.2
INITIAL_BROTLI_KB = 150


def main():
    results, bundle, loads, memory, chromium = [], [], [], [], []
    for line in sys.stdin:
        if line.startswith("RESULT "):
            results.append(json.loads(line[7:]))
        elif line.startswith("LOAD "):
            loads.append(json.loads(line[5:]))
        elif line.startswith("BUNDLE "):
            bundle.append(json.loads(line[7:]))
        elif line.startswith("PREVIEWMEM "):
            memory.append(json.loads(line[11:]))
        elif line.startswith("PDFVIEW "):
            chromium.append(json.loads(line[8:]))
        elif line.startswith("WATERMARK "):
            w = json.loads(line[10:])
            results.append({"measure": "preview-watermark-export", "where": "chromium", "n": 0, "min": float("nan"),
                            "max": w["export_ms"]["max"], "median": w["export_ms"]["median"]})
            for key, measure in (("slider_drawn_ms", "preview-watermark-slider-drawn"),
                                 ("slider_frame_ms", "preview-watermark-slider-frame")):
                results.append({"measure": measure, "where": "chromium", "n": 0, "min": float("nan"),
                                "max": float("nan"), **w[key]})

    print()
    print(f"{'measure':<58} {'where':<14} {'target':>9} {'median':>8} {'p95':>8} {'min':>8} {'max':>8} {'n':>3}  ok")
    for r in results:
        label, target = TARGETS.get(r["measure"], (r["measure"], None))
        # The real application's keystrokes are held to their floor, not to a fixed time.
        if r["where"] == "webkit" and r["measure"] in FLOOR_OF:
            target = None
        if target is None:
            ok, tgt = "-", "-"
        elif r["measure"] in AT_MOST:
            ok, tgt = ("yes" if r["max"] <= target else "NO"), f"<={target}"
        else:
            ok = "yes" if r["p95" if r["measure"] in ON_P95 else "median"] < target else "NO"
            tgt = f"<{target} ms"
        p95 = f"{r['p95']:>8.1f}" if "p95" in r else f"{'-':>8}"
        print(f"{label:<58} {r['where']:<14} {tgt:>9} {r['median']:>8.1f} {p95} {r['min']:>8.1f} {r['max']:>8.1f} {r['n']:>3}  {ok}")

    for load in loads:
        print(f"load average (1, 5, 15 min) {load['where']:<14} before {load['before']}  after {load['after']}")

    if memory or chromium:
        preview_table(results, memory, chromium)

    webkit = {r["measure"]: r for r in results if r["where"] == "webkit"}
    pairs = [(m, f) for m, f in FLOOR_OF.items() if m in webkit and f in webkit]
    if pairs:
        print()
        print(f"{'real application vs its floor (medians)':<58} {'app':>8} {'floor':>8} {'ratio':>6}  within {FLOOR_FACTOR}x")
        for m, f in pairs:
            app, low = webkit[m]["median"], webkit[f]["median"]
            ratio = app / low if low > 0 else float("inf")
            label = TARGETS[m][0].split(":")[0]
            print(f"{label:<58} {app:>8.1f} {low:>8.1f} {ratio:>6.2f}  {'yes' if ratio <= FLOOR_FACTOR else 'NO'}")

    by_where = {}
    for r in results:
        by_where.setdefault(r["where"], {})[r["measure"]] = r
    ssh_pairs = [(w, m) for w, m in by_where.items() if "ssh-key-to-rows" in m and "apikeys-key-to-rows" in m]
    if ssh_pairs:
        print()
        print(f"{'SSH keys vs API Keys search keystroke (medians)':<44} {'where':<14} {'ssh':>8} {'keys':>8} {'ratio':>6}  within {SSH_FACTOR}x")
        for where, m in ssh_pairs:
            ssh, keys = m["ssh-key-to-rows"]["median"], m["apikeys-key-to-rows"]["median"]
            ratio = ssh / keys if keys > 0 else float("inf")
            print(f"{'keystroke -> filtered rows painted':<44} {where:<14} {ssh:>8.1f} {keys:>8.1f} {ratio:>6.2f}  {'yes' if ratio <= SSH_FACTOR else 'NO'}")

    cmd = [r for r in results if r["measure"] == "repos-refresh-cmd"]
    opened = webkit.get("repos-open-to-chips")
    if cmd and opened:
        print()
        print(f"{'repositories page refresh vs repo_refresh alone (medians)':<58} {'page':>8} {'cmd':>8} {'ratio':>6}  within {REFRESH_FACTOR}x")
        for c in cmd:
            ratio = opened["median"] / c["median"] if c["median"] > 0 else float("inf")
            label = f"click -> every chip painted, against {c['where']}"
            print(f"{label:<58} {opened['median']:>8.1f} {c['median']:>8.1f} {ratio:>6.2f}  {'yes' if ratio <= REFRESH_FACTOR else 'NO'}")

    if bundle:
        print()
        print(f"{'chunk (web/dist/assets)':<36} {'raw KB':>9} {'gzip KB':>9} {'brotli KB':>10}  initial  holds")
        for b in bundle:
            holds = ", ".join(b.get("holds", []))
            print(f"{b['name']:<36} {b['raw']:>9.1f} {b['gzip']:>9.1f} {b['brotli']:>10.1f}  {'yes' if b['initial'] else '   ':<7}  {holds}")
        initial_js = [b for b in bundle if b["initial"] and b["name"].endswith(".js")]
        initial = sum(b["brotli"] for b in initial_js)
        verdict = "ok" if initial < INITIAL_BROTLI_KB else "OVER"
        print(f"initial script chunk: {initial:.1f} KB Brotli (should stay under {INITIAL_BROTLI_KB} KB): {verdict}")
        heavy = sorted({h for b in initial_js for h in b.get("holds", [])})
        print("initial chunk holds " + (", ".join(heavy) if heavy else "neither CodeMirror nor markdown-it"))
    return 0


def preview_table(results, memory, chromium):
    """The 300-page PDF in the real application beside the Chromium half's PDFVIEW line."""
    webkit = {r["measure"]: r for r in results if r["where"] == "webkit"}
    mem = memory[-1] if memory else {}
    chrome = chromium[-1] if chromium else {}
    first = webkit.get("preview-pdf-answer-to-first-page")
    frame = webkit.get("preview-pdf-scroll-frame")

    def show(v, unit=""):
        return "-" if v is None else f"{v}{unit}"

    rows = [
        ("answer -> page 1 drawn (ms; app median/p95)", "<1500",
         first and f"{first['median']:.0f} / {first['p95']:.0f}", show(chrome.get("first_page_ms")),
         first and first["median"] < 1500, chrome.get("first_page_ms") is not None and chrome["first_page_ms"] < 1500),
        ("scroll frame p95 (ms; app median/p95)", "<50",
         frame and f"{frame['median']:.1f} / {frame['p95']:.1f}", show(chrome.get("frame_p95_ms")),
         frame and frame["p95"] < 50, chrome.get("frame_p95_ms") is not None and chrome["frame_p95_ms"] < 50),
        ("most canvases with pixels at once", "<=6", show(mem.get("most_canvases_with_pixels")),
         show(chrome.get("most_canvases_with_pixels")),
         mem.get("most_canvases_with_pixels") is not None and mem["most_canvases_with_pixels"] <= 6,
         chrome.get("most_canvases_with_pixels") is not None and chrome["most_canvases_with_pixels"] <= 6),
        ("canvases with pixels beyond 800 px (settled)", "0", show(mem.get("canvases_beyond_800px")),
         show(chrome.get("canvases_beyond_800px")),
         mem.get("canvases_beyond_800px") == 0, chrome.get("canvases_beyond_800px") == 0),
        ("memory at page 1 (MB: app web-process RSS, chromium JS heap)", "-", show(mem.get("rss_first_mb")),
         show(chrome.get("heap_first_mb")), None, None),
        ("memory after scrolling back (MB)", "-", show(mem.get("rss_back_mb")), show(chrome.get("heap_back_mb")), None, None),
        ("memory back / at page 1", "<=1.5", show(mem.get("ratio")),
         show(round(chrome["heap_back_mb"] / chrome["heap_first_mb"], 2) if chrome.get("heap_first_mb") else None),
         mem.get("ratio") is not None and mem["ratio"] <= 1.5,
         bool(chrome.get("heap_first_mb")) and chrome["heap_back_mb"] / chrome["heap_first_mb"] <= 1.5),
    ]
    verdict = lambda ok: "-" if ok is None else ("yes" if ok else "NO")  # noqa: E731
    if not chrome:
        rows = [r[:5] + (None,) for r in rows]
    if not mem:
        rows = [r[:4] + (None,) + r[5:] if "canvases" in r[0] or "memory" in r[0] else r for r in rows]
    print()
    print(f"{'preview, 300-page PDF':<62} {'target':>7} {'webkit':>13} {'chromium':>9}  ok (webkit, chromium)")
    for label, target, app, chrome_value, ok_app, ok_chrome in rows:
        print(f"{label:<62} {target:>7} {app or '-':>13} {chrome_value:>9}  {verdict(ok_app)}, {verdict(ok_chrome)}")
    if mem:
        print(f"preview window's web process: pid {mem['pid']}; RSS at the end of the scroll {mem['rss_end_mb']} MB; "
              f"canvases holding pixels back at the top: {mem['canvases_held_back_at_top']}")


if __name__ == "__main__":
    sys.exit(main())
