"""Secret files dialog figures of the real application, run by hand (see secret_dialog.sh).
Runs inside a desktop with an unlocked keyring.

  - a clone made with git whose .gitignore lists .env holds FILES files
    config/service-NNN/.env; after the onboarding the repository is recorded
    with the clone as its folder and every file tracked, through the page's
    own command bridge;
  - opening: from the click on the row menu's "密档（n）" to the second
    animation frame after the last file's row is in the dialog; the dialog
    is closed with Escape between runs.

Prints one JSON line per measure on stdout ("RESULT {...}").

    secret_dialog.py <torvanel> [repeats]
"""

import os
import subprocess
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import main_window
from main_window import Bench, emit
from vault_flow import Failure, step

FILES = int(os.environ.get("ZQ_BENCH_FILES", "200"))
GIT_ID = ["-c", "user.name=bench", "-c", "user.email=bench@example.invalid"]

OPEN = r"""
const [last, done] = arguments;
const item = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.startsWith('密档'));
if (!item) { done({failed: 'no menu item'}); return; }
const start = performance.now();
item.click();
const check = () => {
  if (document.querySelector(`[data-dialog=secrets] [data-secret="${last}"]`))
    requestAnimationFrame(() => requestAnimationFrame(() => done({ms: performance.now() - start})));
  else requestAnimationFrame(check);
};
check();
"""


def git(*args, cwd=None):
    r = subprocess.run(["git", *GIT_ID, *args], cwd=cwd, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise Failure(f"git {' '.join(args)}: {r.stderr.strip()}")


def path_of(i):
    return f"config/service-{i:03d}/.env"


class SecretDialogBench(Bench):
    def prepare(self):
        bare = os.path.join(self.work, "upstream.git")
        seed = os.path.join(self.work, "seed")
        self.clone_dir = os.path.join(self.work, "clone")
        git("init", "-q", "--bare", "-b", "main", bare)
        git("init", "-q", "-b", "main", seed)
        with open(os.path.join(seed, ".gitignore"), "w") as f:
            f.write(".env\n")
        git("add", ".", cwd=seed)
        git("commit", "-q", "-m", "first", cwd=seed)
        git("push", "-q", bare, "main", cwd=seed)
        git("clone", "-q", bare, self.clone_dir)
        for i in range(FILES):
            path = os.path.join(self.clone_dir, path_of(i))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(f"API_TOKEN=bench-{i:04d}-value\nPORT={8000 + i}\n")
        self.bare = bare

    def record(self):
        self.invoke("update_settings_cmd", {"patch": {"repo_fetch_minutes": 0, "secret_auto": False}})
        self.repo_id = self.invoke("create_item", {"itemType": "git_repo", "data": {"name": "bench", "url": self.bare}})["id"]
        self.invoke("repo_set_local", {"id": self.repo_id, "localPath": self.clone_dir, "autoPull": None, "hidden": None})
        entries = [{"path": path_of(i), "scope": "all", "exclude": False} for i in range(FILES)]
        summary = self.invoke("secret_track", {"repoId": self.repo_id, "entries": entries})
        if summary["added"] != FILES:
            raise Failure(f"tracked {summary}")
        step(f"{FILES} secret files tracked")

    def run_bench(self, repeats):
        self.prepare()
        self.start()
        self.onboard()
        self.record()
        self.sidebar("仓库").click()
        row = f'[data-row="{self.repo_id}"]'
        self.wait_css(row, "the repository's row")
        self.driver.set_script_timeout(60)
        opens = []
        for _ in range(repeats + 1):
            self.wait(lambda: self.find('[data-dialog="secrets"]') is None, "the dialog closed")
            self.find(f'{row} button[aria-label="更多"]').click()
            self.wait_css("[role=menuitem]", "the row's menu")
            answer = self.driver.execute_async_script(OPEN, path_of(FILES - 1))
            if "failed" in answer:
                raise Failure(answer["failed"])
            opens.append(answer["ms"])
            ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        step(f"first opening (rows fetched, dialog code loaded): {opens[0]:.1f} ms")
        emit("secret-dialog-open-to-rows", "webkit", opens[1:])


if __name__ == "__main__":
    sys.exit(main_window.main(SecretDialogBench, __doc__))
