"""Repositories page figures of the real application, run by hand (see
repos.sh). Runs inside a desktop with an unlocked keyring.

  - before the application starts, torvanel-cmd creates the vault in the
    application's own folders, adds REPOS repository records whose remote is
    one local bare repository (one commit, two small files) and clones them
    all with "repo_run" (as bench/repo_status.py does); the background fetch
    is turned off;
  - repo_refresh alone through torvanel-cmd over the same clones, each run
    after every clone's tracked file was changed or put back (so every
    status changes), before the application starts and again after it ended;
  - the application starts on its unlock screen and is unlocked;
  - sidebar click: from the click on "仓库" (coming from the overview) to the
    second frame after the list holds every repository; between visits every
    clone's tracked file is changed or put back, so that the refresh the page
    sends on opening changes every chip: from the same click to the second
    frame after "repos-changed" arrived and every row in the page shows the
    new chip ("1 处改动" or "最新");
  - search keystroke: one character typed into the page's filter, to the
    second frame after the list holds as many rows as the page's rule keeps;
  - pull: a commit pushed to the bare repository, then "全部 Pull": every
    frame's time from the click until repo_run is answered, kept while the
    repo-progress events arrive (PULLS rounds).

Prints one JSON line per measure on stdout ("RESULT {...}") and the load
averages before and after ("LOAD {...}").

    repos.py <torvanel> [repeats]
"""

import os
import statistics
import subprocess
import sys
import time

from selenium.webdriver.common.keys import Keys

import main_window
from main_window import emit
from files import emit_load
from ssh_keys import Driver, SshBench
from vault_flow import PASSWORD, Failure, step

REPOS = int(os.environ.get("ZQ_BENCH_REPOS", "200"))
PULLS = int(os.environ.get("ZQ_BENCH_PULLS", "3"))
HERE = os.path.dirname(os.path.abspath(__file__))
REPOS_PROBE = open(os.path.join(HERE, "repos_probe.js")).read()
QUERIES = "0123456789"
TRACKED = "README.txt"
BASE = "bench repository\n"
ROWS = '[data-page="repos"] [data-testid="rows"]'


def git(*args, cwd=None):
    subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Upstream:
    """A bare repository and the clone that pushes to it."""

    def __init__(self, work):
        home = os.environ["HOME"]
        with open(os.path.join(home, ".gitconfig"), "a") as f:
            f.write("[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n")
        self.bare, self.seed = os.path.join(work, "upstream.git"), os.path.join(work, "seed")
        git("init", "-q", "--bare", self.bare)
        git("init", "-q", self.seed)
        with open(os.path.join(self.seed, TRACKED), "w") as f:
            f.write(BASE)
        with open(os.path.join(self.seed, "NEWS.txt"), "w") as f:
            f.write("news\n")
        git("add", ".", cwd=self.seed)
        git("commit", "-q", "-m", "first", cwd=self.seed)
        git("remote", "add", "origin", self.bare, cwd=self.seed)
        git("push", "-q", "-u", "origin", "main", cwd=self.seed)
        self.pushed = 0

    def push(self):
        self.pushed += 1
        with open(os.path.join(self.seed, "NEWS.txt"), "a") as f:
            f.write(f"news {self.pushed}\n")
        git("commit", "-q", "-am", f"news {self.pushed}", cwd=self.seed)
        git("push", "-q", cwd=self.seed)


class ReposBench(SshBench):
    def probe(self):
        super().probe()
        self.driver.execute_script(REPOS_PROBE)

    # --- the clones' work trees ----------------------------------------------

    def flip(self, dirty):
        """Every clone's tracked file changed (dirty) or put back; the chip the page should show."""
        for c in self.clones:
            with open(os.path.join(c, TRACKED), "w") as f:
                f.write(BASE + ("changed\n" if dirty else ""))
        return "1 处改动" if dirty else "最新"

    def cmd_refresh(self, d, runs):
        """repo_refresh through torvanel-cmd, each run after a flip of every clone."""
        times = []
        for n in range(runs):
            self.flip(n % 2 == 0)
            t = time.perf_counter()
            d.call("repo_refresh")
            times.append((time.perf_counter() - t) * 1000)
            dirty = sum(1 for r in d.call("repo_list")["repos"] if r["status"] and r["status"]["modified"] > 0)
            if dirty != (REPOS if n % 2 == 0 else 0):
                raise Failure(f"after repo_refresh {dirty} clones read as changed")
        return times

    # --- set-up --------------------------------------------------------------

    def fill_vault(self, runs):
        started = time.monotonic()
        self.upstream = Upstream(self.work)
        root = os.path.join(self.work, "code")
        d = Driver(os.path.join(os.path.dirname(self.app), "torvanel-cmd"))
        try:
            d.call("create_vault", {"password": PASSWORD, "withRecoveryCode": False})
            d.call("update_settings_cmd", {"patch": {"repo_fetch_minutes": 0}})
            for i in range(REPOS):
                d.call("create_item", {"itemType": "git_repo", "data": {"name": f"repo{i:03}", "url": self.upstream.bare}})
            summary = d.call("repo_run", {"op": "clone", "root": root})
            if summary.get("cloned") != REPOS:
                raise Failure(f"clone of all: {summary}")
            self.clones = sorted(os.path.join(root, n) for n in os.listdir(root))
            if len(self.clones) != REPOS:
                raise Failure(f"{len(self.clones)} clones under {root}, {REPOS} records")
            step(f"{REPOS} repositories added and cloned in {time.monotonic() - started:.1f} s")
            d.call("repo_refresh")  # warm
            self.cmd_times = self.cmd_refresh(d, runs)
            listed = d.call("repo_list")["repos"]
        finally:
            d.close()
        # The page's own search rule: name, group, address and tags.
        texts = [f"{r['name']} {r.get('group') or ''} {r.get('url') or ''} {' '.join(r.get('tags') or [])}".lower()
                 for r in listed]
        self.wants = {c: sum(1 for t in texts if c in t) for c in QUERIES}
        self.queries = [c for c in QUERIES if 0 < self.wants[c] < REPOS]
        if not self.queries:
            raise Failure("no one-character query narrows the list")

    def cmd_after(self, runs):
        """The same refreshes through torvanel-cmd once the application has ended."""
        d = Driver(os.path.join(os.path.dirname(self.app), "torvanel-cmd"))
        try:
            d.call("unlock_with_password", {"password": PASSWORD})
            d.call("repo_refresh")  # warm
            return self.cmd_refresh(d, runs)
        finally:
            d.close()

    # --- measures ------------------------------------------------------------

    def measure(self, want, kind, act, what):
        self.driver.execute_script("window.__zqBench.armRepos(arguments[0], arguments[1]);", want, kind)
        act()
        return self.wait(lambda: self.driver.execute_script("return window.__zqBench.reposResult();"), what)

    def count(self):
        return self.driver.execute_script(f"return document.querySelector('{ROWS}')?.dataset.count;")

    def run_bench(self, repeats):
        self.fill_vault(repeats)
        load_before = os.getloadavg()
        self.start()
        self.unlock()
        self.probe()
        self.driver.execute_script("window.__zqBench.spyFetch();")

        clicks = []
        for n in range(repeats + 1):
            self.sidebar("概览").click()
            self.wait_css('main [data-page="overview"]', "the overview")
            chip = self.flip(n % 2 == 1)
            clicks.append(self.measure({"count": REPOS, "chip": chip}, "click", lambda: self.sidebar("仓库").click(),
                                       f"the list, then every chip reading {chip}"))
        step(f"first visit (loads the page's code): list {clicks[0]['fromEvent']:.1f} ms, "
             f"chips {clicks[0]['chipsFromClick']:.1f} ms")
        clicks = clicks[1:]
        emit("repos-click-to-list", "webkit", [c["fromEvent"] for c in clicks])
        emit("repos-click-to-dom", "webkit", [c["shownFromEvent"] for c in clicks])
        emit("repos-open-to-chips", "webkit", [c["chipsFromClick"] for c in clicks])
        sent = [c["chipsFromSent"] for c in clicks if c["chipsFromSent"] is not None]
        if sent:
            emit("repos-refresh-sent-to-chips", "webkit", sent)
        answered = [c["refreshAnswered"] for c in clicks if c["refreshAnswered"] is not None]
        if answered:
            emit("repos-refresh-in-app", "webkit", answered)
        emit("repos-refresh-cmd", "cmd-before", self.cmd_times)

        # The page stays open from here: the search keystrokes.
        field = self.wait_css('[data-page="repos"] input[placeholder="搜索仓库"]', "the page's search field")
        keys = []
        for n in range(repeats):
            c = self.queries[n % len(self.queries)]
            keys.append(self.measure({"count": self.wants[c], "chip": None}, "keydown", lambda: field.send_keys(c),
                                     f"{self.wants[c]} rows for {c!r}"))
            field.send_keys(Keys.BACKSPACE)
            self.wait(lambda: self.count() == str(REPOS), "all repositories listed again")
        emit("repos-key-to-rows", "webkit", [k["fromEvent"] for k in keys])
        emit("repos-key-to-dom", "webkit", [k["shownFromEvent"] for k in keys])

        # Pulls of all, each after a commit pushed upstream, with clean work trees.
        self.flip(False)
        frames, events = [], []
        for n in range(PULLS):
            self.upstream.push()
            pull = self.button("全部 Pull")
            self.driver.execute_script("window.__zqBench.armFrames();")
            started = time.monotonic()
            pull.click()
            run = self.wait(lambda: self.driver.execute_script("return window.__zqBench.framesResult();"),
                            "the pull of all answered", limit=600)
            step(f"pull {n + 1}: {time.monotonic() - started:.1f} s, {run['events']} repo-progress events over "
                 f"{run['span']:.0f} ms, {len(run['frames'])} frames")
            frames += run["frames"]
            events.append(run["events"])
        heads = {subprocess.run(["git", "rev-parse", "HEAD"], cwd=c, capture_output=True, text=True).stdout.strip()
                 for c in self.clones}
        want_head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=self.upstream.seed, capture_output=True,
                                   text=True).stdout.strip()
        if heads != {want_head}:
            raise Failure(f"after the pulls the clones' HEADs are {sorted(heads)[:3]}…, upstream {want_head}")
        emit("repos-pull-frame", "webkit", frames)
        load_after = os.getloadavg()

        self.stop()
        try:
            emit("repos-refresh-cmd", "cmd-after", self.cmd_after(repeats))
        except Failure as e:
            step(f"repo_refresh through torvanel-cmd after the application: {e}")
        emit_load("webkit", load_before, load_after)


if __name__ == "__main__":
    sys.exit(main_window.main(ReposBench, __doc__))
