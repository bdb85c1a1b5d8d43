#!/usr/bin/python3
"""The settings page in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. After the onboarding, on "设置":

  - the panel's recorder is clicked and Ctrl+Shift+Space is pressed through
    XTEST: the recorder takes it and the panel stays hidden, because the
    shortcuts are paused while recording;
  - Ctrl+Alt+P recorded the same way: shortcut_info answers
    CommandOrControl+Alt+P, and Ctrl+Alt+P then shows the panel;
  - the launch-at-login switch makes the autostart entry appear and go;
  - the Secret Key shown after the master password equals the keyring's, and
    "复制" puts it where xclip reads it;
  - after a master-password change and a lock, the new password unlocks and
    the old one is refused.

With SHOT_DIR set, the page is saved there, light and dark.

    settings_flow.py <torvanel>
"""

import os
import subprocess
import time

from selenium.webdriver.common.by import By

from vault_flow import APP_ID, PASSWORD, Failure, Flow, content, main, poll, step

NEW_PASSWORD = "harbour-77-Qz"


def sh(*argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30)


class SettingsFlow(Flow):
    SHOT_PREFIX = "settings"

    def run(self):
        self.start()
        self.onboard()
        self.sidebar("设置")
        self.wait_css('[data-settings] [data-section="shortcuts"] [data-recorder]', "the settings page's recorders")
        self.shoot("top")
        self.record_shortcuts()
        self.launch_at_login()
        self.secret_key()
        self.change_password()

    # --- helpers -----------------------------------------------------------

    def visible_windows(self):
        return sh("xdotool", "search", "--onlyvisible", "--name", "^Torvanel$").stdout.split()

    def recorder(self, which):
        return self.wait_css(f'[data-row="{which}"] [data-recorder]', f"the {which} recorder")

    def record(self, which, keys):
        """Clicks the recorder, waits until it records, and presses `keys` through XTEST."""
        self.recorder(which).click()
        self.wait_css(f'[data-row="{which}"] [data-recorder][data-recording]', "the recorder recording")
        # pause_shortcuts is sent as recording starts; its answer ungrabs the keys.
        time.sleep(0.5)
        sh("xdotool", "key", "--clearmodifiers", keys)

    def face(self, which):
        return content(self.recorder(which)).strip()

    def scroll_to(self, css):
        self.driver.execute_script("document.querySelector(arguments[0]).scrollIntoView({block: 'start'})", css)

    def shoot(self, name):
        shots = os.environ.get("SHOT_DIR")
        if not shots:
            return
        d = self.driver
        frames = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));"
        for tag in ("light", "dark"):
            d.execute_script("document.documentElement.classList.toggle('dark', arguments[0])", tag == "dark")
            d.execute_async_script(frames)
            subprocess.run(["import", "-window", "root", os.path.join(shots, f"settings-{name}-{tag}.png")],
                           timeout=30, check=False)
        d.execute_script("document.documentElement.classList.remove('dark')")

    # --- the flow ----------------------------------------------------------

    def record_shortcuts(self):
        main_window = poll(lambda: self.visible_windows(), "the main window shown")[0]
        sh("xdotool", "windowactivate", "--sync", main_window)
        # The first XTEST key switches the server's keymap; a key lost to that is not this one.
        sh("xdotool", "key", "shift")
        if len(self.visible_windows()) != 1:
            raise Failure(f"more than the main window shown: {self.visible_windows()}")

        # The current panel combination goes to the recorder, not to the panel.
        self.record("panel", "ctrl+shift+space")
        self.wait(lambda: self.find('[data-row="panel"] [data-recorder][data-recording]') is None
                  and self.face("panel") == "Ctrl+Shift+Space", "the recorder took Ctrl+Shift+Space")
        time.sleep(1.0)
        if len(self.visible_windows()) != 1:
            raise Failure("Ctrl+Shift+Space showed the panel while recording")
        step("Ctrl+Shift+Space recorded; the panel stayed hidden")

        self.record("panel", "ctrl+alt+p")
        self.wait(lambda: self.face("panel") == "Ctrl+Alt+P", "the recorder showing Ctrl+Alt+P")
        info = self.invoke("shortcut_info", {})
        if info["panel"]["accel"] != "CommandOrControl+Alt+P":
            raise Failure(f"shortcut_info: {info}")
        step(f"shortcut_info answers {info['panel']['accel']}")
        self.scroll_to('[data-section="shortcuts"]')
        self.shoot("shortcuts")
        # Pressed in the main window the panel shortcut hides that window; from
        # another place it shows the panel.
        sh("xdotool", "windowminimize", "--sync", main_window)
        poll(lambda: main_window not in self.visible_windows(), "the main window minimised", limit=20)
        sh("xdotool", "key", "--clearmodifiers", "ctrl+alt+p")
        poll(lambda: [w for w in self.visible_windows() if w != main_window], "Ctrl+Alt+P showing the panel", limit=20)
        step("Ctrl+Alt+P shows the panel")
        self.invoke("open_main_window", {})
        poll(lambda: self.visible_windows() == [main_window], "the main window back, the panel hidden", limit=20)

    def launch_at_login(self):
        config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
        entry = os.path.join(config, "autostart", f"{APP_ID}.desktop")
        switch = '[data-row="autostart"] [role="switch"]'
        self.wait(lambda: (s := self.find(switch)) is not None and s.is_enabled(), "the launch switch answered")
        for _ in range(2):
            was_on = self.find(switch).get_attribute("aria-checked") == "true"
            self.find(switch).click()
            self.wait(lambda: self.find(switch).get_attribute("aria-checked") == ("false" if was_on else "true"),
                      "the switch showing the new state")
            poll(lambda: os.path.exists(entry) != was_on, f"{entry} {'gone' if was_on else 'written'}", limit=20)
            step(f"launch at login {'off: entry gone' if was_on else 'on: entry written'}")

    def secret_key(self):
        section = '[data-section="secret-key"]'
        self.scroll_to(section)
        self.type_into(f'{section} input[type="password"]', PASSWORD)
        self.click_text("查看 Secret Key", section)
        shown = content(self.wait_css(f"{section} [data-secret-key]", "the Secret Key shown")).strip()
        self.check_keyring(shown)
        self.shoot("secret-key")
        self.click_text("复制", section)
        normal = lambda s: s.replace("-", "").upper()
        poll(lambda: normal(sh("xclip", "-selection", "clipboard", "-o").stdout.strip()) == normal(shown),
             "the Secret Key on the clipboard", limit=20)
        step("the Secret Key copied to the clipboard")
        self.click_text("隐藏", section)
        self.wait_css(f'{section} [data-state="hidden"]', "the Secret Key hidden")

    def change_password(self):
        form = '[data-section="password"]'
        self.scroll_to(form)
        fields = self.driver.find_elements(By.CSS_SELECTOR, f'{form} input[type="password"]')
        for field, text in zip(fields, (PASSWORD, NEW_PASSWORD, NEW_PASSWORD)):
            field.send_keys(text)
        self.click_text("修改主密码", form)
        self.wait(lambda: self.has_text("主密码已修改"), "the toast 主密码已修改")
        step("master password changed")
        self.shoot("bottom")

        self.lock_and_unlock_with(PASSWORD, NEW_PASSWORD)


if __name__ == "__main__":
    raise SystemExit(main(SettingsFlow, __doc__))
