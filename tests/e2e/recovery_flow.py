#!/usr/bin/python3
"""A forgotten master password set anew with the recovery code, in the real
application, driven through WebKitWebDriver.

Runs inside run.sh's desktop like vault_flow.py, whose session and page
helpers it uses:

  - a vault is created with a recovery code, which the kit shows once;
  - locked, the unlock screen's link opens the recovery dialog; this device
    keeps its Secret Key, so the dialog does not ask for it;
  - a well-formed but wrong code is refused in the dialog's error box;
  - the kit's code with a new password opens the vault;
  - locked again, the old password is refused and the new one unlocks.

    recovery_flow.py <torvanel>
"""

from vault_flow import CREATE, PASSWORD, Failure, Flow, main, step

NEW_PASSWORD = "harbour-77-Qz"
LINK = "忘记主密码？用恢复码重设"
RESET = "重设并解锁"
WRONG_CODE = "恢复码不正确或未设置"
DIALOG = "[data-recover-dialog]"


def other_code(code):
    """The same code with its first character changed: well formed, but not this vault's."""
    first = "1" if code[0] != "1" else "2"
    return first + code[1:]


class RecoveryFlow(Flow):
    SHOT_PREFIX = "recovery"

    def run(self):
        self.start()
        code = self.create_with_recovery_code()

        self.invoke("lock", {})
        self.wait_screen("unlock")
        self.click_button(LINK)
        self.wait_css(DIALOG, "the recovery dialog")
        if self.find(f"{DIALOG} #recover-secret-key") is not None:
            raise Failure("the dialog asks for the Secret Key although this device keeps it")
        step("recovery dialog open, without a Secret Key field")

        self.type_into("#recover-code", other_code(code))
        self.type_into("#recover-password", NEW_PASSWORD)
        self.type_into("#recover-confirm", NEW_PASSWORD)
        self.click_button(RESET)
        self.wait(lambda: WRONG_CODE in (self.text_of(f"{DIALOG} [data-testid=form-error]") or ""),
                  f"'{WRONG_CODE}' in the dialog's error box")
        step("a wrong recovery code is refused")

        self.type_into("#recover-code", code, clear=True)
        self.click_button(RESET)
        self.wait_screen("shell")
        step("the recovery code and the new password opened the vault")

        self.lock_and_unlock_with(PASSWORD, NEW_PASSWORD)

    def text_of(self, css):
        found = self.find(css)
        return found.text if found is not None else None

    def create_with_recovery_code(self):
        """Creates the vault (the recovery code is on by default) and returns the kit's code."""
        self.wait_screen("onboarding")
        self.type_into("#create-password", PASSWORD)
        self.type_into("#create-confirm", PASSWORD)
        self.click_button(CREATE)
        code = self.wait_css('[data-testid="恢复码"]', "the recovery kit's code").text.strip()
        if len(code.replace("-", "")) != 32:
            raise Failure(f"unexpected recovery code text: {code!r}")
        self.acknowledge_kit()
        step("vault created with a recovery code")
        return code


if __name__ == "__main__":
    raise SystemExit(main(RecoveryFlow, __doc__))
