#!/usr/bin/python3
"""Reads the RESULT and BUNDLE lines of main_window.sh's runs on standard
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
}
INITIAL_BROTLI_KB = 150


def main():
    results, bundle = [], []
    for line in sys.stdin:
        if line.startswith("RESULT "):
            results.append(json.loads(line[7:]))
        elif line.startswith("BUNDLE "):
            bundle.append(json.loads(line[7:]))

    print()
    print(f"{'measure':<58} {'where':<14} {'target':>9} {'median':>8} {'min':>8} {'max':>8} {'n':>3}  ok")
    for r in results:
        label, target = TARGETS.get(r["measure"], (r["measure"], None))
        ok = "-" if target is None else ("yes" if r["median"] < target else "NO")
        tgt = "-" if target is None else f"<{target} ms"
        print(f"{label:<58} {r['where']:<14} {tgt:>9} {r['median']:>8.1f} {r['min']:>8.1f} {r['max']:>8.1f} {r['n']:>3}  {ok}")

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
