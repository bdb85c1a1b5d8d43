#!/usr/bin/python3
"""The quick panel and the web apps in the real application, driven through
WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. The panel and the web-app window are reached by their
window handles, as confirm_flow.py reaches its window:

  - before any vault, ctrl+shift+space (sent with xdotool to the X server,
    where the application holds the global shortcut) shows the welcome;
  - after the onboarding an API key and a password list are made through the
    page's bridge; in the panel, part of the key's name and Enter put the key
    where xclip reads it, with "已复制，稍后自动清空剪贴板"; Esc hides the panel;
  - after `lock` the panel shows the compact unlock, and the password there
    brings the content back;
  - with the loopback site tests/fixtures/webapp_site.py, a web app added in
    the editor opens from "打开" in the window whose strip reads its name and
    "127.0.0.1:{port}/page/a"; Esc hides the window, Ctrl+5 in the panel shows
    it again, and the site still counts one load.

With SHOT_DIR set, the panel's views, the page and the strip are saved there
(panel-<state>-<SHOT_TAG>.png); SHOT_TAG=dark draws them dark.

    panel_flow.py <torvanel>
"""

import json
import os
import subprocess
import sys
import urllib.request

from selenium.webdriver.common.keys import Keys

from vault_flow import PASSWORD, Failure, Flow, content, end_process, main, poll, step

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.join(HERE, "..", "fixtures", "webapp_site.py")
KEY_NAME = "Panel e2e OpenAI"
KEY = "sk-proj-e2e-panel-" + "9c4d" * 8


class PanelFlow(Flow):
    SHOT_PREFIX = "panel"

    def run(self):
        self.start_site()
        self.start()
        self.main_handle = self.driver.current_window_handle
        self.welcome()
        self.onboard()
        self.make_items()
        self.copy_key()
        self.unlock_in_panel()
        self.web_app()

    def stop(self):
        super().stop()
        if getattr(self, "site", None) is not None:
            end_process(self.site.pid, "webapp_site.py")
            self.site = None

    # --- helpers -----------------------------------------------------------

    def start_site(self):
        self.site = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", SITE],
                                     stdout=subprocess.PIPE, text=True)
        first = self.site.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            raise Failure(f"the site did not report its port: {first!r}")
        self.port = int(first[1])
        step(f"site at 127.0.0.1:{self.port}")

    def site_loads(self, name):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/state", timeout=10) as r:
            return json.load(r)["loads"].get(name, 0)

    def visible(self):
        return self.driver.execute_script("return document.visibilityState") == "visible"

    def window_of(self, css, what):
        """Switches to the window whose page holds `css`; answers its handle."""
        d = self.driver

        def look():
            for h in d.window_handles:
                d.switch_to.window(h)
                if self.find(css):
                    return h
            return None
        return self.wait(look, what)

    def summon_panel(self, css):
        """The panel shortcut on the X server; the panel shows `css`."""
        subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
        handle = self.window_of(f'[data-window="panel"] {css}', f"the panel with {css}")
        self.wait(self.visible, "the panel shown")
        return handle

    def hide_with_escape(self, what):
        self.driver.find_element("css selector", "body").send_keys(Keys.ESCAPE)
        self.wait(lambda: not self.visible(), f"{what} hidden by Esc")
        step(f"{what} hidden by Esc")

    def clipboard(self):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=30)
        return r.stdout

    # --- the flow ----------------------------------------------------------

    def welcome(self):
        self.summon_panel('[data-screen="panel-welcome"]')
        text = content(self.find('[data-screen="panel-welcome"]'))
        for line in ("欢迎使用 Torvanel", "先在主窗口创建你的保险库", "打开主窗口"):
            if line not in text:
                raise Failure(f"the welcome lacks {line!r}: {text!r}")
        step("the panel welcomes a new user")
        self.shot("welcome")
        self.hide_with_escape("the welcome panel")
        self.driver.switch_to.window(self.main_handle)

    def make_items(self):
        self.invoke("create_item", {"itemType": "api_key", "data": {"name": KEY_NAME, "key": KEY}})
        note = self.invoke("create_item", {"itemType": "note", "data": {"title": "Team logins", "format": "password_list"}})
        self.invoke("note_entry_save", {"id": note["id"], "entry": {"id": None, "title": "Mail", "username": "me@example.org",
                                                                      "url": "https://mail.example.org", "notes": ""},
                                        "password": {"kind": "manual", "value": "e2e-mail-password"}})
        step("a key and a password list made through the bridge")

    def copy_key(self):
        self.summon_panel('[data-screen="panel"]')
        self.wait_css('[data-row]', "the panel's rows")
        self.shot("keys")
        search = self.find("#panel-search")
        search.send_keys("e2e Open")
        self.wait(lambda: (r := self.find('[data-list] [data-row][data-selected]')) and KEY_NAME in content(r),
                  "the key selected among the results")
        search.send_keys(Keys.ENTER)
        copied = self.wait_css("[data-copied]", "the copy confirmation")
        if content(copied).strip() != "已复制，稍后自动清空剪贴板":
            raise Failure(f"the confirmation: {content(copied)!r}")
        self.wait(lambda: self.clipboard() == KEY, "the key on the clipboard")
        step("Enter put the key on the clipboard")
        self.shot("copied")
        for digit, state in (("2", "repos"), ("3", "quota"), ("4", "files")):
            self.find("#panel-search").send_keys(Keys.CONTROL, digit)
            self.wait_css(f'[data-screen="panel"][data-tab="{digit}"]', f"tab {digit}")
            self.wait_css("[data-empty]", f"the empty tab {digit}")
            self.shot(state)
        self.find("#panel-search").send_keys(Keys.CONTROL, "1")
        self.find("#panel-search").send_keys("team")
        self.wait_css("[data-list-header]", "the password list's accounts")
        self.shot("accounts")
        self.hide_with_escape("the panel")

    def unlock_in_panel(self):
        self.driver.switch_to.window(self.main_handle)
        self.invoke("lock", {})
        self.summon_panel('[data-screen="compact-unlock"]')
        step("the locked vault shows the compact unlock in the panel")
        self.shot("locked")
        self.type_into("#unlock-password", PASSWORD)
        self.find("#unlock-password").send_keys(Keys.ENTER)
        self.wait_css('[data-screen="panel"] [data-row]', "the panel's content after unlocking")
        step("the password in the panel brought the content back")
        self.hide_with_escape("the unlocked panel")

    def web_app(self):
        d = self.driver
        d.switch_to.window(self.main_handle)
        # The main window may have been hidden meanwhile: bring it back.
        self.invoke("open_main_window", {})
        self.wait_screen("shell")
        self.sidebar("Web Apps")
        self.wait_css('[data-page="webapps"] h1', "the web apps page")
        self.click_text("添加 Web App", '[data-page="webapps"] header')
        url = f"http://127.0.0.1:{self.port}/page/a"
        self.type_into("#webapp-name", "Site A")
        self.type_into("#webapp-url", url)
        self.shot("editor")
        self.click_text("添加", '[data-dialog="webapp"]')
        card = self.wait_css("[data-webapp]", "the web app's card")
        host = content(card.find_element("css selector", "[data-host]")).strip()
        if host != f"127.0.0.1:{self.port}":
            raise Failure(f"the card's host: {host!r}")
        self.shot("page")
        self.click_text("打开", "[data-webapp]")

        self.window_of('[data-window="webapp"] [data-strip]', "the web-app window")
        place = f"127.0.0.1:{self.port}/page/a"
        self.wait(lambda: content(self.find("[data-strip] [data-name]")).strip() == "Site A"
                  and content(self.find("[data-strip] [data-place]")).strip() == place, f"the strip reads Site A and {place}")
        height = d.execute_script("return document.querySelector('[data-strip]').getBoundingClientRect().height")
        if height != 52:
            raise Failure(f"the strip is {height} px high")
        poll(lambda: self.site_loads("a") == 1, "the site's page loaded once", limit=30)
        step(f"the strip reads Site A · {place}")
        self.shot("webapp")
        self.hide_with_escape("the web-app window")

        self.summon_panel('[data-screen="panel"] [data-webapps]')
        self.shot("webapps-row")
        self.find("#panel-search").send_keys(Keys.CONTROL, "5")
        self.window_of('[data-window="webapp"] [data-strip]', "the web-app window")
        self.wait(self.visible, "the web-app window shown again by Ctrl+5")
        loads = self.site_loads("a")
        if loads != 1:
            raise Failure(f"the site counted {loads} loads")
        step("Ctrl+5 in the panel showed the web app again without loading it again")


if __name__ == "__main__":
    sys.exit(main(PanelFlow, __doc__))
