"""SSH keys page figures of the real application, run by hand (see
ssh_keys.sh). Runs inside a desktop with an unlocked keyring.

  - before the application starts, torvanel-cmd creates the vault in the
    application's own folders (its Secret Key in the desktop's keyring) and
    fills it with KEYS generated SSH keys (the generate dialog's command) and
    as many API keys;
  - the application starts on its unlock screen and is unlocked;
  - sidebar click: from the click on "私钥" (coming from the overview) to the
    second animation frame after the list names all keys, newest first;
  - search keystroke: one character typed into the page's search field, to
    the second frame after the list reads as the back end's search answers;
    the same keystrokes on the API Keys page, whose list holds as many rows,
    taking turns with them.

Prints one JSON line per measure on stdout ("RESULT {...}").

    ssh_keys.py <torvanel> [repeats]
"""

import json
import os
import subprocess
import sys
import time

from selenium.webdriver.common.keys import Keys

import main_window
from main_window import Bench, emit
from vault_flow import APP_ID, PASSWORD, Failure, step

KEYS = int(os.environ.get("ZQ_BENCH_KEYS", "300"))
HERE = os.path.dirname(os.path.abspath(__file__))
SSH_PROBE = open(os.path.join(HERE, "ssh_keys_probe.js")).read()
WORDS = ["OpenAI", "DeepSeek", "Groq", "Stripe", "GitHub", "Cloudflare", "AWS", "Mistral", "Sentry", "Linear"]
# One-character queries, kept where they narrow both lists.
QUERIES = "0123456789"
# Each page: sidebar entry, page, search field, item type, probe's arming call.
SSH_PAGE = ("私钥", '[data-page="ssh"]:not([data-screen])', 'input[placeholder="搜索名称、指纹"]', "ssh_key", "armSshList")
KEYS_PAGE = ("API Keys", '[data-page="items"]', 'input[aria-label="搜索API Keys"]', "api_key", "armList")


class Driver:
    """torvanel-cmd over the application's data and configuration folders."""

    def __init__(self, exe):
        home = os.environ["HOME"]
        args = [exe, "--data", os.path.join(home, ".local", "share", APP_ID),
                "--config", os.path.join(home, ".config", APP_ID), "--secret-service", "--no-ssh-agent"]
        self.p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)

    def call(self, cmd, args=None):
        self.p.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
        self.p.stdin.flush()
        for line in self.p.stdout:
            j = json.loads(line)
            if "ok" in j:
                return j["ok"]
            if "err" in j or "driver_error" in j:
                raise Failure(f"{cmd}: {line.strip()}")
        raise Failure(f"torvanel-cmd ended before answering {cmd}")

    def close(self):
        self.p.stdin.close()
        if self.p.wait(timeout=60) != 0:
            raise Failure(f"torvanel-cmd exited with {self.p.returncode}")


def fill_vault(cmd_exe, count):
    started = time.monotonic()
    d = Driver(cmd_exe)
    try:
        d.call("create_vault", {"password": PASSWORD, "withRecoveryCode": False})
        for i in range(count):
            w = WORDS[i % len(WORDS)]
            d.call("ssh_generate", {"name": f"{w} ssh {i}", "comment": f"bench{i}@example.org"})
            d.call("create_item", {"itemType": "api_key", "data": {"name": f"{w} key {i}", "key": f"sk-bench-{i:08x}"}})
    finally:
        d.close()
    step(f"vault with {count} SSH keys and {count} API keys made in {time.monotonic() - started:.1f} s")


class SshBench(Bench):
    def probe(self):
        super().probe()
        self.driver.execute_script(SSH_PROBE)

    def want(self, item_type, query):
        rows = self.invoke("search_items", {"query": query}) if query.strip() else self.invoke("list_items", {"itemType": item_type})
        rows = [r for r in rows if r["type"] == item_type]
        return {"count": len(rows), "first": rows[0]["title"] if rows else None}

    def measure(self, arm, kind, want, act):
        self.driver.execute_script("window.__zqBench[arguments[0]](arguments[1], arguments[2]);", arm, want, kind)
        act()
        return self.wait(lambda: self.driver.execute_script("return window.__zqBench.keyResult();"),
                         "the list as expected")

    def unlock(self):
        self.wait_screen("unlock")
        self.type_into("#unlock-password", PASSWORD)
        self.click_button("解锁")
        self.wait_screen("shell")

    def open_list(self, page):
        """Opens `page` from the sidebar; its search field once every key is listed."""
        entry, page_css, field_css, _, _ = page
        self.sidebar(entry).click()
        field = self.wait_css(f"{page_css} {field_css}", "the page's search field")
        self.wait(lambda: self.listed(page), "all keys listed")
        return field

    def listed(self, page):
        _, page_css, _, item_type, _ = page
        count = self.driver.execute_script(
            "return document.querySelector(arguments[0] + ' [data-testid=rows]')?.dataset.count;", page_css)
        return count == str(self.everything[item_type]["count"])

    def keystroke(self, page, c):
        """One character typed into the page's search field, then taken back (not measured)."""
        _, _, _, item_type, arm = page
        field = self.open_list(page)
        run = self.measure(arm, "keydown", self.wants[(item_type, c)], lambda: field.send_keys(c))
        field.send_keys(Keys.BACKSPACE)
        self.wait(lambda: self.listed(page), "all keys listed again")
        return run

    def run_bench(self, repeats):
        fill_vault(os.path.join(os.path.dirname(self.app), "torvanel-cmd"), KEYS)
        self.start()
        self.unlock()
        self.probe()

        ssh_all, keys_all = self.want("ssh_key", ""), self.want("api_key", "")
        if ssh_all["count"] != KEYS or keys_all["count"] != KEYS:
            raise Failure(f"listed {ssh_all['count']} SSH keys and {keys_all['count']} API keys, made {KEYS} of each")
        self.everything = {"ssh_key": ssh_all, "api_key": keys_all}
        queries = [c for c in QUERIES if self.want("ssh_key", c) != ssh_all and self.want("api_key", c) != keys_all]
        if not queries:
            raise Failure("no one-character query narrows both lists")
        # Asked before any key is timed: a large answer fetched through the
        # page just before a keystroke would still be collected meanwhile.
        self.wants = {(t, c): self.want(t, c) for t in ("ssh_key", "api_key") for c in queries}

        clicks = []
        for _ in range(repeats + 1):
            self.sidebar("概览").click()
            self.wait_css('main [data-page="overview"]', "the overview")
            clicks.append(self.measure("armSshList", "click", ssh_all, lambda: self.sidebar("私钥").click()))
        step(f"first visit (loads the page's code): {clicks[0]['fromKey']:.1f} ms")
        emit("ssh-click-to-list", "webkit", [c["fromKey"] for c in clicks[1:]])
        emit("ssh-click-to-dom", "webkit", [c["shownFromKey"] for c in clicks[1:]])

        # The two pages take turns, so that a busy spell of the machine
        # weighs on both alike. Each page asks for its own type's rows, so
        # neither finds the other's answer in the window's cache. Which page
        # types first alternates all the same.
        ssh, keys = [], []
        for n in range(repeats):
            c = queries[n % len(queries)]
            if n % 2 == 0:
                ssh.append(self.keystroke(SSH_PAGE, c))
                keys.append(self.keystroke(KEYS_PAGE, c))
            else:
                keys.append(self.keystroke(KEYS_PAGE, c))
                ssh.append(self.keystroke(SSH_PAGE, c))
        emit("ssh-key-to-rows", "webkit", [t["fromKey"] for t in ssh])
        emit("ssh-key-to-dom", "webkit", [t["shownFromKey"] for t in ssh])
        emit("apikeys-key-to-rows", "webkit", [t["fromKey"] for t in keys])
        emit("apikeys-key-to-dom", "webkit", [t["shownFromKey"] for t in keys])


if __name__ == "__main__":
    sys.exit(main_window.main(SshBench, __doc__))
