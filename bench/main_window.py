#!/usr/bin/python3
"""Main-window figures of the real application with a large vault, run by hand
(see main_window.sh). Runs inside a desktop with an unlocked keyring.

  - the vault is created through the onboarding (its Secret Key lands in the
    keyring), then filled with ITEMS mixed items through the page's own command
    bridge, with the page's event hook silenced meanwhile (each creation would
    otherwise reload the whole list in the shell);
  - unlock: lock, type the master password, press 解锁; measured in the page
    from the moment the unlock request is answered to the second animation
    frame after the overview shows its counts;
  - search: in the Ctrl+K dialog, one key typed (a one-character query) and
    one Backspace (the empty query, which answers every item): from the key
    down to the second frame after the rows read as the back end orders them;
  - page filter: one key typed into the API-key page's search field, to the
    second frame after the list reads as the back end's search answers;
  - the search command alone: the bridge's POST of search_items for the
    same one-character queries, answer read, unpacked and parsed, timed in
    the page (what every keystroke waits for before any rendering);
  - the floor: a plain layer injected into the same window (main_window_floor.js)
    that filters the 10,000 titles into a list of as many rows as the page
    list, then the dialog, show in view; one key typed there, timed the same way.

Prints one JSON line per measure on stdout ("RESULT {...}").

    main_window.py <torvanel> [repeats]
"""

import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from vault_flow import PASSWORD, Failure, Flow, step  # noqa: E402

from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ITEMS = int(os.environ.get("ZQ_BENCH_ITEMS", "10000"))
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = "\n".join(open(os.path.join(HERE, f)).read() for f in ("main_window_probe.js", "api_keys_probe.js"))
FLOOR = open(os.path.join(HERE, "main_window_floor.js")).read()
# One-character queries typed in the page filter and in the floor.
PAGE_KEYS = "0123456789"

# One search_items round trip as the bridge makes it, timed in the page.
ROUND_TRIP = """
const [query, done] = arguments;
const t0 = performance.now();
fetch('ipc://localhost/search_items', {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify({query}),
}).then(async (r) => {
  const text = r.headers.get('x-zq-encoding') === 'gzip'
    ? await new Response(r.body.pipeThrough(new DecompressionStream('gzip'))).text() : await r.text();
  const answered = performance.now();
  const rows = JSON.parse(text);
  done({ms: performance.now() - t0, parse: performance.now() - answered, rows: rows.length, bytes: text.length});
});
"""

# How many rows of a list sit in its scrolling box's view.
ROWS_IN_VIEW = """
const [box, rows] = arguments;
const b = document.querySelector(box)?.getBoundingClientRect();
if (!b) return 0;
return [...document.querySelectorAll(rows)].filter((r) => {
  const x = r.getBoundingClientRect();
  return x.bottom > b.top && x.top < b.bottom;
}).length;
"""

# Generated in the page: the same mix the stub benchmark answers with.
SEED = r"""
const [first, count, done] = arguments;
const words = ['OpenAI', 'DeepSeek', 'Groq', 'Stripe', 'GitHub', 'Cloudflare', 'AWS', 'Mistral', 'Sentry', 'Linear'];
const hex = (n) => Array.from({length: n}, (_, k) => '0123456789abcdef'[(n * 7 + k * 13) % 16]).join('');
const day = (i) => { const d = new Date(); d.setDate(d.getDate() + (i % 400) - 30); return d.toISOString().slice(0, 10); };
function item(i) {
  const w = words[i % words.length];
  switch (i % 10) {
    case 0: case 1: case 2: case 3:
      return {itemType: 'api_key', data: {name: `${w} key ${i}`, key: `sk-bench-${hex(24)}${i}`, expires_at: day(i), tags: [`team${i % 7}`]}};
    case 4: case 5:
      return {itemType: 'note', data: {title: `${w} note ${i}`, body: `Notes about ${w} number ${i}.\n`.repeat(4), tags: ['notes']}};
    case 6:
      return {itemType: 'note', data: {title: `${w} logins ${i}`, format: 'password_list',
        entries: [{id: `e${i}a`, title: `${w} admin`, username: `admin${i}`, host: `${w.toLowerCase()}.example.org`},
                  {id: `e${i}b`, title: `${w} ops`, username: `ops${i}`, host: `ops.example.org`}],
        passwords: {[`e${i}a`]: `pw-${hex(12)}`, [`e${i}b`]: `pw-${hex(10)}`}}};
    case 7:
      return {itemType: 'git_repo', data: {name: `repo-${i}`, url: `git@example.org:team/repo-${i}.git`}};
    case 8:
      return {itemType: 'gpg_key', data: {name: `${w} signing ${i}`, fingerprint: `FP${hex(16)}${i}`, private_key: `-----BEGIN PGP PRIVATE KEY BLOCK-----\n${hex(64)}\n-----END PGP PRIVATE KEY BLOCK-----`}};
    default:
      return {itemType: 'ai_subscription', data: {name: `${w} plan ${i}`, plan: 'pro'}};
  }
}
const post = (command, args) => fetch('ipc://localhost/' + command, {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args),
}).then(async (r) => { if (!r.ok) throw new Error(command + ' ' + r.status + ' ' + await r.text()); });
// Silenced while seeding; put back afterwards.
const hook = window.__TORVANEL_EVENT__;
window.__TORVANEL_EVENT__ = () => {};
const started = performance.now();
let next = first, failed = null;
async function worker() {
  while (next < count && failed === null) {
    const i = next++;
    try { await post('create_item', item(i)); } catch (e) { failed = String(e); }
  }
}
Promise.all(Array.from({length: 8}, worker)).then(() => {
  window.__TORVANEL_EVENT__ = hook;
  done({failed, ms: performance.now() - started});
});
"""


def seed_items(driver, script, count, chunk=250):
    """Creates `count` items with `script`, a chunk per call: one call for all
    of them could outlast the WebDriver client's read timeout on a busy machine."""
    driver.set_script_timeout(600)
    started = time.monotonic()
    for first in range(0, count, chunk):
        answer = driver.execute_async_script(script, first, min(count, first + chunk))
        if answer["failed"]:
            raise Failure(f"seeding failed: {answer['failed']}")
    step(f"{count} items created in {time.monotonic() - started:.1f} s")


def p95(values):
    """Nearest-rank 95th percentile."""
    s = sorted(values)
    return s[max(0, -(-95 * len(s) // 100) - 1)]


def stats(values):
    return {"median": statistics.median(values), "p95": p95(values), "min": min(values), "max": max(values), "n": len(values)}


class Bench(Flow):
    def probe(self):
        self.driver.execute_script(PROBE)

    def seed(self):
        seed_items(self.driver, SEED, ITEMS)
        rows = self.invoke("list_items", {})
        by_type = {}
        for r in rows:
            by_type[r["type"]] = by_type.get(r["type"], 0) + 1
        step(f"listed {len(rows)}: {by_type}")
        self.cards = {"API Keys": by_type.get("api_key", 0), "笔记": by_type.get("note", 0),
                      "仓库": by_type.get("git_repo", 0)}
        self.total = len(rows)

    def lock(self):
        self.invoke("lock", {})
        self.wait_screen("unlock")
        self.wait_css("#unlock-password", "the unlock field")

    def unlock_once(self):
        self.lock()
        self.type_into("#unlock-password", PASSWORD)
        self.probe()
        self.driver.execute_script("window.__zqBench.spyFetch(); window.__zqBench.armUnlock(arguments[0]);", self.cards)
        self.button("解锁").click()
        result = self.wait(lambda: self.driver.execute_script("return window.__zqBench.unlockResult();"),
                           "the overview painted with its counts")
        return result

    def sidebar(self, name):
        for b in self.driver.find_elements(By.CSS_SELECTOR, "nav button"):
            if (b.get_property("textContent") or "").strip().startswith(name):
                return b
        raise Failure(f"no sidebar entry {name}")

    def key_list(self, query):
        """What the API-key list shows for `query`: its length and first title."""
        rows = self.invoke("search_items", {"query": query}) if query.strip() else self.invoke("list_items", {"itemType": "api_key"})
        rows = [r for r in rows if r["type"] == "api_key"]
        return {"count": len(rows), "first": rows[0]["title"] if rows else None}

    def list_once(self, want, act):
        self.driver.execute_script("window.__zqBench.armList(arguments[0], 'keydown');", want)
        act()
        return self.wait(lambda: self.driver.execute_script("return window.__zqBench.keyResult();"), "the list as expected")

    def page_filter(self, repeats):
        """Keystrokes in the API-key page's search field; returns the rows in the list's view."""
        self.sidebar("API Keys").click()
        field = self.wait_css('input[aria-label="搜索API Keys"]', "the page's search field")
        everything = self.key_list("")
        count = lambda: self.driver.execute_script(  # noqa: E731
            "return document.querySelector('[data-testid=rows]')?.dataset.count;")
        self.wait(lambda: count() == str(everything["count"]), "all keys listed")
        # Asked before any key is timed: a large answer fetched through the
        # page just before a keystroke would still be collected meanwhile.
        wants = {c: self.key_list(c) for c in PAGE_KEYS}
        typed = []
        for n in range(repeats):
            c = PAGE_KEYS[n % len(PAGE_KEYS)]
            typed.append(self.list_once(wants[c], lambda: field.send_keys(c)))
            field.send_keys(Keys.BACKSPACE)
            self.wait(lambda: count() == str(everything["count"]), "all keys listed again")
        emit("page-key-to-rows", "webkit", [t["fromKey"] for t in typed])
        emit("page-key-to-dom", "webkit", [t["shownFromKey"] for t in typed])
        emit_part("page-key-to-sent", typed, "sentFromKey")
        emit_part("page-key-to-answer", typed, "answeredFromKey")
        return self.driver.execute_script(ROWS_IN_VIEW, "[data-page=items] div:has(> [data-testid=rows])", "[data-testid=rows] > li")

    def floor(self, name, rows, repeats):
        """The floor layer showing `rows` rows: one key typed, then cleared again."""
        self.driver.execute_script(FLOOR)
        titles = [r["title"] for r in self.invoke("list_items", {})]
        self.driver.execute_script("window.__zqFloor.open(arguments[0], arguments[1]);", titles, rows)
        field = self.wait_css("#zq-floor-input", "the floor's field")
        typed = []
        for n in range(repeats):
            c = PAGE_KEYS[n % len(PAGE_KEYS)]
            first = next((t for t in titles if c in t.lower()), "")
            self.driver.execute_script("window.__zqFloor.arm(arguments[0], arguments[1]);", c, first)
            field.send_keys(c)
            typed.append(self.wait(lambda: self.driver.execute_script("return window.__zqBench.keyResult();"), "the floor's rows"))
            field.send_keys(Keys.BACKSPACE)
        self.driver.execute_script("window.__zqFloor.close();")
        emit(f"floor-{name}-key-to-rows", "webkit", [t["fromKey"] for t in typed])

    def search_titles(self, query):
        return [r["title"] for r in self.invoke("search_items", {"query": query})[:30]]

    def key_once(self, field, key, titles):
        self.driver.execute_script("window.__zqBench.armKey(arguments[0]);", titles)
        field.send_keys(key)
        return self.wait(lambda: self.driver.execute_script("return window.__zqBench.keyResult();"),
                         f"the rows after {key!r}")

    def run_bench(self, repeats):
        self.start()
        self.onboard()
        self.seed()

        unlocks = [self.unlock_once() for _ in range(repeats + 1)]
        step(f"first unlock (loads the shell's code): {unlocks[0]['fromAnswer']:.1f} ms")
        unlocks = unlocks[1:]
        emit("unlock-answer-to-overview", "webkit", [u["fromAnswer"] for u in unlocks])
        emit("unlock-send-to-overview", "webkit", [u["fromSend"] for u in unlocks])

        # The search dialog, opened once and kept open.
        self.wait_screen("shell")
        self.probe()
        self.driver.execute_script("window.__zqBench.spyFetch();")
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("k").key_up(Keys.CONTROL).perform()
        field = self.wait_css('input[aria-label="搜索"]', "the search field")
        everything = self.search_titles("")
        self.wait(lambda: self.driver.execute_script("return window.__zqBench.resultsRead(arguments[0]);", everything),
                  "the first rows of the empty query")
        # One-character queries whose first rows differ from the empty query's.
        titles = {c: self.search_titles(c) for c in "0123456789aeiknoprstyl"}
        keys = [c for c, t in titles.items() if t != everything]
        typed, emptied = [], []
        for n in range(repeats):
            c = keys[n % len(keys)]
            typed.append(self.key_once(field, c, titles[c]))
            emptied.append(self.key_once(field, Keys.BACKSPACE, everything))
        trips = [self.driver.execute_async_script(ROUND_TRIP, keys[n % len(keys)]) for n in range(repeats)]
        everything_trip = self.driver.execute_async_script(ROUND_TRIP, "")
        step(f"search_items '': {everything_trip['rows']} rows, {everything_trip['bytes'] / 1e6:.1f} MB, "
             f"{everything_trip['ms']:.0f} ms ({everything_trip['parse']:.0f} ms parsing)")
        emit("search-ipc-roundtrip", "webkit", [t["ms"] for t in trips])
        emit("search-ipc-parse", "webkit", [t["parse"] for t in trips])
        emit("search-key-to-rows", "webkit", [r["fromKey"] for r in typed])
        emit("search-key-to-dom", "webkit", [r["shownFromKey"] for r in typed])
        emit_part("search-key-to-sent", typed, "sentFromKey")
        emit_part("search-key-to-answer", typed, "answeredFromKey")
        emit("search-empty-to-rows", "webkit", [r["fromKey"] for r in emptied])
        emit("search-empty-to-dom", "webkit", [r["shownFromKey"] for r in emptied])
        dialog_rows = self.driver.execute_script(ROWS_IN_VIEW, "#search-results", "#search-results [role=option]")
        field.send_keys(Keys.ESCAPE)
        self.wait(lambda: not self.driver.find_elements(By.CSS_SELECTOR, 'input[aria-label="搜索"]'), "the dialog closed")

        page_rows = self.page_filter(repeats)
        step(f"rows in view: page list {page_rows}, search dialog {dialog_rows}")
        self.floor("page", page_rows, repeats)
        self.floor("dialog", dialog_rows, repeats)


def emit_part(name, runs, key):
    """A part of the keystrokes' time, from the runs that saw their search request."""
    values = [r[key] for r in runs if r.get(key) is not None]
    if values:
        emit(name, "webkit", values)


def emit(name, where, values):
    line = {"measure": name, "where": where, **stats(values), "values": [round(v, 2) for v in values]}
    print("RESULT " + json.dumps(line), flush=True)


def main(bench_class=None, usage=__doc__):
    """Runs `bench_class` (this file's Bench unless given) on the binary named by argv."""
    if len(sys.argv) not in (2, 3):
        print(usage, file=sys.stderr)
        return 2
    repeats = int(sys.argv[2]) if len(sys.argv) == 3 else 20
    with tempfile.TemporaryDirectory(prefix="torvanel-bench-") as work:
        bench = (bench_class or Bench)(sys.argv[1], work)
        try:
            bench.run_bench(repeats)
        except (Failure, WebDriverException) as e:
            print(f"FAIL: {e}", file=sys.stderr)
            bench.diagnose()
            return 1
        finally:
            bench.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
