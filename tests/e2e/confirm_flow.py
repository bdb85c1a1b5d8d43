#!/usr/bin/python3
"""A signing request confirmed in the real application's confirmation window.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. After the onboarding a new SSH key is made in the vault
(it asks before every use), then:

  - `ssh-add -L` through our agent lists it without asking;
  - `ssh-keygen -Y sign` through the agent waits while the confirmation
    window shows who asks, for which key, with a countdown;
  - "允许" lets the signature through, and `ssh-keygen -Y verify` accepts it.

With SHOT_DIR set, the confirmation window is saved there as a PNG
(confirm-<SHOT_TAG>.png), as WebKit painted it.

    confirm_flow.py <torvanel>
"""

import os
import subprocess
import sys

from vault_flow import Failure, Flow, main, poll, step

NAMESPACE = "file"
KEY_NAME = "e2e 签名"


class ConfirmFlow(Flow):
    def run(self):
        self.start()
        self.onboard()
        made = self.invoke("ssh_generate", {"name": KEY_NAME, "comment": "e2e@torvanel"})
        step(f"key made: {made.get('id') if isinstance(made, dict) else made}")

        env = dict(os.environ, SSH_AUTH_SOCK=self.agent_socket())
        listed = subprocess.run(["ssh-add", "-L"], env=env, capture_output=True, text=True, timeout=30)
        # The agent names each key by its item's name.
        if listed.returncode != 0 or KEY_NAME not in listed.stdout:
            raise Failure(f"ssh-add -L: {listed.returncode} {listed.stdout!r} {listed.stderr!r}")
        public = listed.stdout.strip().splitlines()[0]
        step("ssh-add -L lists the key without asking")

        pub_file = os.path.join(self.work, "key.pub")
        data_file = os.path.join(self.work, "data.txt")
        with open(pub_file, "w") as f:
            f.write(public + "\n")
        with open(data_file, "w") as f:
            f.write("signed in the e2e flow\n")
        signer = subprocess.Popen(["ssh-keygen", "-Y", "sign", "-f", pub_file, "-n", NAMESPACE, data_file],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.confirm_in_window()
            out, err = signer.communicate(timeout=30)
        finally:
            if signer.poll() is None:
                signer.kill()
        if signer.returncode != 0:
            raise Failure(f"ssh-keygen -Y sign: {signer.returncode} {err!r}")
        self.verify(public, data_file)
        step("the signature verifies")

    def agent_socket(self):
        # No XDG_RUNTIME_DIR in run.sh's desktop: the socket lies beside the vault.
        path = os.path.join(os.environ["HOME"], ".local/share/dev.torvanel.torvanel/agent.sock")
        poll(lambda: os.path.exists(path), f"the agent's socket at {path}")
        return path

    def confirm_in_window(self):
        d = self.driver
        main_handle = d.current_window_handle

        def confirm_handle():
            for h in d.window_handles:
                if h == main_handle:
                    continue
                d.switch_to.window(h)
                if self.find('[data-window="confirm"] [data-testid="confirm-title"]'):
                    return h
            d.switch_to.window(main_handle)
            return None

        self.wait(confirm_handle, "the confirmation window with a request")
        title = self.wait(lambda: self.text_of("confirm-title"), "the request's title")
        countdown = self.text_of("confirm-countdown")
        step(f"confirmation shown: {title!r}, {countdown!r}")
        # The asking application heads the chain (here the desktop's session
        # runner, as no launcher is named); ssh-keygen is the last process.
        if not title.endswith("请求使用私钥"):
            raise Failure(f"the title: {title!r}")
        commands = self.text_of("confirm-commands")
        if "ssh-keygen" not in commands:
            raise Failure(f"the process chain does not show ssh-keygen: {commands!r}")
        if not countdown.endswith("秒后自动拒绝"):
            raise Failure(f"countdown text: {countdown!r}")
        if shots := os.environ.get("SHOT_DIR"):
            tag = os.environ.get("SHOT_TAG", "light")
            if tag == "dark":
                d.execute_script("document.documentElement.classList.add('dark')")
            d.save_screenshot(os.path.join(shots, f"confirm-{tag}.png"))
        # Clicked from the page itself: the window hides as the answer goes
        # out, and a WebDriver click may wait on a hidden window for good.
        allow = self.button("允许")
        d.execute_script("arguments[0].click();", allow)
        d.switch_to.window(main_handle)

    def text_of(self, test_id):
        # Read in one script: the countdown re-renders the page every second,
        # so a held element reference can go stale between two calls.
        return self.driver.execute_script(
            "const e = document.querySelector(`[data-testid='${arguments[0]}']`);"
            "return e ? e.textContent.trim() : '';", test_id)

    def verify(self, public, data_file):
        signers = os.path.join(self.work, "allowed_signers")
        with open(signers, "w") as f:
            f.write(f"e2e@torvanel {public}\n")
        with open(data_file, "rb") as data:
            r = subprocess.run(["ssh-keygen", "-Y", "verify", "-f", signers, "-I", "e2e@torvanel", "-n", NAMESPACE,
                                "-s", data_file + ".sig"], stdin=data, capture_output=True, timeout=30)
        if r.returncode != 0:
            raise Failure(f"ssh-keygen -Y verify: {r.returncode} {r.stderr!r}")


if __name__ == "__main__":
    sys.exit(main(ConfirmFlow, __doc__))
