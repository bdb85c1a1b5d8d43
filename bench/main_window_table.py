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
}
# Measures held to their p95, and counts that must never exceed their target.
ON_P95 = {"files-scroll-frame", "repos-pull-frame", "repos-progress-frame"}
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
    results, bundle, loads = [], [], []
    for line in sys.stdin:
        if line.startswith("RESULT "):
            results.append(json.loads(line[7:]))
        elif line.startswith("LOAD "):
            loads.append(json.loads(line[5:]))
        elif line.startswith("BUNDLE "):
            bundle.append(json.loads(line[7:]))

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


if __name__ == "__main__":
    sys.exit(main())
