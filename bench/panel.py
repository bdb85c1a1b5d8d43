"""Quick panel and web-app window figures of the real application with
10,000 items, run by hand (see panel.sh). Runs inside a desktop with an
unlocked keyring.

  - the vault is made through the onboarding and filled through the page's
    own command bridge, as main_window.py fills it (no files among them, so
    the tab switch goes to the repositories, tab 2);
  - panel shown: the panel shortcut sent with xdotool, from the page turning
    visible to the second frame after the search box has the focus over a
    painted list;
  - search keystroke: one character typed into the panel's search box, to the
    second frame after the back end's first answer row is shown selected;
    beside it, search_items alone for the same query from the same page;
  - tab switch: Ctrl+2 to the first repository row shown selected;
  - web-app window: a click on another web app's tab to the strip naming it.

Prints one JSON line per measure on stdout ("RESULT {...}").

    panel.py <torvanel> [repeats]
"""

import os
import subprocess
import sys
import time

from selenium.webdriver.common.keys import Keys

import main_window
from main_window import Bench, emit
from vault_flow import Failure, end_process, step

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = open(os.path.join(HERE, "panel_probe.js")).read()
SITE = os.path.join(HERE, "..", "tests", "fixtures", "webapp_site.py")


class PanelBench(Bench):
    def window_of(self, css, what):
        d = self.driver

        def look():
            for h in d.window_handles:
                d.switch_to.window(h)
                if self.find(css):
                    return h
            return None
        return self.wait(look, what)

    def visible(self):
        return self.driver.execute_script("return document.visibilityState") == "visible"

    def result(self, what):
        return self.wait(lambda: self.driver.execute_script("return window.__zqPanel.result();"), what)

    def stop(self):
        super().stop()
        if getattr(self, "site", None) is not None:
            end_process(self.site.pid, "webapp_site.py")
            self.site = None

    def run_bench(self, repeats):
        self.start()
        main_handle = self.driver.current_window_handle
        self.onboard()
        main_window.seed_items(self.driver, main_window.SEED, main_window.ITEMS)

        subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
        self.window_of('[data-window="panel"] [data-screen="panel"] [data-row]', "the panel with its rows")
        self.wait(self.visible, "the panel shown")
        self.driver.execute_script(PROBE)
        body = self.driver.find_element("css selector", "body")

        shown = []
        for _ in range(repeats):
            body.send_keys(Keys.ESCAPE)
            self.wait(lambda: not self.visible(), "the panel hidden")
            self.driver.execute_script("window.__zqPanel.armShown();")
            # Two presses close together mean "open the main window".
            time.sleep(1.5)
            subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
            shown.append(self.result("panel-shown measured"))
        emit("panel-shown-to-ready", "webkit", shown)

        field = self.find("#panel-search")
        keys, alone = [], []
        for n in range(repeats):
            c = "0123456789"[n % 10]
            rows = [r for r in self.invoke("search_items", {"query": c})]
            first = rows[0]["id"] if rows else None
            if first is None:
                raise Failure(f"nothing found for {c!r}")
            # A password list's first row is its first account.
            if rows[0]["type"] == "note" and (rows[0].get("note") or {}).get("format") == "password_list":
                first = f"{first}:{rows[0]['note']['accounts'][0]['id']}"
            self.driver.execute_script("window.__zqPanel.armKey(arguments[0]);", first)
            field.send_keys(c)
            keys.append(self.result("the search answered"))
            alone.append(self.driver.execute_async_script(
                "const [q, done] = arguments; window.__zqPanel.searchAlone(q).then(done);", c))
            field.send_keys(Keys.BACKSPACE)
            self.wait(lambda: self.driver.execute_script("return document.getElementById('panel-search').value") == "", "the search emptied")
        emit("panel-key-to-rows", "webkit", keys)
        emit("panel-search-answer", "webkit", alone)

        # Tab 2 lists the repositories as the vault lists items, newest first.
        repos = self.invoke("list_items", {"itemType": "git_repo"})
        tabs = []
        for _ in range(repeats):
            field.send_keys(Keys.CONTROL, "1")
            self.wait_css('[data-screen="panel"][data-tab="1"] [data-row]', "tab 1")
            self.driver.execute_script("window.__zqPanel.armKey(arguments[0]);", repos[0]["id"])
            field.send_keys(Keys.CONTROL, "2")
            tabs.append(self.result("tab 2 shown"))
        emit("panel-tab-switch", "webkit", tabs)
        body.send_keys(Keys.ESCAPE)

        self.site = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", SITE], stdout=subprocess.PIPE, text=True)
        port = int(self.site.stdout.readline().split()[1])
        self.driver.switch_to.window(main_handle)
        apps = None
        for name in ("a", "b"):
            apps = self.invoke("webapp_save", {"id": None, "name": f"Site {name}", "url": f"http://127.0.0.1:{port}/page/{name}"})
        for app in reversed(apps):
            self.invoke("webapp_open", {"id": app["id"]})
        self.window_of('[data-window="webapp"] [data-strip]', "the web-app window")
        self.driver.execute_script(PROBE)
        switches = []
        for n in range(repeats):
            app = apps[(n + 1) % 2]
            self.driver.execute_script("window.__zqPanel.clickTab(arguments[0], arguments[1]);", app["id"], app["name"])
            switches.append(self.result("the strip names the web app"))
        emit("webapp-tab-to-strip", "webkit", switches)


if __name__ == "__main__":
    sys.exit(main_window.main(PanelBench, __doc__))
