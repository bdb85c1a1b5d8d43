#!/usr/bin/python3
"""A repository's secret files in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. Before the start, the test folder holds a bare repository
whose .gitignore lists .env, and a clone of it made with git holding .env
and config/app.local.env. After the onboarding, through the bridge: the
repository is recorded with the clone as its folder, automatic secret sync
is switched off and "*.local.env" joins the file name patterns. Then:

  - the row's "密档…" opens the dialog with "还没有跟踪任何密档。";
  - "扫描候选文件": .env ticked, config/app.local.env unticked with
    "没被 git 忽略，会加进本机排除"; ticking it, "添加 2 个" answers
    "已添加 2 个密档" and both rows are listed;
  - .git/info/exclude of the clone lists config/app.local.env;
  - a change to .env reads "本机有改动"; "保存到保险库" answers
    "已保存到保险库" and the row is "已同步" again;
  - after another change "对比版本…" shows the keys with masked values
    only: neither the old nor the new value is anywhere in the page source.

With SHOT_DIR set, the dialog's views are saved there as PNGs
(secrets-<view>-<SHOT_TAG>.png); SHOT_TAG=dark draws them dark.

    secrets_flow.py <torvanel>
"""

import os
import subprocess
import sys

from selenium.webdriver.common.by import By

from vault_flow import Failure, Flow, content, main, poll, step

NAME = "e2e-secrets"
GIT_ID = ["-c", "user.name=e2e", "-c", "user.email=e2e@example.invalid"]
DIALOG = '[data-dialog="secrets"]'
# Long enough that the masked value shows only its last 4 characters.
TOKEN_1 = "sk-live-first-4f9a1c77e2"
TOKEN_2 = "sk-live-second-b81d0e3358"
TOKEN_3 = "sk-live-third-a5c2f9d410"
DB_PASSWORD = "db-pass-77aa1234"


def git(*args, cwd=None):
    r = subprocess.run(["git", *GIT_ID, *args], cwd=cwd, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise Failure(f"git {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.strip()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class SecretsFlow(Flow):
    SHOT_PREFIX = "secrets"
    SIDEBAR = "aside button"
    CLICKABLE = "button, [role=menuitem]"

    def run(self):
        self.prepare_clone()
        self.start()
        self.onboard()
        self.record_repository()
        self.sidebar("仓库")
        self.wait_css(f'[data-row="{self.repo_id}"]', "the repository's row")
        self.open_dialog()
        self.add_from_scan()
        self.excluded()
        self.save_change()
        self.compare_masked()

    # --- helpers -----------------------------------------------------------

    def prepare_clone(self):
        bare = os.path.join(self.work, "upstream.git")
        seed = os.path.join(self.work, "seed")
        self.clone_dir = os.path.join(self.work, "clone")
        git("init", "-q", "--bare", "-b", "main", bare)
        git("init", "-q", "-b", "main", seed)
        write(os.path.join(seed, ".gitignore"), ".env\n")
        write(os.path.join(seed, "README.md"), "e2e\n")
        git("add", ".", cwd=seed)
        git("commit", "-q", "-m", "first", cwd=seed)
        git("remote", "add", "origin", bare, cwd=seed)
        git("push", "-q", "-u", "origin", "main", cwd=seed)
        git("clone", "-q", bare, self.clone_dir)
        write(os.path.join(self.clone_dir, ".env"), f"API_TOKEN={TOKEN_1}\nDEBUG=1\n")
        write(os.path.join(self.clone_dir, "config", "app.local.env"), f"DB_PASSWORD={DB_PASSWORD}\n")
        self.bare = bare
        step("clone whose .gitignore lists .env, holding .env and config/app.local.env")

    def record_repository(self):
        patterns = self.invoke("get_settings", {})["secret_patterns"]
        self.invoke("update_settings_cmd", {"patch": {
            "repo_fetch_minutes": 0,
            "secret_auto": False,
            "secret_patterns": [*patterns, "*.local.env"],
        }})
        created = self.invoke("create_item", {"itemType": "git_repo", "data": {"name": NAME, "url": self.bare}})
        self.repo_id = created["id"]
        self.invoke("repo_set_local", {"id": self.repo_id, "localPath": self.clone_dir, "autoPull": None, "hidden": None})
        poll(lambda: next((r["state"] == "ok" for r in self.invoke("repo_list", {})["repos"] if r["id"] == self.repo_id), False),
             "the repository's folder checked")
        step(f"recorded {self.repo_id} at {self.clone_dir}; secret_auto off")

    def secret_row(self, path):
        return f'{DIALOG} [data-secret="{path}"]'

    def chip(self, path):
        found = self.find(f'{self.secret_row(path)} [data-testid="secret-chip"]')
        return content(found).strip() if found else ""

    def wait_chip(self, path, text):
        self.wait(lambda: self.chip(path) == text, f"{path}'s chip '{text}' (now '{self.chip(path)}')")

    def candidate_box(self, path):
        return self.find(f'{DIALOG} [data-candidate="{path}"] [role="checkbox"]')

    def ticked(self, path):
        box = self.candidate_box(path)
        return box is not None and box.get_attribute("aria-checked") == "true"

    def change_env(self, token):
        write(os.path.join(self.clone_dir, ".env"), f"API_TOKEN={token}\nDEBUG=1\n")
        self.invoke("secret_check", {})

    # --- the flow ----------------------------------------------------------

    def open_dialog(self):
        self.click_found(lambda: self.find(f'[data-row="{self.repo_id}"] button[aria-label="更多"]'), "the row's menu")
        self.click_text("密档…", "[role=menu]", "[role=menuitem]")
        self.wait_css(DIALOG, "the secret files dialog")
        self.wait(lambda: self.has_text("还没有跟踪任何密档。"), "the empty list")
        self.wait(lambda: self.has_text("手动同步：有改动时在这里点保存或写入。"), "the manual mode line")
        step("dialog open: 还没有跟踪任何密档。, manual mode")
        self.shot("empty")

    def add_from_scan(self):
        self.click_text("扫描候选文件", DIALOG)
        self.wait_css(f'{DIALOG} [data-candidate="config/app.local.env"]', "the scan rows")
        if not self.ticked(".env"):
            raise Failure(".env is not ticked")
        if self.ticked("config/app.local.env"):
            raise Failure("config/app.local.env is ticked though git does not ignore it")
        warning = self.find(f'{DIALOG} [data-candidate="config/app.local.env"] [data-testid="not-ignored"]')
        if warning is None or content(warning).strip() != "没被 git 忽略，会加进本机排除":
            raise Failure("no warning on config/app.local.env")
        step("scan: .env ticked, config/app.local.env unticked with the warning")
        self.click_found(lambda: self.candidate_box("config/app.local.env"), "the second check box")
        self.wait(lambda: self.ticked("config/app.local.env"), "config/app.local.env ticked")
        self.shot("add")
        self.click_text("添加 2 个", DIALOG)
        self.toast("已添加 2 个密档")
        self.wait_css(self.secret_row(".env"), "the .env row")
        self.wait_css(self.secret_row("config/app.local.env"), "the config/app.local.env row")
        step("已添加 2 个密档, both listed")

    def excluded(self):
        path = os.path.join(self.clone_dir, ".git", "info", "exclude")

        def listed():
            try:
                with open(path) as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                return False
            # Anchored at the work tree's top or not, either names this file.
            return "/config/app.local.env" in lines or "config/app.local.env" in lines

        poll(listed, ".git/info/exclude listing config/app.local.env")
        # And git now ignores it.
        git("check-ignore", "-q", "config/app.local.env", cwd=self.clone_dir)
        step(".git/info/exclude lists config/app.local.env; git ignores it")

    def save_change(self):
        self.invoke("secret_check", {})
        self.wait_chip(".env", "已同步")
        self.change_env(TOKEN_2)
        self.wait_chip(".env", "本机有改动")
        self.shot("changed")
        self.click_text("保存到保险库", self.secret_row(".env"))
        self.toast("已保存到保险库")
        self.invoke("secret_check", {})
        self.wait_chip(".env", "已同步")
        step("本机有改动 → 保存到保险库 → 已保存到保险库, 已同步")

    def compare_masked(self):
        self.change_env(TOKEN_3)
        self.wait_chip(".env", "本机有改动")
        self.click_found(lambda: self.find(f'{self.secret_row(".env")} button[aria-label="更多"]'), "the file's menu")
        self.click_text("对比版本…", "[role=menu]", "[role=menuitem]")
        table = self.wait_css(f'{DIALOG} [data-testid="diff-keys"]', "the keys table")
        cells = [content(c).strip() for c in table.find_elements(By.CSS_SELECTOR, '[data-key="API_TOKEN"] td')]
        if cells != ["API_TOKEN", f"••••{TOKEN_3[-4:]}", f"••••{TOKEN_2[-4:]}"]:
            raise Failure(f"API_TOKEN row: {cells}")
        source = self.driver.page_source
        leaked = [v for v in (TOKEN_1, TOKEN_2, TOKEN_3, DB_PASSWORD) if v in source]
        if leaked:
            raise Failure(f"secret values in the page source: {leaked}")
        step("对比版本…: masked values only, none in the page source")
        self.shot("compare")
        self.click_text("稍后处理", DIALOG)
        self.wait_css(self.secret_row(".env"), "back at the list")


if __name__ == "__main__":
    sys.exit(main(SecretsFlow, __doc__))
