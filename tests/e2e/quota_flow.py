#!/usr/bin/python3
"""The AI quota page in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. The application starts with --quota-base on the loopback
stand-in tests/fixtures/quota_server.py, and a Codex login file is written
into the temporary HOME first. After the onboarding:

  - the "本机 CLI" chip reads Codex 已登录;
  - the suggestion ChatGPT / Codex (本机 Codex CLI 登录) adds a card whose
    windows show what the stand-in answered (剩 90%, 剩 80%);
  - a scripted 401 turns the card red with its message and the guide link;
  - a DeepSeek key added on the API Keys page, linked in the editor, shows
    the balance in ¥;
  - the editor's 删除 moves that subscription to the trash.

With SHOT_DIR set, the page and the editor are saved there, light and dark.

    quota_flow.py <torvanel>
"""

import json
import os
import subprocess
import sys
import time
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from vault_flow import Failure, Flow, content, end_process, main, step

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(HERE, "..", "fixtures", "quota_server.py")
CODEX_PATH = "/backend-api/wham/usage"
DEEPSEEK_KEY = "sk-e2e-deepseek-" + "7f3a" * 6


class QuotaFlow(Flow):
    CLICKABLE = "button"

    def run(self):
        self.start_stand_in()
        self.write_codex_login()
        self.app_args = ["--quota-base", self.origin]
        self.start()
        self.onboard()
        self.sidebar("AI 余量")
        self.wait_css('[data-page="quota"] h1', "the quota page")
        self.codex_card()
        self.rejected_login()
        self.deepseek_balance()
        self.delete_in_editor()

    def stop(self):
        super().stop()
        if getattr(self, "stand_in", None) is not None:
            end_process(self.stand_in.pid, "quota_server.py")
            self.stand_in = None

    # --- helpers -----------------------------------------------------------

    def start_stand_in(self):
        self.stand_in = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", STAND_IN],
                                         stdout=subprocess.PIPE, text=True)
        first = self.stand_in.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            raise Failure(f"the stand-in did not report its port: {first!r}")
        self.origin = f"http://127.0.0.1:{first[1]}"
        step(f"stand-in at {self.origin}")

    def script(self, path, replies):
        body = json.dumps({"path": path, "replies": replies}).encode()
        request = urllib.request.Request(self.origin + "/_test/script", data=body, method="POST",
                                         headers={"content-type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()

    def write_codex_login(self):
        home = os.environ["HOME"]
        os.makedirs(os.path.join(home, ".codex"), exist_ok=True)
        with open(os.path.join(home, ".codex", "auth.json"), "w") as f:
            json.dump({"tokens": {"access_token": "e2e-codex-token", "account_id": "acct-e2e"}}, f)

    def card_of(self, name):
        for c in self.driver.find_elements(By.CSS_SELECTOR, "[data-card]"):
            if content(c.find_element(By.CSS_SELECTOR, "h2")).strip() == name:
                return c
        return None

    def window_values(self, card):
        return [content(v).strip() for v in card.find_elements(By.CSS_SELECTOR, "[data-window] [data-value]")]

    def shoot(self, name):
        shots = os.environ.get("SHOT_DIR")
        if not shots:
            return
        d = self.driver
        frames = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));"
        for tag in ("light", "dark"):
            d.execute_script("document.documentElement.classList.toggle('dark', arguments[0])", tag == "dark")
            # Two frames: the colours are painted before the picture.
            d.execute_async_script(frames)
            # The X root window: WebDriver's own screenshot can stall on this page.
            subprocess.run(["import", "-window", "root", os.path.join(shots, f"{name}-{tag}.png")], timeout=30, check=False)
        d.execute_script("document.documentElement.classList.remove('dark')")

    # --- the flow ----------------------------------------------------------

    def codex_card(self):
        chip = self.wait_css('[data-tool="codex"]', "the Codex chip")
        # The name and the state are two spans side by side.
        self.wait(lambda: "".join(content(self.find('[data-tool="codex"]')).split()) == "Codex已登录", "Codex 已登录")
        step(f"chip reads {content(chip).strip()!r}")
        started = time.monotonic()
        # With no subscription yet the suggestions are the empty state's buttons.
        self.click_text("ChatGPT / Codex", "[data-empty-actions]", starts=True)
        card = self.wait(lambda: self.card_of("ChatGPT / Codex"), "the ChatGPT / Codex card")
        values = self.wait(lambda: (v := self.window_values(self.card_of("ChatGPT / Codex"))) == ["剩 90%", "剩 80%"] and v,
                           "the stand-in's windows on the card")
        step(f"card shows {values} {time.monotonic() - started:.1f} s after the click")
        if content(card.find_element(By.CSS_SELECTOR, "[data-source]")).strip() != "本机 Codex CLI 登录":
            raise Failure("the card's source line")

    def rejected_login(self):
        self.script(CODEX_PATH, [{"status": 401, "json": {"error": {"message": "token revoked"}}}])
        card = self.card_of("ChatGPT / Codex")
        card.find_element(By.CSS_SELECTOR, 'button[aria-label="刷新"]').click()
        error = self.wait(lambda: self.find('[data-card] [data-error][data-tone="red"]'), "the red error line")
        message = content(error).strip()
        # The probe reads a 401 as a login the service refused.
        if "重新登录" not in message:
            raise Failure(f"the error line: {message!r}")
        link = self.wait_css("[data-card] [data-guide-link]", "the guide link")
        if content(link).strip() != "怎么解决、什么情况下会查不到":
            raise Failure(f"guide link: {content(link)!r}")
        opacity = self.driver.execute_script("return document.querySelector('[data-card] [data-windows]').style.opacity")
        if opacity != "0.6":
            raise Failure(f"the old windows are not dimmed: {opacity!r}")
        step(f"401 shown in red: {message!r}")
        self.shoot("quota-page")

    def deepseek_balance(self):
        self.sidebar("API Keys")
        self.wait_css('[data-page="items"][data-type="api_key"]', "the API Keys page")
        self.click_text("新建 API Key", "[data-page=items] header")
        self.type_into("#f-name", "DeepSeek e2e")
        self.type_into("#f-key", DEEPSEEK_KEY)
        Select(self.wait_css("#f-provider", "the provider choice")).select_by_value("deepseek")
        self.click_text("添加", "[data-editor]")
        self.wait_css('[data-pane="view"][data-item]', "the saved key")
        step("DeepSeek key saved")

        self.sidebar("AI 余量")
        self.click_text("添加订阅", '[data-page="quota"] header')
        self.wait_css('#sub-service option[value="deepseek"]', "the service list")
        Select(self.find("#sub-service")).select_by_value("deepseek")
        self.wait(lambda: self.find("#sub-threshold").get_attribute("value") == "10", "the balance threshold 10")
        credential = Select(self.find("#sub-credential")).first_selected_option
        if content(credential).strip() != "API Key · DeepSeek e2e":
            raise Failure(f"the linked credential: {content(credential)!r}")
        self.shoot("quota-editor")
        self.click_text("添加", '[data-dialog="subscription"]')
        values = self.wait(lambda: (c := self.card_of("DeepSeek")) and (v := self.window_values(c)) == ["¥88.50"] and v,
                           "the DeepSeek balance in ¥")
        step(f"DeepSeek card shows {values}")

    def delete_in_editor(self):
        card = self.card_of("DeepSeek")
        item = card.get_attribute("data-card")
        card.find_element(By.CSS_SELECTOR, 'button[aria-label="编辑"]').click()
        self.wait(lambda: self.find("#sub-credential") is not None, "the editor filled")
        self.click_text("删除", '[data-dialog="subscription"]')
        self.click_text("删除", '[role="alertdialog"]')
        self.wait(lambda: self.find(f'[data-card="{item}"]') is None, "the card gone")
        trash = self.invoke("list_trash", {})
        if not any(r["id"] == item for r in trash):
            raise Failure("the subscription is not in the trash")
        step("subscription moved to the trash")


if __name__ == "__main__":
    sys.exit(main(QuotaFlow, __doc__))
