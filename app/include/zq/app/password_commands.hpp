#pragma once
// change_password and recover: a new master password for the same vault key.
//
// Both rewrap the vault key under the new password and the Secret Key; the
// Secret Key, the recovery wrapping and every item stay as they are. A
// linked vault tells the server too: change_password before anything is
// written here (a refusal leaves both sides on the old password), recover
// after the local recovery, on a best-effort basis.

namespace zq::app {

class CommandTable;

void add_password_commands(CommandTable& table);

}  // namespace zq::app
