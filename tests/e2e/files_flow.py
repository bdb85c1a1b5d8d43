#!/usr/bin/python3
"""Files in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. After the onboarding:

  - a 1600×1200 JPEG carrying GPS and camera tags is picked through
    "选择文件" (the desktop's chooser, answered with xdotool) and imported:
    "已加密导入 1 个文件" and "1 个去除了位置和设备信息";
  - its tile shows the decrypted thumbnail from a blob: URL that has loaded;
  - "删除 1 个原文件" removes the original from the disk;
  - a second file imported as "证件" opens only after the master password,
    and then its preview window appears.

With SHOT_DIR set, the page, the import dialog and the verification are
saved there as PNGs (files-*-<SHOT_TAG>.png, SHOT_TAG light or dark).

    files_flow.py <torvanel>
"""

import os
import subprocess
import sys

from selenium.webdriver.common.action_chains import ActionChains

from vault_flow import PASSWORD, Failure, Flow, content, main, poll, step

CHOOSER = "选择要导入的文件"


def sh(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60)


class FilesFlow(Flow):
    SHOT_PREFIX = "files"

    def run(self):
        self.start()
        self.onboard()
        photo = os.path.join(self.work, "beach.jpg")
        made = sh("convert", "-size", "1600x1200", "plasma:fractal", photo)
        tagged = sh("exiftool", "-q", "-overwrite_original", "-GPSLatitude=31.2304", "-GPSLatitudeRef=N",
                    "-GPSLongitude=121.4737", "-GPSLongitudeRef=E", "-Make=Canon", "-Model=EOS e2e", photo)
        if made.returncode != 0 or tagged.returncode != 0 or "GPS" not in sh("exiftool", photo).stdout:
            raise Failure(f"could not make the tagged photo: {made.stderr} {tagged.stderr}")

        step("photo made")
        self.prepare_chooser()
        self.sidebar("文件保险箱")
        self.wait_css('[data-page="files"]', "the files page")
        self.wait(lambda: self.has_text("还没有文件"), "the empty files page")
        self.shot("empty")
        self.import_photo(photo)
        self.sensitive_file()

    # --- helpers -----------------------------------------------------------

    def prepare_chooser(self):
        """Readies the desktop for typing into the chooser; see choose()."""
        # GTK's chooser opens on "Recent" by default, where its header (and
        # with it the location entry) is hidden: Ctrl+L then reveals the
        # entry through an animation, and the key's release reaches it before
        # it is realized, a GTK critical that the desktop's fatal-criticals
        # turns into the application's end. Opened on a folder, the header is
        # in place and the entry is realized as Ctrl+L shows it.
        set_mode = sh("gsettings", "set", "org.gtk.Settings.FileChooser", "startup-mode", "cwd")
        if sh("gsettings", "get", "org.gtk.Settings.FileChooser", "startup-mode").stdout.strip() != "'cwd'":
            raise Failure(f"the chooser's start-up mode could not be set: {set_mode.stderr}")
        # The first key sent through XTEST switches the server's keyboard to
        # XTEST's keymap and tells every client so; a key that arrives while
        # a client reloads its keymap can be lost. One harmless key now gets
        # the switch over long before the chooser opens.
        sh("xdotool", "key", "shift")
        # The entry's completion list pops up under the entry: the pointer
        # kept away from it cannot hover a row that would then take the Return.
        sh("xdotool", "mousemove", "0", "0")

    def choose(self, path):
        """Picks `path` through the add menu's "选择文件" and the desktop's chooser."""
        self.click_text("添加文件", "[data-page=files]")
        self.click_text("选择文件", "body", "[role=menuitem]")
        found = lambda: sh("xdotool", "search", "--name", f"^{CHOOSER}$").stdout.split()
        window = poll(found, "the chooser", every=0.1)[0]
        # The typed path goes to the entry whatever the list has selected, in
        # the chooser's select-multiple mode as well.
        sh("xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "ctrl+l")
        sh("xdotool", "type", "--delay", "10", path)
        sh("xdotool", "key", "--clearmodifiers", "Return")
        poll(lambda: not found(), "the chooser closed", every=0.1)

    def dialog_text(self):
        found = self.find('[data-testid="import-dialog"]')
        return content(found) if found else ""

    # --- the flow ----------------------------------------------------------

    def import_photo(self, photo):
        self.choose(photo)
        self.wait(lambda: "beach.jpg" in self.dialog_text() and "共 1 个文件" in self.dialog_text(), "the dialog listing the photo")
        self.shot("import")
        self.click_text("导入", '[data-testid="import-dialog"]')
        self.wait(lambda: "已加密导入 1 个文件" in self.dialog_text(), "the import's result")
        if "1 个去除了位置和设备信息" not in self.dialog_text():
            raise Failure(f"result: {self.dialog_text()!r}")
        step("photo imported, its location and camera data removed")

        # The shell shows the new item, its tile with the decrypted thumbnail.
        loaded = """
            const img = document.querySelector('[data-testid="file-tile"] img');
            return img && img.complete && img.naturalWidth > 0 ? img.src : null;"""
        src = self.wait(lambda: self.driver.execute_script(loaded), "the tile's thumbnail loaded")
        if not src.startswith("blob:"):
            raise Failure(f"thumbnail source: {src!r}")
        step(f"tile shows {src[:24]}…")
        self.shot("result")

        self.click_text("删除 1 个原文件", '[data-testid="import-dialog"]')
        self.wait(lambda: "已删除 1 个原文件" in self.dialog_text(), "the shred result")
        poll(lambda: not os.path.exists(photo), "the original gone from the disk")
        self.click_text("完成", '[data-testid="import-dialog"]')
        self.wait(lambda: self.find('[data-testid="import-dialog"]') is None, "the dialog closed")
        step("original overwritten and deleted")

    def sensitive_file(self):
        card = os.path.join(self.work, "idcard.txt")
        with open(card, "w") as f:
            f.write("passport e2e\n")
        self.choose(card)
        self.wait(lambda: "idcard.txt" in self.dialog_text(), "the dialog listing the card")
        self.click_text("证件", '[data-testid="import-dialog"]')
        switch = self.wait_css('[data-testid="import-dialog"] [role=switch][aria-label="高敏感"]')
        if switch.get_attribute("aria-checked") != "true":
            raise Failure("证件 did not turn the sensitive switch on")
        self.click_text("导入", '[data-testid="import-dialog"]')
        self.wait(lambda: "已加密导入 1 个文件" in self.dialog_text(), "the card imported")
        self.click_text("保留原文件", '[data-testid="import-dialog"]')
        self.wait(lambda: self.find('[data-testid="import-dialog"]') is None, "the dialog closed")

        item = self.wait(lambda: (lambda e: e and e.get_attribute("data-item"))(self.find('[data-testid="file-detail"][data-item]')),
                         "the card selected")
        row = self.wait_css(f'[data-testid="file-tile"][data-item="{item}"]', "the card's tile")
        self.shot("page")
        ActionChains(self.driver).double_click(row).perform()
        self.wait_css('[data-testid="verify-dialog"][data-mode="password"]', "the password check")
        self.shot("verify")
        self.type_into('[data-testid="verify-dialog"] input[type=password]', PASSWORD)
        self.click_text("验证", '[data-testid="verify-dialog"]')
        self.wait(lambda: self.find('[data-testid="verify-dialog"]') is None, "the check passed")

        d = self.driver
        main_handle = d.current_window_handle

        def preview():
            for h in d.window_handles:
                if h == main_handle:
                    continue
                d.switch_to.window(h)
                if self.find(f'[data-window="preview"][data-item="{item}"]'):
                    return h
            d.switch_to.window(main_handle)
            return None

        self.wait(preview, "the preview window of the card")
        d.switch_to.window(main_handle)
        step("sensitive card opened after the master password; its preview window shows")


if __name__ == "__main__":
    sys.exit(main(FilesFlow, __doc__))
