"""AI quota page figures of the real application, run by hand (see quota.sh).
Runs inside a desktop with an unlocked keyring.

  - the loopback stand-in (tests/fixtures/quota_server.py) answers every GLM
    Coding Plan probe with five windows; the application starts with
    --quota-base on it;
  - the vault is made through the onboarding and given SUBS API keys and as
    many subscriptions linked to them, through the page's own command bridge
    (events silenced meanwhile);
  - sidebar click: from the click on "AI 余量" (coming from the overview) to
    the second animation frame after every card shows the current windows;
  - quota-changed: the stand-in's answer changes every window, a refresh of
    all subscriptions is asked for; from the arrival of the last
    `quota-changed` before the cards read the new values, to the second frame
    after they do.

Prints one JSON line per measure on stdout ("RESULT {...}").

    quota.py <torvanel> [repeats]
"""

import json
import os
import subprocess
import sys
import urllib.request

import main_window
from main_window import Bench, emit
from vault_flow import Failure, end_process, step

SUBS = int(os.environ.get("ZQ_BENCH_SUBS", "60"))
HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(HERE, "..", "tests", "fixtures", "quota_server.py")
GLM_PATH = "/api/monitor/usage/quota/limit"
# unit/number of the five windows: 5 hours, 1 day, 1 week, 30 days, 90 minutes.
SPANS = [(3, 5), (1, 1), (6, 1), (1, 30), (5, 90)]

SEED = r"""
const [first, count, done] = arguments;
const post = (command, args) => fetch('ipc://localhost/' + command, {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args),
}).then(async (r) => { if (!r.ok) throw new Error(command + ' ' + r.status + ' ' + await r.text()); });
const hook = window.__TORVANEL_EVENT__;
window.__TORVANEL_EVENT__ = () => {};
const items = [];
for (let i = first; i < count; i++) items.push(i);
Promise.all(items.map((i) => post('create_item', {itemType: 'api_key', data: {
  name: `GLM bench ${i}`, key: `glm-bench-${i}-` + 'a7'.repeat(12), provider: 'zhipu', variant: 'cn-coding'}})))
  .then(() => { window.__TORVANEL_EVENT__ = hook; done({failed: null}); },
        (e) => { window.__TORVANEL_EVENT__ = hook; done({failed: String(e)}); });
"""

LINK = r"""
const [keys, done] = arguments;
const post = (command, args) => fetch('ipc://localhost/' + command, {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args),
}).then(async (r) => { if (!r.ok) throw new Error(command + ' ' + r.status + ' ' + await r.text()); });
const hook = window.__TORVANEL_EVENT__;
window.__TORVANEL_EVENT__ = () => {};
Promise.all(keys.map((id, i) => post('create_item', {itemType: 'ai_subscription', data: {
  name: `GLM ${String(i).padStart(3, '0')}`, provider: 'zhipu', credential_ref: id, alert_threshold: 5}})))
  .then(() => { window.__TORVANEL_EVENT__ = hook; done({failed: null}); },
        (e) => { window.__TORVANEL_EVENT__ = hook; done({failed: String(e)}); });
"""

# In the page: every card shows `want` (its windows' values, sorted), and
# the arrival of each quota-changed is noted.
PROBE = r"""
const bench = window.__zqBench;
bench.cardsRead = (want) => {
  const cards = document.querySelectorAll('[data-page="quota"] [data-card]');
  if (cards.length !== want.cards) return false;
  for (const card of cards) {
    const values = [...card.querySelectorAll('[data-window] [data-value]')].map((v) => v.textContent.trim()).sort();
    if (values.length !== want.values.length || values.some((v, i) => v !== want.values[i])) return false;
  }
  return true;
};
bench.hookEvents = () => {
  const current = window.__TORVANEL_EVENT__;
  if (current && current.__zqBench) return;
  const wrapped = (name, payload) => {
    if (name === 'quota-changed') bench.changes.push(performance.now());
    return current(name, payload);
  };
  wrapped.__zqBench = true;
  window.__TORVANEL_EVENT__ = wrapped;
};
bench.changes = [];
/** The next click starts the clock; the cards must read `want`. */
bench.armClick = (want) => {
  const run = bench.watch((r) => r.key !== undefined && bench.cardsRead(want));
  const start = () => { run.key = performance.now(); document.removeEventListener('click', start, true); };
  document.addEventListener('click', start, true);
};
/** From the last quota-changed before the cards read `want`. */
bench.armChange = (want) => {
  bench.hookEvents();
  bench.changes = [];
  bench.watch(() => bench.cardsRead(want));
};
bench.changeResult = () => {
  const run = bench.run;
  if (!run || run.painted === null) return null;
  const before = bench.changes.filter((t) => t <= run.shownAt);
  if (before.length === 0) return {missed: true};
  const at = before[before.length - 1];
  return {fromEvent: run.painted - at, shownFromEvent: run.shownAt - at, events: bench.changes.length};
};
"""


def reply(used):
    limits = [{"type": "TOKENS_LIMIT", "unit": u, "number": n, "percentage": (used + w * 7) % 100}
              for w, (u, n) in enumerate(SPANS)]
    return {"json": {"success": True, "code": 200, "data": {"level": "pro", "limits": limits}}}


def shown(used):
    return sorted(f"剩 {100 - (used + w * 7) % 100}%" for w in range(len(SPANS)))


class QuotaBench(Bench):
    def stop(self):
        super().stop()
        if getattr(self, "stand_in", None) is not None:
            end_process(self.stand_in.pid, "quota_server.py")
            self.stand_in = None

    def start_stand_in(self):
        self.stand_in = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", STAND_IN],
                                         stdout=subprocess.PIPE, text=True)
        first = self.stand_in.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            raise Failure(f"the stand-in did not report its port: {first!r}")
        self.origin = f"http://127.0.0.1:{first[1]}"

    def answer_with(self, used):
        body = json.dumps({"path": GLM_PATH, "reply": reply(used)}).encode()
        request = urllib.request.Request(self.origin + "/_test/default", data=body, method="POST",
                                         headers={"content-type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()

    def probe(self):
        super().probe()
        self.driver.execute_script(PROBE)

    def seed(self):
        self.driver.set_script_timeout(600)
        answer = self.driver.execute_async_script(SEED, 0, SUBS)
        if answer["failed"]:
            raise Failure(f"seeding the keys failed: {answer['failed']}")
        keys = [r["id"] for r in self.invoke("list_items", {"itemType": "api_key"})]
        answer = self.driver.execute_async_script(LINK, keys)
        if answer["failed"]:
            raise Failure(f"seeding the subscriptions failed: {answer['failed']}")
        self.ids = [r["id"] for r in self.invoke("quota_list", {})]
        if len(self.ids) != SUBS:
            raise Failure(f"{len(self.ids)} subscriptions listed, not {SUBS}")
        step(f"{SUBS} keys and subscriptions created")

    def refresh(self):
        self.invoke("quota_refresh", {"ids": self.ids, "interactive": False})

    def want(self, used):
        return {"cards": SUBS, "values": shown(used)}

    def run_bench(self, repeats):
        self.start_stand_in()
        self.answer_with(10)
        self.app_args = ["--quota-base", self.origin]
        self.start()
        self.onboard()
        self.seed()
        self.refresh()
        rows = self.invoke("quota_list", {})
        windows = {len((r.get("snapshot") or {}).get("windows") or []) for r in rows}
        errors = {r["error"]["message"] if isinstance(r.get("error"), dict) else str(r["error"]) for r in rows if r.get("error")}
        step(f"windows per subscription: {sorted(windows)}; errors: {sorted(errors) or 'none'}")
        if windows != {len(SPANS)}:
            raise Failure(f"every subscription should show {len(SPANS)} windows: {sorted(windows)}")
        self.probe()

        clicks = []
        for _ in range(repeats + 1):
            self.sidebar("概览").click()
            self.wait_css('main [data-page="overview"]', "the overview")
            self.driver.execute_script("window.__zqBench.armClick(arguments[0]);", self.want(10))
            self.sidebar("AI 余量").click()
            clicks.append(self.wait(lambda: self.driver.execute_script("return window.__zqBench.keyResult();"),
                                    "the cards painted"))
        step(f"first visit (loads the page's code): {clicks[0]['fromKey']:.1f} ms")
        emit("quota-click-to-cards", "webkit", [c["fromKey"] for c in clicks[1:]])
        emit("quota-click-to-dom", "webkit", [c["shownFromKey"] for c in clicks[1:]])

        changes = []
        for n in range(1, repeats + 1):
            used = 10 + n
            self.answer_with(used)
            self.driver.execute_script("window.__zqBench.armChange(arguments[0]);", self.want(used))
            self.refresh()
            result = self.wait(lambda: self.driver.execute_script("return window.__zqBench.changeResult();"),
                               "the cards repainted with the new values")
            if result.get("missed"):
                raise Failure("the cards changed before any quota-changed arrived")
            changes.append(result)
        step(f"quota-changed events per refresh: {[c['events'] for c in changes]}")
        emit("quota-changed-to-cards", "webkit", [c["fromEvent"] for c in changes])
        emit("quota-changed-to-dom", "webkit", [c["shownFromEvent"] for c in changes])


if __name__ == "__main__":
    sys.exit(main_window.main(QuotaBench, __doc__))
