#!/usr/bin/python3
"""API keys and notes in the real application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses. After the onboarding:

  - an Anthropic key pasted into a new API key is recognised by its prefix,
    saved, and listed only in its masked form;
  - "显示" shows the key, which hides itself after 10 s;
  - with clipboard_clear_secs at 5, "复制" puts the key on the clipboard
    (read with xclip) and the clipboard is cleared after the delay;
  - a Markdown note "- [ ] a" written in the editor gets its box ticked in
    the view, and the stored text reads "- [x] a";
  - a text note of format 密码清单 is converted after the review and one of
    its passwords is revealed.

    pages_flow.py <torvanel>
"""

import secrets
import sys
import time


from vault_flow import Failure, Flow, clipboard, content, main, poll, step

KEY = "sk-ant-api03-e2e" + secrets.token_hex(12)
LIST_TEXT = "GitHub 账号: alice 密码: Pw-e2e-7Qx"
CLEAR_SECS = 5


class PagesFlow(Flow):
    CLICKABLE = "button, [role=radio]"
    SHOT_PREFIX = "pages"

    def run(self):
        self.start()
        self.onboard()
        self.invoke("update_settings_cmd", {"patch": {"clipboard_clear_secs": CLEAR_SECS}})
        self.api_key()
        self.markdown_note()
        self.password_list()

    # --- helpers -----------------------------------------------------------

    def shown_item(self):
        pane = self.wait_css('[data-pane="view"][data-item]', "an item in the detail pane")
        return pane.get_attribute("data-item")

    # --- the flow ----------------------------------------------------------

    def api_key(self):
        self.sidebar("API Keys")
        self.wait_css('[data-page="items"][data-type="api_key"]', "the API Keys page")
        self.click_text("新建 API Key", "[data-page=items] header")
        self.type_into("#f-name", "Claude e2e")
        self.type_into("#f-key", KEY)
        self.wait(lambda: self.has_text("按 Key 前缀识别为 Anthropic"), "the detection line")
        step("key recognised as Anthropic")
        self.click_text("添加", "[data-editor]")
        key_id = self.wait(lambda: self.find('[data-pane="view"][data-item]') and self.shown_item(), "the saved key shown")
        row = self.wait_css(f'[data-row="{key_id}"] [data-testid="row-subtitle"]', "the key's row")
        masked = content(row)
        if KEY in masked or not masked.startswith("sk-ant-api03-") or "••••" not in masked:
            raise Failure(f"row subtitle is not the masked key: {masked!r}")
        if KEY in self.driver.page_source:
            raise Failure("the key is in the page before it was revealed")
        step(f"saved; the row shows {masked}")
        self.shot("api-keys")

        block = f'[data-detail="{key_id}"] [data-secret="key"]'
        self.click_text("显示", block)
        shown_at = time.monotonic()
        self.wait(lambda: KEY in content(self.wait_css(block)), "the revealed key")
        self.wait(lambda: KEY not in content(self.find(block)), "the key hidden again", limit=30)
        hidden_after = time.monotonic() - shown_at
        if hidden_after < 9:
            raise Failure(f"the key hid after {hidden_after:.1f} s, before 10 s")
        step(f"revealed key hid itself after {hidden_after:.1f} s")

        self.click_text("复制", block)
        poll(lambda: clipboard() == KEY, "the key on the clipboard", limit=20)
        copied_at = time.monotonic()
        if KEY in self.driver.page_source:
            raise Failure("copying showed the key in the page")
        poll(lambda: clipboard() not in (KEY, None), "the clipboard cleared", limit=CLEAR_SECS + 30)
        cleared_after = time.monotonic() - copied_at
        if cleared_after < CLEAR_SECS - 1.5:
            raise Failure(f"the clipboard was cleared after {cleared_after:.1f} s, before {CLEAR_SECS} s")
        step(f"clipboard held the key and was cleared after {cleared_after:.1f} s")

    def markdown_note(self):
        self.sidebar("笔记")
        self.wait_css('[data-page="items"][data-type="note"]', "the notes page")
        self.click_text("新建笔记", "[data-page=items] header")
        self.type_into("#note-title", "待办 e2e")
        self.click_text("Markdown", "[data-editor=note]")
        editor = self.wait_css(".cm-content", "the Markdown editor")
        editor.click()
        editor.send_keys("- [ ] a")
        self.wait(lambda: content(self.find(".cm-content")) == "- [ ] a", "the text in the editor")
        self.click_text("添加", "[data-editor=note]")
        self.wait(lambda: self.find('[data-detail] [data-testid="markdown"] input.md-task'), "the note's view")
        note_id = self.shown_item()
        self.find('[data-detail] [data-testid="markdown"] input.md-task').click()
        poll(lambda: self.invoke("reveal_field", {"id": note_id, "field": "body"}) == "- [x] a",
             "the stored text ticked", limit=30, every=0.3)
        step("task box ticked in the view; stored text reads '- [x] a'")

    def password_list(self):
        self.click_text("新建笔记", "[data-page=items] header")
        self.type_into("#note-title", "旧清单 e2e")
        field = self.wait_css('textarea[aria-label="内容"]', "the text field")
        field.click()
        field.send_keys(LIST_TEXT)
        self.click_text("密码清单", "[data-editor=note]")
        self.wait(lambda: self.has_text("文本格式的密码清单。"), "the text-list notice")
        self.click_text("添加", "[data-editor=note]")
        self.wait(lambda: self.has_text("这是文本格式的密码清单"), "the conversion notice")
        list_id = self.shown_item()
        self.click_text("转换为账号清单")
        pw = self.wait_css('[data-dialog="convert"] [data-convert-row="0"] input[aria-label="密码"]', "the review table")
        if pw.get_attribute("type") != "password" or "Pw-e2e-7Qx" in content(self.find('[data-dialog="convert"]')):
            raise Failure("the review shows the password in clear")
        self.click_text("转换", '[data-dialog="convert"]')
        self.wait(lambda: self.find('[data-dialog="convert"]') is None, "the conversion dialog closed")
        row = self.wait_css(f'[data-detail="{list_id}"] [data-account]', "the converted account")
        if "alice" not in content(row):
            raise Failure(f"converted account: {content(row)!r}")
        # The detail may be drawn again (the list refetched after the change):
        # the button is found afresh until a click lands.
        self.click_found(lambda: self.find(f'[data-detail="{list_id}"] [data-account] button[aria-label="显示 10 秒"]'),
                         "the account's reveal button")
        self.wait(lambda: "Pw-e2e-7Qx" in content(self.find(f'[data-detail="{list_id}"] [data-testid="password-value"]')),
                  "the revealed password")
        step("text list converted; its password revealed")


if __name__ == "__main__":
    sys.exit(main(PagesFlow, __doc__))
