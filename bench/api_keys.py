"""API Keys page figures of the real application with 10,000 keys, run by
hand (see api_keys.sh). Runs inside a desktop with an unlocked keyring.

  - the vault is made through the onboarding and filled with KEYS API keys
    through the page's own command bridge (events silenced meanwhile);
  - sidebar click: from the click on "API Keys" (coming from the overview) to
    the second animation frame after the list names all keys and shows the
    newest first;
  - search keystroke: one character typed into the page's search field, to
    the second frame after the list reads as the back end's search answers.

Prints one JSON line per measure on stdout ("RESULT {...}").

    api_keys.py <torvanel> [repeats]
"""

import os
import sys

from selenium.webdriver.common.keys import Keys

import main_window
from main_window import Bench, emit
from vault_flow import step

KEYS = int(os.environ.get("ZQ_BENCH_KEYS", "10000"))
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = open(os.path.join(HERE, "api_keys_probe.js")).read()

# The main-window seeding script, with keys only.
SEED = main_window.SEED.replace("switch (i % 10) {", "switch (0) {")


class KeysBench(Bench):
    def probe(self):
        super().probe()
        self.driver.execute_script(PROBE)

    def seed_keys(self):
        main_window.seed_items(self.driver, SEED, KEYS)

    def want(self, query):
        rows = self.invoke("search_items", {"query": query}) if query.strip() else self.invoke("list_items", {"itemType": "api_key"})
        rows = [r for r in rows if r["type"] == "api_key"]
        return {"count": len(rows), "first": rows[0]["title"] if rows else None}

    def measure(self, arm_kind, want, act):
        self.driver.execute_script("window.__zqBench.armList(arguments[0], arguments[1]);", want, arm_kind)
        act()
        return self.wait(lambda: self.driver.execute_script("return window.__zqBench.keyResult();"),
                         "the list as expected")

    def run_bench(self, repeats):
        self.start()
        self.onboard()
        self.seed_keys()
        self.probe()
        everything = self.want("")
        clicks = []
        for _ in range(repeats + 1):
            self.sidebar("概览").click()
            self.wait_css('main [data-page="overview"]', "the overview")
            clicks.append(self.measure("click", everything, lambda: self.sidebar("API Keys").click()))
        step(f"first visit (loads the page's code): {clicks[0]['fromKey']:.1f} ms")
        emit("apikeys-click-to-list", "webkit", [c["fromKey"] for c in clicks[1:]])
        emit("apikeys-click-to-dom", "webkit", [c["shownFromKey"] for c in clicks[1:]])

        field = self.wait_css('input[aria-label="搜索API Keys"]', "the page's search field")
        # Asked before any key is timed: a large answer fetched through the
        # page just before a keystroke would still be collected meanwhile.
        wants = {c: self.want(c) for c in "0123456789"}
        typed = []
        for n in range(repeats):
            c = "0123456789"[n % 10]
            typed.append(self.measure("keydown", wants[c], lambda: field.send_keys(c)))
            field.send_keys(Keys.BACKSPACE)
            self.wait(lambda: self.driver.execute_script(
                "return document.querySelector('[data-testid=rows]')?.dataset.count;") == str(everything["count"]),
                "all keys listed again")
        emit("apikeys-key-to-rows", "webkit", [t["fromKey"] for t in typed])
        emit("apikeys-key-to-dom", "webkit", [t["shownFromKey"] for t in typed])


if __name__ == "__main__":
    sys.exit(main_window.main(KeysBench, __doc__))
