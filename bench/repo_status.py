#!/usr/bin/python3
"""Status of 100 repositories, run by hand (never by the tests).

One bare upstream with 50 files; 100 records cloned by "repo_run" through the
headless driver; 30 clones with a change in the work tree, 10 behind their
upstream. With a warm cache, the median of 5 runs of:
  (a) "repo_refresh" through torvanel-cmd (8 workers),
  (b) `git status --porcelain=v2 --branch` in each clone in turn,
  (c) `gita ll` with the clones added under a private XDG_CONFIG_HOME.
Target: (a) at least twice as fast as (c).

    bench/repo_status.py [BUILD_DIR]     (default: build, or $ZQ_BUILD_DIR)
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPOS, FILES, CHANGED, BEHIND, RUNS = 100, 50, 30, 10, 5


def sh(*args, cwd=None, env=None):
    subprocess.run(args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Driver:
    def __init__(self, exe, data, env):
        self.p = subprocess.Popen([exe, "--data", data, "--cheap-kdf"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)

    def call(self, cmd, args=None):
        self.p.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
        self.p.stdin.flush()
        for line in self.p.stdout:
            j = json.loads(line)
            if "ok" in j:
                return j["ok"]
            if "err" in j or "driver_error" in j:
                raise RuntimeError(f"{cmd}: {line}")
        raise RuntimeError("driver ended")

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def median_ms(fn):
    fn()  # warm
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("ZQ_BUILD_DIR", "build")
    exe = os.path.abspath(os.path.join(build, "app", "torvanel-cmd"))
    gita = shutil.which("gita")
    if gita is None:
        sys.exit("gita is missing: run scripts/setup")
    tmp = tempfile.mkdtemp(prefix="zq-repo-bench-")
    try:
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   GIT_CONFIG_NOSYSTEM="1")
        os.makedirs(env["HOME"])
        with open(os.path.join(env["HOME"], ".gitconfig"), "w") as f:
            f.write("[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n")
        bare, seed = os.path.join(tmp, "upstream.git"), os.path.join(tmp, "seed")
        sh("git", "init", "-q", "--bare", bare, env=env)
        sh("git", "init", "-q", seed, env=env)
        for i in range(FILES):
            with open(os.path.join(seed, f"file{i:02}.txt"), "w") as f:
                f.write(f"line {i}\n" * 20)
        sh("git", "add", ".", cwd=seed, env=env)
        sh("git", "commit", "-q", "-m", "files", cwd=seed, env=env)
        sh("git", "remote", "add", "origin", bare, cwd=seed, env=env)
        sh("git", "push", "-q", "-u", "origin", "main", cwd=seed, env=env)

        d = Driver(exe, os.path.join(tmp, "data"), env)
        d.call("create_vault", {"password": "pw", "email": "me@example.com", "withRecoveryCode": False})
        d.call("update_settings_cmd", {"patch": {"repo_fetch_minutes": 0, "repo_concurrency": 8}})
        for i in range(REPOS):
            d.call("create_item", {"itemType": "git_repo", "data": {"name": f"repo{i:03}", "url": bare}})
        root = os.path.join(tmp, "root")
        summary = d.call("repo_run", {"op": "clone", "root": root})
        assert summary["cloned"] == REPOS, summary
        clones = sorted(os.path.join(root, n) for n in os.listdir(root))

        for c in clones[:CHANGED]:
            with open(os.path.join(c, "file00.txt"), "a") as f:
                f.write("changed\n")
        with open(os.path.join(seed, "file01.txt"), "a") as f:
            f.write("upstream\n")
        sh("git", "commit", "-q", "-am", "more", cwd=seed, env=env)
        sh("git", "push", "-q", cwd=seed, env=env)
        for c in clones[-BEHIND:]:
            sh("git", "fetch", "-q", cwd=c, env=env)

        sh(gita, "add", *clones, env=env)

        a = median_ms(lambda: d.call("repo_refresh"))
        listed = d.call("repo_list")
        behind = sum(1 for r in listed["repos"] if r["status"] and r["status"]["behind"] > 0)
        dirty = sum(1 for r in listed["repos"] if r["status"] and r["status"]["modified"] > 0)
        assert (behind, dirty) == (BEHIND, CHANGED), (behind, dirty)

        def each_status():
            for c in clones:
                sh("git", "status", "--porcelain=v2", "--branch", cwd=c, env=env)

        b = median_ms(each_status)
        c = median_ms(lambda: sh(gita, "ll", env=env))
        d.close()

        print(f"cores: {os.cpu_count()}   repositories: {REPOS} ({CHANGED} changed, {BEHIND} behind)")
        print(f"(a) repo_refresh, 8 workers       {a:8.1f} ms")
        print(f"(b) git status in turn           {b:8.1f} ms")
        print(f"(c) gita ll                      {c:8.1f} ms")
        print(f"a/b {a / b:.2f}   c/a {c / a:.2f}  (target c/a >= 2: {'met' if c / a >= 2 else 'NOT met'})")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
