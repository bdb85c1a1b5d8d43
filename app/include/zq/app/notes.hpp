#pragma once
// Notes: the commands that work on password-list notes (entries, their
// passwords and password history, conversion of a note's pasted text into
// entries) and the commands that open links shown in notes.
//
// Every list command goes through one frame: find the note, check that it is
// a password list, run one step on its JSON body under the vault lock, and
// for an edit write the body back and announce "items-changed" after the
// lock is released. Random passwords are made before the lock is taken and
// clipboard copies happen after it is released; the lock is held only for
// the read-modify-write itself.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/list_parser.hpp>
#include <zq/core/password_list.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/vault.hpp>

namespace zq::app {

class CommandTable;

namespace notes {

using Body = nlohmann::json;  // a note body, members in key order
using Secret = core::SecretBytes;

// ---- Arguments ------------------------------------------------------------

// The password a request sets: typed by the user, or to be generated.
// JSON: {"kind": "manual", "value": text} or {"kind": "generate",
// "length": n?, "symbols": bool?} (null = absent; other keys ignored).
struct NewPassword {
  enum class Kind { manual, generate };
  Kind kind = Kind::manual;
  Secret value;                         // manual
  std::optional<std::uint64_t> length;  // generate; absent: 20
  std::optional<bool> symbols;          // generate; absent: true
};

// Reads a NewPassword; the error describes the mismatch for the dispatcher.
std::expected<NewPassword, std::string> new_password_from_json(const Json& value);

// The manual value, or a generated password (length 20 and symbols unless
// given). A generator failure is `internal` with its text.
CmdResult<Secret> resolve(NewPassword password);

// The entry fields of a save request ("id" text or null, "title",
// "username", "url", "notes" texts; all optional, other keys ignored).
std::expected<password_list::EntryInput, std::string> entry_input_from_json(const Json& value);

// The reviewed rows of a conversion: an array of objects with the keys of an
// entry and "password" (text); missing texts are empty.
std::expected<std::vector<password_list::ConvertPair>, std::string> convert_rows_from_json(
    const Json& value);

// ---- Errors -----------------------------------------------------------------

// `bad_request` "这条笔记不是密码清单".
CmdError not_a_list();
// `not_found` "账号不存在，可能已在其他设备上删除".
CmdError missing_entry();
// `not_found` "这个账号还没有密码".
CmdError no_password();
// `not_found` "这个旧密码已经不在了".
CmdError missing_record();

// ---- The frame --------------------------------------------------------------

// The body of the password-list note `id` of an open vault: vault errors
// converted (locked, not_found, internal), `not_a_list` for any other item.
// Whether the note is in the trash is not looked at.
CmdResult<Body> list_data(vault::Vault& vault, std::string_view id);

// Runs `step(Body&) -> CmdResult<T>` on the note's body under the vault lock
// and stores the body when the step succeeds (also when it changed nothing);
// then, with the lock released, announces "items-changed". A failing step
// or store leaves the note as it was and announces nothing.
template <class Step>
auto edit_list(App& app, std::string_view id, Step&& step) -> std::invoke_result_t<Step&, Body&> {
  using R = std::invoke_result_t<Step&, Body&>;
  R result = [&]() -> R {
    AppState& state = app.state();
    auto lock = detail::lock_vault(state);
    if (!state.vault) return std::unexpected(detail::not_initialized());
    auto body = list_data(*state.vault, id);
    if (!body) return std::unexpected(std::move(body.error()));
    R r = step(*body);
    if (!r) return r;
    if (auto stored = state.vault->update_item(id, *body); !stored)
      return std::unexpected(from_vault(stored.error()));
    return r;
  }();  // the lock is released here
  if (result) notify(app, kItemsChanged);
  return result;
}

// Runs `step(const Body&) -> CmdResult<T>` on the note's body under the vault
// lock. Nothing is written and nothing announced.
template <class Step>
auto read_list(AppState& state, std::string_view id, Step&& step)
    -> std::invoke_result_t<Step&, const Body&> {
  using R = std::invoke_result_t<Step&, const Body&>;
  auto lock = detail::lock_vault(state);
  if (!state.vault) return std::unexpected(detail::not_initialized());
  auto body = list_data(*state.vault, id);
  if (!body) return std::unexpected(std::move(body.error()));
  return R(step(std::as_const(*body)));
}

// Puts a secret on the clipboard, cleared after `clipboard_clear_secs`
// unless replaced meanwhile. Call only without the vault lock. The secret is
// wiped on every path; a clipboard failure is `clipboard`.
CmdResult<void> copy(App& app, Secret secret);

// ---- Conversion ---------------------------------------------------------------

// The note's free text as candidate accounts. The text is copied out under
// the vault lock and parsed after the lock is released, so that a very large
// paste does not hold up sync and auto-lock. `parse` is the text parser
// (replaceable so that tests can watch the lock).
CmdResult<password_list::ParsedList> convert_preview(
    AppState& state, std::string_view id,
    const std::function<password_list::ParsedList(std::string_view)>& parse = password_list::parse_text);

// Prepares reviewed rows for the import, before the vault is touched: rows
// with a blank title, a blank username and no password are dropped; a blank
// title becomes the URL's host, else the username, else "未命名".
std::vector<password_list::ConvertPair> prepare_rows(std::vector<password_list::ConvertPair> rows);

// ---- Links --------------------------------------------------------------------

// Opens a web or mail link: after trimming, it must start with "http://",
// "https://" or "mailto:" (ASCII case ignored) and something more, and hold
// no white space or control character; else `bad_request`
// "只能打开网页和邮件链接". An opener that cannot start is `open`.
CmdResult<void> note_open_link(Opener& opener, std::string_view url);

// An account's URL field: a text without "://" that is not a mailto link is
// taken as a web address ("http://" is put in front); then note_open_link.
CmdResult<void> note_open_entry_url(Opener& opener, std::string_view url);

// Adds the password-list, conversion and link commands.
void add_note_commands(CommandTable& table);

}  // namespace notes
}  // namespace zq::app
