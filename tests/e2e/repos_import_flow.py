#!/usr/bin/python3
"""Bringing many repositories in, in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. Before the start, the test folder holds local bare
repositories made with git and three clones under scan/ (one of a listed
repository, one of an unlisted one, one without a remote); the loopback
stand-in of the hosting services (tests/fixtures/hosting_server.py) knows a
token whose account holds 5 repositories of owner "team". After the
onboarding:

  - "扫描本地目录" with scan/ picked in the desktop's chooser (answered with
    xdotool) lists the three clones with their status; "加入清单 2 个"
    answers "新增 1 个，关联 1 个" and the listed repository has its path;
  - two repositories of group "team" not cloned here: "批量 Clone", a typed
    relative group folder is refused in the dialog ("目录必须是绝对路径")
    without any change, then a typed absolute one clones both there and
    becomes the group's folder;
  - an API key of provider gitlab whose server address is the stand-in:
    "自托管 · 127.0.0.1:{port}", "读取仓库列表", "HTTPS 地址" and the import
    give repo_list rows of group "team" carrying that key as auth_ref.

With SHOT_DIR set, the dialogs are saved there as PNGs
(repos-import-<view>-<SHOT_TAG>.png); SHOT_TAG=dark draws them dark.

    repos_import_flow.py <torvanel>
"""

import json
import os
import subprocess
import sys
import urllib.request

from selenium.webdriver.support.ui import Select

from files_flow import FilesFlow, sh
from repos_flow import ReposFlow, git
from vault_flow import Failure, content, main, poll, step

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "hosting_server.py")
TOKEN = "glpat-e2e-7c1d"
PICK_TITLE = "选择要扫描的目录"


class ReposImportFlow(ReposFlow):
    SHOT_PREFIX = "repos-import"
    CLICKABLE = "button, [role=menuitem], [role=radio], [role=checkbox]"

    def run(self):
        self.prepare_repositories()
        self.start_hosting()
        self.start()
        self.onboard()
        self.invoke("update_settings_cmd", {"patch": {"repo_fetch_minutes": 0}})
        self.seed_list()
        FilesFlow.prepare_chooser(self)
        self.sidebar("仓库")
        self.wait_css('[data-page="repos"]:not([data-screen])', "the repositories page")
        self.scan()
        self.batch_clone()
        self.hosting_import()

    def stop(self):
        super().stop()
        hosting = getattr(self, "hosting", None)
        if hosting is not None:
            hosting.terminate()
            try:
                hosting.wait(timeout=10)
            except subprocess.TimeoutExpired:
                hosting.kill()
            self.hosting = None

    # --- set-up --------------------------------------------------------------

    def bare(self, name):
        """A bare repository with one commit on main; its path is its address."""
        path = os.path.join(self.work, "remotes", f"{name}.git")
        seed = os.path.join(self.work, "seeds", name)
        git("init", "-q", "--bare", "-b", "main", path)
        git("init", "-q", "-b", "main", seed)
        with open(os.path.join(seed, "README.md"), "w") as f:
            f.write(f"{name}\n")
        git("add", ".", cwd=seed)
        git("commit", "-q", "-m", "first", cwd=seed)
        git("push", "-q", path, "main", cwd=seed)
        return path

    def prepare_repositories(self):
        self.remotes = {name: self.bare(name) for name in ("listed", "fresh", "alpha", "beta")}
        self.scan_dir = os.path.join(self.work, "scan")
        os.makedirs(self.scan_dir)
        for name in ("listed", "fresh"):
            git("clone", "-q", self.remotes[name], os.path.join(self.scan_dir, name))
        git("init", "-q", "-b", "main", os.path.join(self.scan_dir, "loose"))
        step("bare repositories and three clones under scan/")

    def start_hosting(self):
        self.hosting = subprocess.Popen(["/usr/bin/python3", FIXTURE], stdout=subprocess.PIPE, text=True)
        line = self.hosting.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            raise Failure(f"hosting stand-in did not start: {line}")
        self.origin = f"http://127.0.0.1:{line[1]}"
        body = json.dumps({"token": TOKEN, "count": 5, "owner": "team"}).encode()
        req = urllib.request.Request(f"{self.origin}/_test/account", data=body, headers={"content-type": "application/json"})
        urllib.request.urlopen(req, timeout=10).read()
        step(f"hosting stand-in on {self.origin}")

    def seed_list(self):
        """One repository listed already (the scan only records its path) and two of group team not cloned."""
        self.invoke("repo_import", {"entries": [
            {"name": "listed", "url": self.remotes["listed"]},
            {"name": "alpha", "url": self.remotes["alpha"], "group": "team"},
            {"name": "beta", "url": self.remotes["beta"], "group": "team"},
        ]})
        self.key_id = self.invoke("create_item", {"itemType": "api_key", "data": {
            "name": "Team GitLab", "provider": "gitlab", "key": TOKEN, "base_url": self.origin}})["id"]
        step("listed: listed, alpha, beta; API key of the stand-in")

    def dialog(self, name):
        return f'[data-dialog="{name}"]'

    def dialog_text(self, name):
        found = self.find(self.dialog(name))
        return content(found) if found else ""

    def repos(self):
        return {r["name"]: r for r in self.invoke("repo_list", {})["repos"]}

    def pick_folder(self, path):
        """Answers the desktop's folder chooser with `path`."""
        found = lambda: sh("xdotool", "search", "--name", f"^{PICK_TITLE}$").stdout.split()
        window = poll(found, "the folder chooser", every=0.1)[0]
        sh("xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "ctrl+l")
        sh("xdotool", "type", "--delay", "10", path)
        # In folder mode the first Return may only open the typed folder;
        # the next one chooses the folder shown.
        def closed():
            if not found():
                return True
            sh("xdotool", "key", "--clearmodifiers", "Return")
            return not found()
        poll(closed, "the chooser closed", every=1.0)

    # --- the flow ------------------------------------------------------------

    def scan(self):
        self.click_text("添加", '[data-page="repos"] header')
        self.click_text("扫描本地目录", "[role=menu]", "[role=menuitem]")
        d = self.dialog("folder-scan")
        self.wait_css(d, "the scan dialog")
        self.wait(lambda: "还没有选择目录" in self.dialog_text("folder-scan"), "no folder yet")
        self.shot("scan-empty")
        self.click_text("选择目录…", d)
        self.pick_folder(self.scan_dir)
        self.wait(lambda: self.find(f'{d} [data-testid="hit-rows"][data-count="3"]'), "three hits")
        text = self.dialog_text("folder-scan")
        for want in ("已在清单 · 记下本机路径", "新仓库", "没有远程地址"):
            if want not in text:
                raise Failure(f"scan dialog lacks {want!r}: {text!r}")
        self.shot("scan-hits")
        # Only new repositories take the placement: no group for these.
        Select(self.wait_css(f"{d} select")).select_by_visible_text("不分组")
        self.click_text("加入清单 2 个", d)
        self.toast("新增 1 个，关联 1 个")
        self.wait(lambda: self.find(d) is None, "the scan dialog closed")
        repos = self.repos()
        want = {"listed": os.path.join(self.scan_dir, "listed"), "fresh": os.path.join(self.scan_dir, "fresh")}
        got = {name: repos.get(name, {}).get("local_path") for name in want}
        if got != want or "loose" in repos:
            raise Failure(f"after the scan: {got}, names {sorted(repos)}")
        step("scan: 新增 1 个，关联 1 个; paths recorded")

    def batch_clone(self):
        self.click_text("批量 Clone", '[data-page="repos"]')
        d = self.dialog("batch-clone")
        self.wait_css(d, "the batch clone dialog")
        self.wait(lambda: "批量 Clone 2 个仓库" in self.dialog_text("batch-clone"), "the dialog's title")
        field = f'{d} [data-testid="clone-groups"] input'
        self.type_into(field, "clones/team")
        self.click_text("开始 Clone", d)
        self.wait(lambda: "目录必须是绝对路径" in self.dialog_text("batch-clone"), "the relative folder refused")
        self.shot("clone-refused")
        groups = self.invoke("repo_list", {})["groups"]
        if [g["dir"] for g in groups if g["name"] == "team"] != [None]:
            raise Failure(f"a refused folder changed the settings: {groups}")
        folder = os.path.join(self.work, "clones", "team")
        self.type_into(field, folder, clear=True)
        self.wait(lambda: f"{folder}/alpha" in self.dialog_text("batch-clone"), "the preview with the folder")
        self.shot("clone")
        self.click_text("开始 Clone", d)
        self.toast("Clone 完成：已 clone 2")
        for name in ("alpha", "beta"):
            path = os.path.join(folder, name)
            if git("rev-parse", "HEAD", cwd=path) != git("rev-parse", "main", cwd=self.remotes[name]):
                raise Failure(f"{path} is not a clone of {name}")
        repos = self.repos()
        groups = self.invoke("repo_list", {})["groups"]
        if [g["dir"] for g in groups if g["name"] == "team"] != [folder]:
            raise Failure(f"the group's folder: {groups}")
        if repos["alpha"]["local_path"] != os.path.join(folder, "alpha"):
            raise Failure(f"alpha's path: {repos['alpha']['local_path']}")
        step(f"batch clone: both clones in {folder}, the group's folder set")

    def hosting_import(self):
        self.click_text("添加", '[data-page="repos"] header')
        self.click_text("从 GitHub / GitLab / Gitee 导入", "[role=menu]", "[role=menuitem]")
        d = self.dialog("hosting-import")
        self.wait_css(d, "the hosting dialog")
        host = self.origin[len("http://"):]
        self.wait(lambda: f"自托管 · {host}" in self.dialog_text("hosting-import"), "the self-hosted label")
        self.shot("hosting-empty")
        self.click_text("读取仓库列表", d)
        self.wait(lambda: "共 5 个" in self.dialog_text("hosting-import"), "five rows read")
        self.click_text("HTTPS 地址", d)
        # repo0000 is archived and hidden by default.
        self.wait(lambda: self.find_button("导入 4 个"), "four rows to import")
        self.shot("hosting-rows")
        self.click_text("导入 4 个", d)
        self.toast("已导入 4 个仓库")
        self.wait(lambda: self.find(d) is None, "the hosting dialog closed")
        rows = [r for r in self.invoke("repo_list", {})["repos"] if r["name"].startswith("repo")]
        got = sorted((r["name"], r["group"], r["auth_ref"], r["url"].startswith("https://")) for r in rows)
        want = [(f"repo000{i}", "team", self.key_id, True) for i in range(1, 5)]
        if got != want:
            raise Failure(f"imported rows: {got}")
        step("hosting import: 4 rows of group team with the key as auth_ref")
        self.shot("done")


if __name__ == "__main__":
    sys.exit(main(ReposImportFlow, __doc__))
