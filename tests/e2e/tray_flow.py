#!/usr/bin/python3
"""The menu-bar icon of the real application, as a desktop host sees it.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. Before the application starts, our StatusNotifier watcher
(tests/fixtures/sni_watcher.py) owns the watcher's name on the session bus;
the icon registers with it, and the flow reads the icon's title and menu and
clicks its entries over D-Bus (dbusmenu), as a host would. The repository and
its clone are made as in secrets_flow.py; after the onboarding, through the
bridge, .env of the clone is tracked with automatic secret sync off. Then:

  - a check finds .env in sync: the title is "Torvanel · 已解锁" and the menu
    has no secret-file entry;
  - .env deleted on disk and a check: the title reads
    "Torvanel · 已解锁 · 1 个密档待处理" and the menu holds
    "1 个密档待处理…"; choosing it shows the repositories page;
  - a middle click on the icon (SecondaryActivate) shows the quick panel and
    a second one hides it; the menu's first entry "打开浮动面板" does the
    same.

    tray_flow.py <torvanel>
"""

import json
import os
import subprocess
import sys

from secrets_flow import SecretsFlow
from vault_flow import Failure, end_process, main, poll, step

WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "sni_watcher.py")
PANEL_ENTRY = "打开浮动面板"


class TrayFlow(SecretsFlow):
    SHOT_PREFIX = "tray"

    def run(self):
        self.start_watcher()
        self.prepare_clone()
        self.start()
        self.main_handle = self.driver.current_window_handle
        self.onboard()
        self.record_repository()
        self.track_env()
        self.count_deleted()
        self.toggle_panel()

    def stop(self):
        super().stop()
        if getattr(self, "watcher", None) is not None:
            end_process(self.watcher.pid, "sni_watcher.py")
            self.watcher = None

    # --- helpers -----------------------------------------------------------

    def start_watcher(self):
        self.items = os.path.join(self.work, "items")
        self.watcher = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", WATCHER,
                                         "watch", self.items], stdout=subprocess.PIPE, text=True)
        if self.watcher.stdout.readline().strip() != "READY":
            raise Failure("the StatusNotifier watcher did not start")
        step("StatusNotifier watcher on the session bus")

    def watcher_run(self, *args):
        r = subprocess.run(["/usr/bin/python3", WATCHER, *args], capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise Failure(f"sni_watcher.py {args[0]}: {r.stdout.strip()} {r.stderr.strip()}")
        return r.stdout

    def icon(self):
        """The item as the watcher reads it, from the latest registration
        (a session started afresh registers its own)."""
        with open(self.items) as f:
            lines = [l.split() for l in f.read().splitlines() if l.strip()]
        if not lines:
            return None
        self.sender, self.path = lines[-1]
        try:
            return json.loads(self.watcher_run("show", self.sender, self.path))
        except Failure:
            return None

    def wait_icon(self, what, ok):
        def look():
            view = self.icon()
            return view if view is not None and ok(view) else None
        view = poll(look, what)
        return view

    @staticmethod
    def labels(view):
        return [r["label"] for r in view["menu"] if r["type"] != "separator"]

    def click_entry(self, label):
        self.watcher_run("click", self.sender, self.path, label)

    def middle_click(self):
        self.watcher_run("middle", self.sender, self.path)

    def panel_visible(self):
        """Whether the panel's page is shown; the driver stays on the main window."""
        d = self.driver
        try:
            for h in d.window_handles:
                d.switch_to.window(h)
                if self.find('[data-window="panel"]'):
                    return d.execute_script("return document.visibilityState") == "visible"
            return None
        finally:
            d.switch_to.window(self.main_handle)

    # --- the flow ----------------------------------------------------------

    def track_env(self):
        answer = self.invoke("secret_track", {"repoId": self.repo_id, "entries": [{"path": ".env", "scope": "all"}]})
        if answer.get("added") != 1:
            raise Failure(f"secret_track: {answer}")
        self.invoke("secret_check", {})
        poll(lambda: any(r["path"] == ".env" and (r["state"] or {}).get("kind") == "in_sync"
                         for r in self.invoke("secret_list", {"repoId": self.repo_id})),
             ".env in sync")
        view = self.wait_icon("the title 'Torvanel · 已解锁'", lambda v: v.get("title") == "Torvanel · 已解锁")
        if any("密档待处理" in l for l in self.labels(view)):
            raise Failure(f"a secret-file entry while all is in sync: {self.labels(view)}")
        if self.labels(view)[0] != PANEL_ENTRY:
            raise Failure(f"the menu's first entry: {self.labels(view)}")
        step(f".env tracked and in sync; menu {self.labels(view)}")

    def count_deleted(self):
        os.remove(os.path.join(self.clone_dir, ".env"))
        self.invoke("secret_check", {})
        title = "Torvanel · 已解锁 · 1 个密档待处理"
        view = self.wait_icon(f"the title '{title}'", lambda v: v.get("title") == title)
        rows = [r for r in view["menu"] if r["label"] == "1 个密档待处理…"]
        if len(rows) != 1 or not rows[0]["enabled"]:
            raise Failure(f"the secret-file entry: {view['menu']}")
        step(f"deleted .env: '{title}', entry '1 个密档待处理…'")
        self.click_entry("1 个密档待处理…")
        self.wait_css('[data-screen="shell"][data-page="repos"]', "the repositories page")
        step("the entry showed the repositories page")

    def toggle_panel(self):
        def shown(want, what):
            poll(lambda: self.panel_visible() is want, what)
            step(what)

        self.middle_click()
        shown(True, "middle click: the panel shown")
        self.middle_click()
        shown(False, "middle click again: the panel hidden")
        self.click_entry(PANEL_ENTRY)
        shown(True, f"{PANEL_ENTRY}: the panel shown")
        self.click_entry(PANEL_ENTRY)
        shown(False, f"{PANEL_ENTRY} again: the panel hidden")


if __name__ == "__main__":
    sys.exit(main(TrayFlow, __doc__))
