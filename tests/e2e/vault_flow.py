#!/usr/bin/python3
"""The first day with the application, driven through WebKitWebDriver.

Runs inside run.sh's desktop (display, window manager, session bus, unlocked
keyring, temporary HOME). The real `torvanel` is started by the driver with
--automation, and the flow goes through it as a user would:

  - create a vault in the onboarding; its Secret Key lands in the keyring;
  - acknowledge the recovery kit and reach the shell;
  - two items are added through the page's own command bridge;
  - lock from the lock card; a wrong master password is refused with the
    page's message, the right one unlocks;
  - Ctrl+K finds a seeded item and opens its page;
  - a screen lock announced on the session bus brings the unlock screen back.

Every wait is for a condition, bounded; nothing depends on the machine's
speed. The application is ended by its pid.

    vault_flow.py <torvanel>
"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException, WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import WebDriverWait

APP_ID = "dev.torvanel.torvanel"
PASSWORD = "staple-42-Kx"  # at least 10 characters; short, since each key is a round trip
WRONG_PASSWORD = "staple-42-Ky"

# Generous: a loaded CI machine may be slow; a pass never waits this long.
LIMIT = 60

# What the pages say (their own texts, as a user reads them).
KIT_ACK = "我已离线保存以上内容，并理解丢失后无法恢复"
START = "开始使用"
CREATE = "创建保险库"
WRONG = "主密码或 Secret Key 不正确"

SEEDS = [
    {"itemType": "api_key", "data": {"name": "Stripe 生产环境", "key": "sk_live_e2e_4f9b2c7d1a"}},
    {"itemType": "note", "data": {"title": "部署笔记", "body": "先跑迁移，再切流量。"}},
]


class Failure(Exception):
    pass


def step(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def content(element):
    # The DOM's text: WebDriver's rendered text leaves out text in clipped
    # (truncated) boxes, which the result rows use.
    return element.get_property("textContent") or ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def poll(condition, what, limit=LIMIT, every=0.1):
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out after {limit} s: {what}")
        time.sleep(every)


def driver_ready(url):
    try:
        with urllib.request.urlopen(url + "/status", timeout=2) as r:
            return json.load(r).get("value", {}).get("ready", False)
    except OSError:
        return False


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def exe_of(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return None


def clipboard():
    """The clipboard's text; None while xclip gets no answer (the caller polls again)."""
    try:
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 else ""


def end_process(pid, name):
    """SIGTERM, then SIGKILL if it has not gone within the limit."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.monotonic() + 20
    while time.monotonic() < end:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return
        except ChildProcessError:
            # Not our child: gone once /proc no longer lists it running (it
            # may go between the two looks).
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    if stat.read().split()[2] == "Z":
                        return
            except (FileNotFoundError, ProcessLookupError):
                return
        time.sleep(0.1)
    step(f"{name} ({pid}) ignored SIGTERM; killing it")
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Flow:
    # Screenshots' name prefix (see shot); each flow names its own.
    SHOT_PREFIX = "vault"

    def __init__(self, app, work):
        self.app = os.path.realpath(app)
        self.work = work
        self.driver_proc = None
        self.driver = None
        self.app_pid = None
        # Further switches for the application, after --automation.
        self.app_args = []

    # --- the session -------------------------------------------------------

    def start(self, tries=3):
        """Starts the application under WebKitWebDriver and waits for its page.

        On a busy machine WebKit's network process now and then ends the web
        process of a page that has just started loading (the application loads
        the page again, but WebKit ends the automation session with it); the
        session is then started afresh. Nothing has been done in it yet."""
        for attempt in range(1, tries + 1):
            self.open_session()
            try:
                self.wait(lambda: self.driver.execute_script(
                    "return document.readyState === 'complete'"
                    " && document.querySelector('[data-screen]') !== null;"),
                    "the main window's first screen")
                # The end comes within a second or so of the page's start.
                time.sleep(1.5)
                self.driver.execute_script("return 1;")
                return
            except (WebDriverException, Failure) as e:
                if attempt == tries:
                    raise
                step(f"the session ended as the page started ({type(e).__name__}); starting it again")
                self.end_session()

    def open_session(self):
        port = free_port()
        url = f"http://127.0.0.1:{port}"
        self.driver_log = open(os.path.join(self.work, "webdriver.log"), "wb")
        # Tied to this process: the kernel kills the driver when the flow is
        # killed (a test timeout), and the application loses its display.
        self.driver_proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "WebKitWebDriver",
                                             f"--port={port}"], stdout=self.driver_log, stderr=subprocess.STDOUT)
        poll(lambda: driver_ready(url), "WebKitWebDriver answers on its port")

        options = webdriver.WebKitGTKOptions()
        options.binary_location = self.app
        # The driver starts the binary with these arguments only; the switch
        # is what lets it connect at all.
        options.add_argument("--automation")
        for arg in self.app_args:
            options.add_argument(arg)
        # The driver checks the name against what the application reports.
        options.set_capability("browserName", "Torvanel")
        # Every command is bounded: a session the application never accepts
        # must fail the run, not hang it.
        RemoteConnection.set_timeout(2 * LIMIT)
        started = time.monotonic()
        self.driver = webdriver.Remote(command_executor=url, options=options)
        step(f"session started in {time.monotonic() - started:.1f} s")
        self.driver.set_script_timeout(LIMIT)

        pids = poll(lambda: [p for p in children(self.driver_proc.pid) if exe_of(p) == self.app],
                    "the driver's child is our application")
        self.app_pid = pids[0]
        step(f"application pid {self.app_pid}")

    def stop(self):
        """Ends everything the flow started (flows with stand-ins end those too)."""
        self.end_session()

    def end_session(self):
        """Ends the application and WebKitWebDriver; the flow's stand-ins stay."""
        # A session that never came up may still have left the application
        # running under the driver: it is ended by its pid all the same.
        pids = [self.app_pid] if self.app_pid is not None else []
        if not pids and self.driver_proc is not None:
            pids = [p for p in children(self.driver_proc.pid) if exe_of(p) == self.app]
        for pid in pids:
            end_process(pid, "torvanel")
        self.app_pid = None
        if self.driver_proc is not None:
            end_process(self.driver_proc.pid, "WebKitWebDriver")
            self.driver_proc = None

    # --- page helpers ------------------------------------------------------

    def wait(self, condition, what, limit=LIMIT):
        # The page may draw an element again while a condition reads it (a
        # list refetched after a change): the condition is then asked again.
        try:
            return WebDriverWait(self.driver, limit, poll_frequency=0.1,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(lambda d: condition())
        except TimeoutException:
            raise Failure(f"timed out after {limit} s: {what}") from None

    def click_found(self, find, what, limit=LIMIT):
        """Clicks what `find` gives, finding it again if the page drew it anew before the click."""
        def attempt():
            element = find()
            if element is None:
                return None
            element.click()
            return True
        self.wait(attempt, what, limit)

    # What the page flows click: the sidebar's entries, and the controls
    # `click_text` looks among (a flow narrows them where a wider set would
    # find another control of the same text first).
    SIDEBAR = "nav button, aside button"
    CLICKABLE = "button, [role=radio], [role=menuitem]"

    def sidebar(self, name):
        """Clicks the sidebar entry whose text starts with `name`."""
        def find():
            for b in self.driver.find_elements(By.CSS_SELECTOR, self.SIDEBAR):
                if content(b).strip().startswith(name):
                    return b
            return None
        self.click_found(find, f"the sidebar entry {name}")

    def click_text(self, text, scope="body", css=None, starts=False):
        """Clicks an enabled, shown control in `scope` (of `css`, else the flow's
        CLICKABLE) whose text is `text` (or, with `starts`, begins with it)."""
        def find():
            among = ", ".join(f"{scope} {c.strip()}" for c in (css or self.CLICKABLE).split(","))
            for b in self.driver.find_elements(By.CSS_SELECTOR, among):
                t = content(b).strip()
                if (t.startswith(text) if starts else t == text) and b.is_enabled() and b.is_displayed():
                    return b
            return None
        self.click_found(find, f"an enabled '{text}' in {scope}")

    def at_rest(self):
        """True when no finite animation or transition is running on the page."""
        return self.driver.execute_script(
            "return document.getAnimations().every((a) => a.playState !== 'running'"
            " || a.effect.getTiming().iterations === Infinity);")

    def toast(self, text):
        self.wait(lambda: any(text in content(t) for t in self.driver.find_elements(By.CSS_SELECTOR, "[data-sonner-toast]")),
                  f"the toast {text!r}")

    def click_toast_action(self, label):
        """Clicks the action `label` of the toast that offers it, once the toasts
        stand still (a click during their sliding lands beside the button), and
        again should the toast still be there afterwards."""
        css = "[data-sonner-toast] button"
        def action():
            for b in self.driver.find_elements(By.CSS_SELECTOR, css):
                if content(b).strip() == label and b.is_displayed():
                    return b
            return None
        def attempt():
            button = action()
            if button is None:
                return True  # the toast went: the click was taken
            if self.at_rest():
                button.click()
            return None
        self.wait(attempt, f"the toast's '{label}' taken")

    def shot(self, name):
        """With SHOT_DIR set, saves the screen as <flow>-<name>-<SHOT_TAG>.png, dark when SHOT_TAG is dark."""
        shots = os.environ.get("SHOT_DIR")
        if not shots:
            return
        tag = os.environ.get("SHOT_TAG", "light")
        if tag == "dark":
            self.driver.execute_script("document.documentElement.classList.add('dark')")
        # Opening animations at rest, then two frames: what the page last
        # changed is painted before the picture.
        self.wait(self.at_rest, "animations at rest")
        self.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        # The X screen, not WebDriver's screenshot: WebKitWebDriver's one
        # stalls on some pages under Xvfb.
        subprocess.run(["import", "-window", "root", os.path.join(shots, f"{self.SHOT_PREFIX}-{name}-{tag}.png")],
                       check=True, timeout=30)

    def find(self, css):
        found = self.driver.find_elements(By.CSS_SELECTOR, css)
        return found[0] if found else None

    def wait_css(self, css, what=None, limit=LIMIT):
        return self.wait(lambda: self.find(css), what or f"element {css}", limit)

    def wait_screen(self, name):
        return self.wait_css(f'[data-screen="{name}"]', f"the {name} screen")

    def button(self, text):
        """An enabled button whose text is `text` (icons and spinners aside)."""
        return self.wait(lambda: self.find_button(text), f"an enabled button '{text}'")

    def find_button(self, text):
        for b in self.driver.find_elements(By.TAG_NAME, "button"):
            if b.text.strip() == text and b.is_enabled():
                return b
        return None

    def click_button(self, text):
        self.click_found(lambda: self.find_button(text), f"an enabled button '{text}'")

    def has_text(self, text):
        return text in self.driver.find_element(By.TAG_NAME, "body").text

    def type_into(self, css, text, clear=False):
        def editable():
            field = self.find(css)
            return field if field and field.is_enabled() and field.get_attribute("readonly") is None else None
        field = self.wait(editable, f"{css} editable")
        field.click()
        if clear:
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(Keys.BACKSPACE)
            self.wait(lambda: field.get_attribute("value") == "", f"{css} emptied")
        field.send_keys(text)
        self.wait(lambda: field.get_attribute("value") == text, f"{css} holds what was typed")

    def acknowledge_kit(self):
        """Ticks the recovery kit's acknowledgement and starts: the shell shows."""
        ack = self.wait_css("#kit-saved")
        if ack.text.strip() != KIT_ACK:
            raise Failure(f"acknowledgement text: {ack.text!r}")
        ack.click()
        self.wait_css('[role="checkbox"][aria-checked="true"]', "the acknowledgement ticked")
        self.click_button(START)
        self.wait_screen("shell")

    def lock_and_unlock_with(self, old, new):
        """Locks the vault, sees `old` refused at the unlock screen, then unlocks with `new`."""
        self.invoke("lock", {})
        self.wait_screen("unlock")
        self.type_into("#unlock-password", old)
        self.click_button("解锁")
        self.wait(lambda: self.has_text(WRONG), f"the old password refused with '{WRONG}'")
        step("the old password is refused")
        self.type_into("#unlock-password", new, clear=True)
        self.click_button("解锁")
        self.wait_screen("shell")
        step("the new password unlocks")

    def invoke(self, command, args):
        """A command through the page's bridge: the POST the bridge module sends."""
        answer = self.driver.execute_async_script(
            """
            const [command, args, done] = arguments;
            fetch('ipc://localhost/' + command, {
              method: 'POST',
              headers: {'content-type': 'application/json'},
              body: JSON.stringify(args),
            }).then(async (r) => {
              // Long answers come gzip-compressed, as the bridge module reads them.
              const packed = r.headers.get('x-zq-encoding') === 'gzip';
              const body = packed ? await new Response(r.body.pipeThrough(new DecompressionStream('gzip'))).text()
                                  : await r.text();
              done({status: r.status, body});
            },
                    (e) => done({status: 0, body: String(e)}));
            """,
            command, args)
        if not 200 <= answer["status"] < 300:
            raise Failure(f"{command} failed: {answer}")
        return json.loads(answer["body"]) if answer["body"] else None

    # --- the flow ----------------------------------------------------------

    def run(self):
        self.start()
        d = self.driver
        step(f"driving {d.capabilities.get('browserName')} {d.capabilities.get('browserVersion')}")

        self.onboard()

        # Two items through the bridge, as a page would create them.
        made = [self.invoke("create_item", seed) for seed in SEEDS]
        stripe_id = made[0]["id"]
        listed = self.invoke("list_items", {})
        titles = {row["title"] for row in listed}
        if not {"Stripe 生产环境", "部署笔记"} <= titles:
            raise Failure(f"seeded items not listed: {titles}")

        # Lock from the lock card.
        self.wait_css('[data-testid="lock-card"] button[aria-label^="锁定"]').click()
        self.wait_screen("unlock")
        step("locked from the lock card")

        # A wrong master password is refused with the page's message.
        self.type_into("#unlock-password", WRONG_PASSWORD)
        self.click_button("解锁")
        self.wait(lambda: self.has_text(WRONG), f"the message '{WRONG}'")
        if self.find('[data-screen="unlock"]') is None:
            raise Failure("a wrong password left the unlock screen")
        step("wrong password refused")

        # The right one unlocks.
        self.type_into("#unlock-password", PASSWORD, clear=True)
        started = time.monotonic()
        self.click_button("解锁")
        self.wait_screen("shell")
        step(f"unlocked in {time.monotonic() - started:.1f} s")

        # Ctrl+K finds a seeded item and opens its page.
        ActionChains(d).key_down(Keys.CONTROL).send_keys("k").key_up(Keys.CONTROL).perform()
        self.type_into('input[aria-label="搜索"]', "Stripe")
        self.wait(lambda: any("Stripe 生产环境" in content(o) and o.get_attribute("aria-selected") == "true"
                              for o in d.find_elements(By.CSS_SELECTOR, '#search-results [role="option"]')),
                  "the seeded item selected among the results")
        self.shot("search")
        self.find('input[aria-label="搜索"]').send_keys(Keys.ENTER)
        self.wait_css(f'[data-screen="shell"][data-page="items"] [data-pane="view"][data-item="{stripe_id}"]',
                      "the item's page showing the item")
        self.wait(lambda: self.find('input[aria-label="搜索"]') is None, "the search dialog closed")
        # The header: the page's title followed by its count.
        self.wait(lambda: any(content(h).strip().startswith("API Keys") for h in d.find_elements(By.CSS_SELECTOR, "main h1")),
                  "the API Keys page header")
        step("search opened the item's page")

        # The desktop's screen saver turns on: the vault locks at once.
        subprocess.run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver",
                        "--signal", "org.freedesktop.ScreenSaver.ActiveChanged", "true"],
                       check=True, timeout=30, stdout=subprocess.DEVNULL)
        self.wait_screen("unlock")
        self.wait_css("#unlock-password", "the unlock field")
        step("screen lock brought the unlock screen back")

    def onboard(self):
        """Creates the vault in the onboarding and reaches the shell."""
        d = self.driver
        # Onboarding: the main window opens on it while there is no vault.
        self.wait_screen("onboarding")
        step("onboarding shown")
        self.type_into("#create-password", PASSWORD)
        self.type_into("#create-confirm", PASSWORD)
        step("password typed twice")
        started = time.monotonic()
        self.click_button(CREATE)
        secret_key = self.wait_css('[data-testid="Secret Key"]', "the recovery kit's Secret Key").text.strip()
        step(f"vault created in {time.monotonic() - started:.1f} s")
        if not secret_key.startswith("ZQ1-"):
            raise Failure(f"unexpected Secret Key text: {secret_key!r}")
        self.check_keyring(secret_key)

        # The kit: "开始使用" stays disabled until the acknowledgement is ticked.
        start_button = self.wait(lambda: next((b for b in d.find_elements(By.TAG_NAME, "button")
                                               if b.text.strip() == START), None), "the start button")
        if start_button.is_enabled():
            raise Failure("开始使用 is enabled before the kit is acknowledged")
        self.acknowledge_kit()
        step("shell shown")

    def check_keyring(self, secret_key):
        """The Secret Key sits in the keyring under the application's service."""
        def search():
            r = subprocess.run(["secret-tool", "search", "--all", "service", "Torvanel"],
                               capture_output=True, text=True, timeout=30)
            return r.stdout + r.stderr
        out = poll(lambda: (lambda o: o if "secret-key" in o else None)(search()),
                   "a secret-key entry in the keyring", limit=20, every=0.2)
        entries = [block for block in out.split("\n[") if "/secret-key" in block]
        if not entries:
            raise Failure(f"no secret-key account in the keyring:\n{out}")
        secrets = [line.split("=", 1)[1].strip() for line in entries[0].splitlines() if line.startswith("secret =")]
        normal = lambda s: s.replace("-", "").upper()
        if not secrets or normal(secrets[0]) != normal(secret_key):
            raise Failure("the keyring's secret-key entry is not the Secret Key the kit shows")
        step("Secret Key found in the keyring")

    def diagnose(self):
        log = os.path.join(os.environ["HOME"], ".local", "state", APP_ID, "logs", "torvanel.log")
        for name, path in (("application log", log), ("WebKitWebDriver output", self.driver_log.name)):
            try:
                with open(path, errors="replace") as f:
                    text = f.read()
                print(f"--- {name} (last lines):\n" + "\n".join(text.splitlines()[-40:]), file=sys.stderr)
            except OSError as e:
                print(f"--- {name}: {e}", file=sys.stderr)
        if self.driver is not None:
            try:
                body = self.driver.find_element(By.TAG_NAME, "body").text
                print("--- page text:\n" + body[:2000], file=sys.stderr)
            except WebDriverException as e:
                print(f"--- page unavailable: {e.msg}", file=sys.stderr)
                return
            # A page that stopped answering can hold a screenshot for good:
            # it is taken aside, and the flow ends without it after a while.
            shot = os.path.join(tempfile.gettempdir(), f"torvanel-e2e-{os.getpid()}.png")
            taken = []
            def take():
                try:
                    taken.append(self.driver.save_screenshot(shot))
                except Exception:  # the session may end under it
                    taken.append(False)
            taker = threading.Thread(target=take, daemon=True)
            taker.start()
            taker.join(20)
            print(f"--- screenshot: {shot}" if taken and taken[0] else "--- no screenshot", file=sys.stderr)


def main(flow_class=Flow, usage=__doc__):
    if len(sys.argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    begun = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="torvanel-e2e-") as work:
        flow = flow_class(sys.argv[1], work)
        try:
            flow.run()
        except (Failure, WebDriverException, subprocess.SubprocessError) as e:
            # WebDriver's errors often carry no message: their kind and the
            # flow's line say what went wrong.
            where = [f"{os.path.basename(f.filename)}:{f.lineno} {f.line}"
                     for f in traceback.extract_tb(e.__traceback__) if f.filename.endswith("_flow.py")]
            print(f"FAIL: {type(e).__name__}: {e}", file=sys.stderr)
            print("  at " + "\n  from ".join(reversed(where[-3:])), file=sys.stderr)
            flow.diagnose()
            return 1
        finally:
            flow.stop()
    print(f"PASS in {time.monotonic() - begun:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
