#!/usr/bin/python3
"""The SSH keys page in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. Before the start, ~/.ssh holds a key with a passphrase
(ssh-keygen -N) and an unrelated file at id_ed25519. After the onboarding:

  - the import dialog lists the key with its lock, the passphrase is typed,
    and `ssh-add -L` on our agent's socket lists the imported key;
  - "一键配置" points ~/.ssh/config at the agent;
  - "生成新私钥" makes a key that `ssh-add -L` lists too;
  - "私钥文件", once confirmed, writes ~/.ssh/id_ed25519 (mode 0600) whose
    public half (ssh-keygen -y) is the one the page shows, and moves the
    earlier file aside; going back to "SSH Agent" puts that file back;
  - an export with a file password, its path typed into the GTK dialog
    "导出私钥" with xdotool, opens with `ssh-keygen -y -P`.

With SHOT_DIR set, the page in each mode and each dialog are saved there as
PNGs (ssh-<view>-<SHOT_TAG>.png); SHOT_TAG=dark draws them dark.

    ssh_flow.py <torvanel>
"""

import os
import stat
import subprocess
import sys
import time

from selenium.webdriver.common.by import By

from vault_flow import Failure, Flow, content, main, poll, step

PASSPHRASE = "e2e-passphrase-7Qx"
FILE_PASSWORD = "e2e-file-pw-3Lm"
IMPORTED = "e2e-import"
GENERATED = "e2e-gen"
PRIOR = "not a key of ours\n"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=30, **kw)


def key_part(public):
    """The algorithm and key of a public key line, without its comment."""
    return " ".join(public.split()[:2])


class SshFlow(Flow):
    SHOT_PREFIX = "ssh"
    SIDEBAR = "aside button"
    CLICKABLE = "button, [role=radio]"

    def run(self):
        self.ssh = os.path.join(os.environ["HOME"], ".ssh")
        self.prepare_ssh_folder()
        self.start()
        self.onboard()
        started = time.monotonic()
        self.sidebar("私钥")
        self.wait_css('[data-page="ssh"] [data-testid="mode-card"][data-mode="agent"]', "the SSH keys page in agent mode")
        self.import_key()
        self.configure()
        self.shot("agent")
        self.generate()
        self.files_mode()
        self.export()
        if os.environ.get("SHOT_DIR"):
            self.choose_mode("不提供")
            self.wait_css('[data-testid="mode-card"][data-mode="off"]', "off mode")
            self.shot("off")
        step(f"page steps took {time.monotonic() - started:.1f} s")

    # --- helpers -----------------------------------------------------------

    def prepare_ssh_folder(self):
        os.makedirs(self.ssh, mode=0o700, exist_ok=True)
        self.key_file = os.path.join(self.ssh, "work_key")
        r = run(["ssh-keygen", "-q", "-t", "ed25519", "-N", PASSPHRASE, "-C", IMPORTED, "-f", self.key_file])
        if r.returncode != 0:
            raise Failure(f"ssh-keygen: {r.stderr!r}")
        self.default_file = os.path.join(self.ssh, "id_ed25519")
        with open(self.default_file, "w") as f:
            f.write(PRIOR)
        os.chmod(self.default_file, 0o600)
        step("~/.ssh holds a key with a passphrase and a file at id_ed25519")

    def page_click(self, text, scope):
        """Clicks a button from the page's own script, whatever lies over it."""
        button = self.wait(lambda: next((b for b in self.driver.find_elements(By.CSS_SELECTOR, f"{scope} button")
                                         if content(b).strip() == text), None), f"the button '{text}' in {scope}")
        self.driver.execute_script("arguments[0].click();", button)

    def choose_mode(self, label):
        self.click_text(label, '[data-testid="mode-card"]')

    def agent_keys(self):
        sock = os.path.join(os.environ["HOME"], ".local/share/dev.torvanel.torvanel/agent.sock")
        poll(lambda: os.path.exists(sock), f"the agent's socket at {sock}")
        r = run(["ssh-add", "-L"], env=dict(os.environ, SSH_AUTH_SOCK=sock))
        return r.stdout if r.returncode == 0 else ""

    def wait_listed(self, name):
        poll(lambda: name in self.agent_keys(), f"ssh-add -L lists {name}")
        step(f"ssh-add -L lists {name}")

    def shown_public_key(self, name):
        self.wait(lambda: self.driver.execute_script(
            "const h = document.querySelector('[data-detail] h2'); return h && h.textContent === arguments[0];", name),
            f"the detail of {name}")
        return self.wait(lambda: self.driver.execute_script(
            "const p = document.querySelector('[data-detail] [data-testid=public-key]');"
            "return p ? p.textContent.trim() : '';"), "the shown public key")

    def import_key(self):
        self.click_text("导入", '[data-page="ssh"] header')
        row = self.wait_css('[data-dialog="ssh-import"] [data-candidate="work_key"]', "the scanned key")
        if "有密码" not in content(row):
            raise Failure(f"the encrypted key is not marked: {content(row)!r}")
        row.click()
        self.type_into("#ssh-passphrase", PASSPHRASE)
        self.shot("import")
        self.click_text("导入", '[data-dialog="ssh-import"]')
        self.wait(lambda: self.find('[data-dialog="ssh-import"]') is None, "the import dialog closes")
        self.imported_public = self.shown_public_key(IMPORTED)
        self.wait_listed(IMPORTED)

    def configure(self):
        # The agent may have set ~/.ssh/config up itself on its way into agent
        # mode; the banner offers the one click only while it is missing.
        config = os.path.join(self.ssh, "config")
        if self.find('[data-testid="setup-banner"]'):
            self.click_text("一键配置", '[data-testid="setup-banner"]')
            self.wait(lambda: self.find('[data-testid="setup-banner"]') is None, "the set-up banner goes")
        poll(lambda: os.path.exists(config) and "IdentityAgent" in open(config).read(), "~/.ssh/config names the agent")
        step("~/.ssh/config points ssh at the agent")

    def generate(self):
        self.click_text("生成新私钥", '[data-page="ssh"] header')
        self.type_into("#gen-name", GENERATED)
        self.shot("generate")
        self.click_text("生成", '[data-dialog="ssh-generate"]')
        self.generated_public = self.shown_public_key(GENERATED)
        self.wait_listed(GENERATED)

    def files_mode(self):
        self.choose_mode("私钥文件")
        self.wait(lambda: self.has_text("改为写私钥文件？"), "the files-mode confirmation")
        self.click_text("写入私钥文件", '[role="alertdialog"]')
        self.wait_css('[data-testid="mode-card"][data-mode="files"] [data-testid="key-files"]', "the written files")

        def written():
            try:
                with open(self.default_file) as f:
                    return f.read() != PRIOR
            except OSError:
                return False
        poll(written, "~/.ssh/id_ed25519 written by files mode")
        mode = stat.S_IMODE(os.stat(self.default_file).st_mode)
        if mode != 0o600:
            raise Failure(f"id_ed25519 has mode {oct(mode)}")
        r = run(["ssh-keygen", "-y", "-f", self.default_file])
        # The first offered Ed25519 key goes to the default name: by name, e2e-gen.
        if r.returncode != 0 or key_part(r.stdout) != key_part(self.generated_public):
            raise Failure(f"ssh-keygen -y: {r.returncode} {r.stdout!r} vs {self.generated_public!r}")
        moved = [n for n in os.listdir(self.ssh) if n != "id_ed25519" and open(os.path.join(self.ssh, n), errors="replace").read() == PRIOR]
        if not moved:
            raise Failure(f"the earlier id_ed25519 was not kept: {os.listdir(self.ssh)}")
        self.wait(lambda: self.has_text("写在 ~/.ssh/id_ed25519"), "the usage badge names the file")
        step(f"files mode wrote id_ed25519 (0600) and kept the earlier file as {moved[0]}")
        self.shot("files")

        self.choose_mode("SSH Agent")
        self.wait(lambda: self.has_text("删除写到 ~/.ssh 的私钥文件？"), "the leave-files confirmation")
        self.click_text("切换并删除文件", '[role="alertdialog"]')
        self.wait_css('[data-testid="mode-card"][data-mode="agent"]', "agent mode again")
        poll(lambda: open(self.default_file).read() == PRIOR, "the earlier id_ed25519 back in place")
        step("back to the agent: the earlier id_ed25519 is restored")

    def export(self):
        target = os.path.join(self.work, "exported_key")
        # A toast may lie over the button at the foot of the detail.
        self.page_click("导出到文件…", "[data-detail]")
        self.wait_css('[data-dialog="ssh-export"]', "the export dialog")
        self.shot("export")
        # Clicked from the page: the call waits on the modal save dialog.
        self.page_click("选择…", '[data-dialog="ssh-export"]')
        chooser = poll(lambda: run(["xdotool", "search", "--name", "^导出私钥$"]).stdout.split(), "the save dialog 导出私钥")[0]
        run(["xdotool", "windowactivate", "--sync", chooser])
        run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        run(["xdotool", "type", "--delay", "20", target])
        run(["xdotool", "key", "--clearmodifiers", "Return"])
        self.wait(lambda: self.driver.execute_script(
            "const p = document.querySelector('[data-testid=export-path]'); return p && p.textContent === arguments[0];", target),
            "the chosen path in the dialog")
        self.type_into("#export-pass", FILE_PASSWORD)
        self.type_into("#export-again", FILE_PASSWORD)
        self.click_text("导出", '[data-dialog="ssh-export"]')
        self.wait(lambda: self.find('[data-dialog="ssh-export"]') is None, "the export dialog closes")
        poll(lambda: os.path.exists(target), "the exported file")
        r = run(["ssh-keygen", "-y", "-P", FILE_PASSWORD, "-f", target])
        if r.returncode != 0 or key_part(r.stdout) != key_part(self.generated_public):
            raise Failure(f"ssh-keygen -y -P: {r.returncode} {r.stdout!r} {r.stderr!r}")
        if run(["ssh-keygen", "-y", "-P", "", "-f", target]).returncode == 0:
            raise Failure("the exported key opens without its password")
        self.wait(lambda: self.has_text(target), "the export row names the file")
        step("the export opens with its file password")


if __name__ == "__main__":
    sys.exit(main(SshFlow, __doc__))
