"""Hosting import figures of the real application, run by
hand (see repos_import.sh). Runs inside a desktop with an unlocked keyring.

  - the hosting stand-in (tests/fixtures/hosting_server.py) holds an account
    of ROWS repositories (30 pages of 100), reached through an API key of
    provider gitlab whose server address is the stand-in;
  - hosting read: from the moment repo_remote_list's answer reaches the page
    to the second frame after the list holds every visible row;
  - filter keystroke: one character typed into "筛选", to the second frame
    after the list holds as many rows as the dialog's rule keeps;
  - import: from the click on "导入 {n} 个" to its toast, beside repo_import
    alone through torvanel-cmd with the very entries the page sent, into a
    fresh vault;
  (the scan of 500 clones is measured over the stub transport only: the
  desktop's folder chooser, answered with xdotool, did not pick a folder of
  500 subfolders reliably).

Prints one JSON line per measure on stdout ("RESULT {...}") and the load
averages before and after ("LOAD {...}").

    repos_import.py <torvanel>        (ZQ_BENCH_REPEATS, default 10)
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from repos_import_flow import ReposImportFlow, TOKEN
from vault_flow import Failure, main, step

ROWS = int(os.environ.get("ZQ_BENCH_ROWS", "3000"))

# In the page: when each command's answer arrives (and what repo_import sent),
# and "from T to the second frame after `selector` matches".
PROBE = """
if (!window.__imp) {
  const imp = (window.__imp = { answered: {}, sent: {} });
  const original = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const command = String(url).split('/').pop();
    if (command === 'repo_import') imp.sent.repo_import = init && init.body;
    const answer = await original(url, init);
    imp.answered[command] = performance.now();
    return answer;
  };
  imp.arm = (from, selector) => {
    imp.result = null;
    let t0 = null;
    const start = from === 'keydown' ? null : from;
    if (from === 'keydown') document.addEventListener('keydown', () => (t0 = performance.now()), { capture: true, once: true });
    const check = () => {
      if (!document.querySelector(selector)) return requestAnimationFrame(check);
      requestAnimationFrame(() => requestAnimationFrame((t) => {
        const begin = start ? imp.answered[start] : t0;
        imp.result = performance.now() - begin;
      }));
    };
    requestAnimationFrame(check);
  };
}
"""


def emit(measure, values, **extra):
    s = sorted(values)
    p95 = s[max(0, -(-95 * len(s) // 100) - 1)]
    print("RESULT " + json.dumps({"measure": measure, "where": extra.pop("where", "webkit"), "median": statistics.median(s),
                                  "p95": p95, "min": s[0], "max": s[-1], "n": len(s), **extra}), flush=True)


class ImportBench(ReposImportFlow):
    SHOT_PREFIX = "bench"

    def __init__(self, app, work):
        super().__init__(app, work)
        self.repeats = int(os.environ.get("ZQ_BENCH_REPEATS", "10"))

    def account(self):
        body = json.dumps({"token": TOKEN, "count": ROWS, "owner": "team"}).encode()
        req = urllib.request.Request(f"{self.origin}/_test/account", data=body, headers={"content-type": "application/json"})
        urllib.request.urlopen(req, timeout=10).read()

    def arm(self, start, selector):
        self.driver.execute_script("window.__imp.arm(arguments[0], arguments[1]);", start, selector)

    def result(self, what):
        return self.wait(lambda: self.driver.execute_script("return window.__imp.result;"), what, limit=300)

    def run(self):
        self.start_hosting()
        self.account()
        self.start()
        self.onboard()
        self.invoke("update_settings_cmd", {"patch": {"repo_fetch_minutes": 0}})
        self.key_id = self.invoke("create_item", {"itemType": "api_key", "data": {
            "name": "Team GitLab", "provider": "gitlab", "key": TOKEN, "base_url": self.origin}})["id"]
        load_before = os.getloadavg()
        self.driver.execute_script(PROBE)
        self.sidebar("仓库")
        self.wait(lambda: self.has_text("还没有仓库"), "the empty list")
        d = self.dialog("hosting-import")
        visible = sum(1 for i in range(ROWS) if i % 7 != 0)  # the stand-in archives every 7th; hidden by default

        reads = []
        for n in range(self.repeats + 1):
            self.click_text("从 GitHub 等导入", '[data-page="repos"]')
            self.wait_css(d, "the hosting dialog")
            self.arm("repo_remote_list", f'{d} [data-testid="remote-rows"][data-count="{visible}"] li')
            self.click_text("读取仓库列表", d)
            reads.append(self.result(f"{visible} rows"))
            if n < self.repeats:
                self.click_text("取消", d)
                self.wait(lambda: self.find(d) is None, "the dialog closed")
        step(f"first read: {reads[0]:.0f} ms")
        emit("hosting-answer-to-rows", reads[1:], target="< 500")

        field = self.wait_css(f'{d} input[placeholder="筛选"]')
        keys = []
        for n in range(self.repeats):
            c = str(1 + n % 9)
            # The description repeats the name's digits: the full name decides.
            want = sum(1 for i in range(ROWS) if i % 7 != 0 and c in f"team/repo{i:04}")
            self.arm("keydown", f'{d} [data-testid="remote-rows"][data-count="{want}"]')
            field.send_keys(c)
            keys.append(self.result(f"{want} rows for {c}"))
            field.send_keys("\ue003")  # Backspace
            self.wait(lambda: self.find(f'{d} [data-testid="remote-rows"][data-count="{visible}"]'), "all rows again")
        emit("hosting-key-to-rows", keys, target="< 50")

        button = self.wait(lambda: next((b for b in self.driver.find_elements("css selector", f"{d} button")
                                         if b.text.strip().startswith("导入 ") and b.is_enabled()), None), "the import button")
        count = button.text.strip()
        started = time.perf_counter()
        button.click()
        self.toast("已导入")
        page_ms = (time.perf_counter() - started) * 1000
        body = self.driver.execute_script("return window.__imp.sent.repo_import;")
        cmd_ms = self.cmd_import(json.loads(body))
        emit("hosting-import-click-to-toast", [page_ms], target=f"<= 1.2 x {cmd_ms:.0f} ms", rows=count,
             ratio=page_ms / cmd_ms)
        emit("hosting-import-cmd", [cmd_ms], where="cmd")

        load_after = os.getloadavg()
        print("LOAD " + json.dumps({"where": "webkit", "before": [round(x, 2) for x in load_before],
                                    "after": [round(x, 2) for x in load_after]}), flush=True)

    def cmd_import(self, args):
        """repo_import alone through torvanel-cmd into a fresh vault, with the page's entries."""
        exe = os.path.join(os.path.dirname(self.app), "torvanel-cmd")
        with tempfile.TemporaryDirectory() as data:
            p = subprocess.Popen([exe, "--data", data, "--cheap-kdf", "--no-ssh-agent"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

            def call(cmd, a):
                p.stdin.write(json.dumps({"cmd": cmd, "args": a}) + "\n")
                p.stdin.flush()
                for line in p.stdout:
                    j = json.loads(line)
                    if "ok" in j:
                        return j["ok"]
                    if "err" in j or "driver_error" in j:
                        raise Failure(f"{cmd}: {line.strip()}")
                raise Failure(f"torvanel-cmd ended before answering {cmd}")

            call("create_vault", {"password": "bench-password-1", "withRecoveryCode": False})
            started = time.perf_counter()
            summary = call("repo_import", args)
            took = (time.perf_counter() - started) * 1000
            p.stdin.close()
            p.wait(timeout=60)
        step(f"torvanel-cmd repo_import: {summary} in {took:.0f} ms")
        return took


if __name__ == "__main__":
    # page_bench.sh passes the repeats after the application.
    if len(sys.argv) > 2:
        os.environ["ZQ_BENCH_REPEATS"] = sys.argv[2]
        del sys.argv[2:]
    sys.exit(main(ImportBench, __doc__))
