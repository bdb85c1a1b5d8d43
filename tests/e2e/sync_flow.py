#!/usr/bin/python3
"""The sync page, the server administration and the about page in the real
application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. The application starts with --server on the loopback
stand-in tests/fixtures/sync_server.py and with --update-endpoint and
--update-pubkey on tests/fixtures/update_server.py, whose manifest offers a
package signed with minisign for this run. After the onboarding:

  - the connect form registers without an invite code; the status card shows
    管理员 and the device list 当前设备;
  - the stand-in then requires invites; an invite 给爸爸 shows its code once,
    and 复制 puts it where `xclip -o -selection clipboard` reads it;
  - a second device registers with that code through torvanel-cmd --server;
    after 生成 of another invite the first reads 已被 … 使用 and the users
    table has two rows; 停用 gives 已停用;
  - on the about page 检查更新 shows Torvanel v{version} 可以更新了 and the
    notes;
  - 清除本机数据… with 清除 returns to the onboarding, and the keyring holds
    no secret-key entry any more.

With SHOT_DIR set, both pages are saved there (SHOT_TAG dark: in dark).

    sync_flow.py <torvanel>
"""

import base64
import json
import os
import subprocess
import sys
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from vault_flow import PASSWORD, Failure, Flow, content, end_process, main, poll, step

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
EMAIL = "me@example.com"
SECOND_EMAIL = "dad@example.com"
OFFERED = "99.1.0"
NOTES = "### 新功能\n- 同步与设备页\n- 关于页可以检查更新"


class SyncFlow(Flow):
    SHOT_PREFIX = "sync"
    CLICKABLE = "button, [role=radio]"

    def run(self):
        self.start_sync_server()
        self.start_update_server()
        self.app_args = ["--server", self.sync_origin,
                         "--update-endpoint", self.update_origin + "/downloads/update.json",
                         "--update-pubkey", self.pubkey]
        self.start()
        self.onboard()
        self.sidebar("同步与设备")
        self.wait_css('[data-page="sync"] [data-connect]', "the connect form")
        self.register()
        self.invite_and_second_device()
        self.disable_user()
        self.about_and_update()
        self.wipe()

    def stop(self):
        super().stop()
        for name in ("sync_proc", "update_proc"):
            proc = getattr(self, name, None)
            if proc is not None:
                end_process(proc.pid, name)
                setattr(self, name, None)

    # --- stand-ins ---------------------------------------------------------

    def spawn(self, argv):
        proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", *argv],
                                stdout=subprocess.PIPE, text=True)
        first = proc.stdout.readline().split()
        if len(first) != 2 or first[0].lower() != "port":
            raise Failure(f"{argv[0]} did not report its port: {first!r}")
        return proc, f"http://127.0.0.1:{first[1]}"

    def start_sync_server(self):
        self.sync_proc, self.sync_origin = self.spawn([os.path.join(FIXTURES, "sync_server.py")])
        step(f"sync stand-in at {self.sync_origin}")

    def start_update_server(self):
        keys = os.path.join(self.work, "keys")
        os.makedirs(keys)
        pub, sec = os.path.join(keys, "key.pub"), os.path.join(keys, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        package = os.path.join(self.work, "torvanel.tar.gz")
        with open(package, "wb") as f:
            f.write(b"not a real package")
        sig = package + ".minisig"
        subprocess.run(["minisign", "-S", "-s", sec, "-m", package, "-t", f"version:{OFFERED}", "-x", sig],
                       check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(pub, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        with open(sig, "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        self.routes = os.path.join(self.work, "routes.json")
        self.update_proc, self.update_origin = self.spawn([os.path.join(FIXTURES, "update_server.py"), "--routes", self.routes])
        # Until the page asks, the site offers nothing newer than this build.
        self.offer({"version": "0.0.1", "platforms": {}})
        self.manifest = {
            "version": OFFERED,
            "notes": NOTES,
            "pub_date": "2026-03-07T10:00:00Z",
            "platforms": {"linux-x86_64": {"url": self.update_origin + "/downloads/torvanel.tar.gz", "signature": signature}},
        }
        self.package = package
        step(f"update stand-in at {self.update_origin}")

    def offer(self, manifest):
        routes = {"/downloads/update.json": {"json": manifest}}
        if getattr(self, "package", None):
            routes["/downloads/torvanel.tar.gz"] = {"body_file": self.package}
        with open(self.routes + ".tmp", "w") as f:
            json.dump(routes, f)
        os.rename(self.routes + ".tmp", self.routes)

    def configure(self, body):
        request = urllib.request.Request(self.sync_origin + "/_test/config", data=json.dumps(body).encode(),
                                         method="POST", headers={"content-type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()

    # --- helpers -----------------------------------------------------------

    def text_of(self, css):
        found = self.find(css)
        return content(found).strip() if found else None

    def close_dialog(self):
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        self.wait(lambda: self.find('[role="dialog"]') is None, "the dialog closed")

    def user_rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "[data-users] [data-user]")

    # --- the flow ----------------------------------------------------------

    def register(self):
        self.type_into("#sync-email", EMAIL)
        self.type_into("#sync-password", PASSWORD)
        self.shot("connect")
        self.click_text("注册并开始同步", "[data-connect]")
        self.toast("账号已创建，开始同步")
        card = self.wait_css("[data-sync-status]", "the status card")
        self.wait(lambda: "管理员" in content(self.find("[data-sync-status]")), "the 管理员 badge")
        self.wait(lambda: (t := self.text_of("[data-sync-status] [data-phase-label]")) == "已同步" and t, "the phase 已同步")
        current = self.wait(lambda: next((d for d in self.driver.find_elements(By.CSS_SELECTOR, "[data-device]")
                                          if "当前设备" in content(d)), None), "the current device")
        step(f"registered: {content(card).split(chr(10))[0]!r}, device {content(current).split(chr(10))[0]!r}")
        # From here on a registration needs an invite.
        self.configure({"require_invite": True})

    def invite_and_second_device(self):
        self.wait_css("[data-admin] [data-users] [data-user]", "the users table")
        self.type_into('input[aria-label="备注"]', "给爸爸")
        self.click_text("生成", "[data-invites]")
        code = self.wait(lambda: self.text_of("[data-invite-code]"), "the new invite code")
        dialog = content(self.find('[role="dialog"]'))
        if "发给「给爸爸」" not in dialog:
            raise Failure(f"the invite dialog: {dialog!r}")
        self.click_text("复制", '[role="dialog"]')
        self.toast("已复制邀请码")
        pasted = poll(lambda: (o := subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                                   text=True, timeout=10).stdout) == code and o,
                      "the invite code on the clipboard", limit=20, every=0.2)
        step(f"invite {code!r} copied: xclip reads {pasted!r}")
        self.shot("invite")
        self.close_dialog()
        self.sidebar("概览")
        self.sidebar("同步与设备")
        self.wait_css("[data-invite]", "the invite list")
        if code in content(self.find("[data-page=sync]")):
            raise Failure("the invite code is shown again after the dialog closed")

        self.second_device(code)

        self.click_text("生成", "[data-invites]")
        self.wait_css("[data-invite-code]", "the second invite's code")
        self.close_dialog()
        badge = self.wait(lambda: next((b for b in (content(e).strip() for e in self.driver.find_elements(By.CSS_SELECTOR, "[data-invite-badge]"))
                                        if b == f"已被 {SECOND_EMAIL} 使用"), None), "the first invite marked used")
        self.wait(lambda: len(self.user_rows()) == 2, "two rows in the users table")
        step(f"invite badge {badge!r}; users: {[content(r).split(chr(10))[0] for r in self.user_rows()]}")

    def second_device(self, code):
        data = os.path.join(self.work, "second")
        os.makedirs(data)
        lines = [
            {"cmd": "create_vault", "args": {"password": PASSWORD, "email": SECOND_EMAIL, "withRecoveryCode": False}},
            {"cmd": "sync_connect", "args": {"email": SECOND_EMAIL, "password": PASSWORD, "inviteCode": code, "mode": "register"}},
        ]
        cmd = os.path.join(os.path.dirname(self.app), "torvanel-cmd")
        r = subprocess.run([cmd, "--data", data, "--cheap-kdf", "--no-sync-worker", "--no-file-hub", "--no-quota-worker",
                            "--no-update-worker", "--no-ssh-agent", "--server", self.sync_origin],
                           input="".join(json.dumps(l) + "\n" for l in lines), capture_output=True, text=True, timeout=120)
        answers = [json.loads(l) for l in r.stdout.splitlines() if l.startswith('{"ok"') or l.startswith('{"err"')]
        if len(answers) != 2 or any("err" in a for a in answers):
            raise Failure(f"the second device's registration: {answers} {r.stderr[-800:]}")
        step("second device registered with the invite through torvanel-cmd")

    def disable_user(self):
        row = next(r for r in self.user_rows() if SECOND_EMAIL in content(r))
        row.find_element(By.XPATH, ".//button[normalize-space()='停用']").click()
        self.toast("已停用")
        self.wait(lambda: any(SECOND_EMAIL in content(r) and "已停用" in content(r) for r in self.user_rows()),
                  "the user marked 已停用")
        step("second user disabled")
        self.shot("page")

    def about_and_update(self):
        # What the tray menu's about item sends to the page.
        self.driver.execute_script("window.__TORVANEL_EVENT__('navigate', 'about')")
        self.wait_css('[data-page="about"] [data-details]', "the about page")
        platform = self.text_of('[data-detail="系统"]')
        if "Linux · " not in platform:
            raise Failure(f"platform row: {platform!r}")
        self.offer(self.manifest)
        self.click_text("检查更新", "[data-update-card]")
        title = f"Torvanel v{OFFERED} 可以更新了"
        self.wait(lambda: self.text_of("[data-update-title]") == title, title)
        notes = self.wait(lambda: (t := self.text_of("[data-update-notes]")) and "关于页可以检查更新" in t and t, "the release notes")
        if "2026 年 3 月 7 日发布" not in self.text_of("[data-update-subtitle]"):
            raise Failure(f"update subtitle: {self.text_of('[data-update-subtitle]')!r}")
        step(f"update offered with notes {notes.splitlines()[:3]}")
        self.shot("about")

    def wipe(self):
        self.click_text("高级", "[data-page=about]")
        self.click_text("清除本机数据…", "[data-danger-zone]")
        self.wait_css("[data-notice]", "the reset preview")
        self.type_into("#wipe-confirm", "清除")
        self.click_text("清除本机数据", '[role="dialog"]')
        self.wait_screen("onboarding")
        out = subprocess.run(["secret-tool", "search", "--all", "service", "Torvanel"],
                             capture_output=True, text=True, timeout=30)
        if "secret-key" in out.stdout + out.stderr:
            raise Failure(f"a secret-key entry is left in the keyring:\n{out.stdout}")
        step("wiped: onboarding shown, no secret-key in the keyring")


if __name__ == "__main__":
    sys.exit(main(SyncFlow, __doc__))
