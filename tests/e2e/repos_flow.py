#!/usr/bin/python3
"""The repositories page in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. Before the start, the test folder holds a bare repository
with one commit, made with git. After the onboarding:

  - "添加仓库" with the bare repository's path as the address and a name
    answers "已添加", and the row reads "未 clone";
  - the row's "Clone" brings it to "最新" on branch main;
  - a commit pushed from another clone, then "Fetch": "有更新", 1 behind;
    "全部 Pull" says "Pull 完成：更新 1", the row is "最新" again and the
    clone's HEAD is the bare repository's;
  - a changed tracked file shows "1 处改动" on coming back to the page;
  - "在本机隐藏" leaves "仓库都已在本机隐藏" until "撤销";
  - "复制远程地址" puts the address on the clipboard (read with xclip);
  - a group's folder set in "管理分组" is listed by repo_list.

With SHOT_DIR set, the page and its dialogs are saved there as PNGs
(repos-<view>-<SHOT_TAG>.png); SHOT_TAG=dark draws them dark.

    repos_flow.py <torvanel>
"""

import os
import subprocess
import sys

from selenium.webdriver.common.by import By

from vault_flow import Failure, Flow, clipboard, content, main, poll, step

NAME = "e2e-repo"
GIT_ID = ["-c", "user.name=e2e", "-c", "user.email=e2e@example.invalid"]


def git(*args, cwd=None):
    r = subprocess.run(["git", *GIT_ID, *args], cwd=cwd, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise Failure(f"git {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.strip()


class ReposFlow(Flow):
    SHOT_PREFIX = "repos"
    SIDEBAR = "aside button"
    CLICKABLE = "button, [role=menuitem]"

    def run(self):
        self.prepare_remote()
        self.start()
        self.onboard()
        # No background fetch batch in the way of the page's own runs.
        self.invoke("update_settings_cmd", {"patch": {"repo_fetch_minutes": 0}})
        self.sidebar("仓库")
        self.wait_css('[data-page="repos"]:not([data-screen])', "the repositories page")
        self.wait(lambda: self.has_text("还没有仓库"), "the empty list")
        self.shot("empty")
        self.add()
        self.clone()
        self.fetch_and_pull()
        self.changed_file()
        self.hide_and_undo()
        self.copy_remote()
        self.group_folder()

    # --- helpers -----------------------------------------------------------

    def prepare_remote(self):
        self.bare = os.path.join(self.work, "upstream.git")
        self.seed = os.path.join(self.work, "seed")
        git("init", "-q", "--bare", "-b", "main", self.bare)
        git("init", "-q", "-b", "main", self.seed)
        with open(os.path.join(self.seed, "README.md"), "w") as f:
            f.write("e2e\n")
        git("add", ".", cwd=self.seed)
        git("commit", "-q", "-m", "first", cwd=self.seed)
        git("remote", "add", "origin", self.bare, cwd=self.seed)
        git("push", "-q", "-u", "origin", "main", cwd=self.seed)
        step("bare repository with one commit")

    def row(self):
        return f'[data-row="{self.repo_id}"]'

    def chip(self):
        found = self.find(f'{self.row()} [data-testid="state-chip"]')
        return content(found) if found else ""

    def wait_chip(self, text):
        self.wait(lambda: self.chip() == text, f"the row's chip '{text}' (now '{self.chip()}')")

    def row_menu(self, item):
        self.click_found(lambda: self.find(f'{self.row()} button[aria-label="更多"]'), "the row's menu")
        self.click_text(item, "[role=menu]", "[role=menuitem]")

    # --- the flow ----------------------------------------------------------

    def add(self):
        self.click_text("添加", '[data-page="repos"] header')
        self.click_text("添加仓库", "[role=menu]", "[role=menuitem]")
        self.wait_css('[data-dialog="repo-editor"]', "the editor")
        self.type_into("#repo-url", self.bare)
        self.type_into("#repo-name", NAME)
        self.shot("editor")
        self.click_text("添加", '[data-dialog="repo-editor"]')
        self.toast("已添加")
        self.wait(lambda: self.find('[data-dialog="repo-editor"]') is None, "the editor closed")
        row = self.wait_css('[data-testid="rows"] [data-row]', "the new row")
        self.repo_id = row.get_attribute("data-row")
        self.wait_chip("未 clone")
        step(f"added {self.repo_id}: 未 clone")

    def clone(self):
        self.click_text("Clone", self.row())
        self.wait_chip("最新")
        branch = self.wait_css(f'{self.row()} [data-testid="branch"]')
        if content(branch).strip() != "main":
            raise Failure(f"branch shown: {content(branch)!r}")
        self.clone_dir = self.invoke("repo_list", {})["repos"][0]["local_path"]
        if git("rev-parse", "HEAD", cwd=self.clone_dir) != git("rev-parse", "main", cwd=self.bare):
            raise Failure("the clone's HEAD is not the bare repository's")
        step(f"cloned to {self.clone_dir}: 最新 on main")
        self.shot("cloned")

    def fetch_and_pull(self):
        with open(os.path.join(self.seed, "README.md"), "a") as f:
            f.write("second\n")
        git("commit", "-q", "-am", "second", cwd=self.seed)
        git("push", "-q", "origin", "main", cwd=self.seed)
        self.click_text("Fetch", '[data-page="repos"] header')
        self.wait_chip("有更新")
        self.wait_css(f'{self.row()} [title="落后远程 1 个提交"]', "1 behind")
        step("fetched: 有更新, 1 behind")
        self.shot("behind")
        self.click_text("全部 Pull", '[data-page="repos"] header')
        self.toast("Pull 完成：更新 1")
        self.wait_chip("最新")
        if git("rev-parse", "HEAD", cwd=self.clone_dir) != git("rev-parse", "main", cwd=self.bare):
            raise Failure("after the pull the clone's HEAD is not the bare repository's")
        step("pulled: 最新, HEAD equals the bare repository's")

    def changed_file(self):
        with open(os.path.join(self.clone_dir, "README.md"), "a") as f:
            f.write("local change\n")
        self.sidebar("概览")
        self.wait(lambda: self.find('[data-page="repos"]:not([data-screen])') is None, "the page left")
        self.sidebar("仓库")
        self.wait_chip("1 处改动")
        step("a changed file: 1 处改动")

    def hide_and_undo(self):
        self.row_menu("在本机隐藏")
        self.wait(lambda: self.has_text("仓库都已在本机隐藏"), "the all-hidden panel")
        self.toast("已在本机隐藏「e2e-repo」")
        self.click_toast_action("撤销")
        self.wait_css(self.row(), "the row back")
        step("hidden, then shown again through 撤销")

    def copy_remote(self):
        self.row_menu("复制远程地址")
        self.toast("已复制远程地址")
        poll(lambda: clipboard() == self.bare, "the address on the clipboard", limit=20, every=0.2)
        step("remote address read back with xclip")

    def group_folder(self):
        folder = os.path.join(self.work, "groups", "work")
        self.click_text("分组", '[data-testid="repo-filters"]')
        dialog = '[data-dialog="groups"]'
        self.wait_css(dialog, "the group dialog")
        self.click_text("新建分组", dialog)
        self.type_into(f'{dialog} input[aria-label="分组名"]', "work")
        self.type_into(f'{dialog} input[aria-label="目录"]', folder)
        self.shot("groups")
        self.click_text("保存", dialog)
        self.toast("分组已保存")
        groups = poll(lambda: self.invoke("repo_list", {})["groups"], "the group listed")
        if [(g["name"], g["dir"]) for g in groups] != [("work", folder)]:
            raise Failure(f"groups: {groups}")
        step("group folder listed by repo_list")


if __name__ == "__main__":
    sys.exit(main(ReposFlow, __doc__))
