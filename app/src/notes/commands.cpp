// The front end's commands on password-list notes: entries and their
// passwords, password history, text conversion, and opening links.
//
// Each list command makes exactly one call of edit_list or read_list; a
// password to set is resolved (generated) before it, and a clipboard copy
// happens after it, so the vault lock is held only around the note itself.

#include <zq/app/notes.hpp>

#include <zq/app/dispatcher.hpp>
#include <zq/core/time.hpp>

#include "text.hpp"

namespace zq::app::notes {

namespace pl = password_list;

namespace {

CmdError empty_title() { return CmdError::make(code::bad_request, "名称不能为空"); }

// Turns a result that carries no value into a command's outcome: the error is passed on as it is,
// and success becomes a null reply. The commands that only change or copy something end here.
Outcome null_reply(const CmdResult<void>& r) {
  if (!r) return std::unexpected(r.error());
  return Reply(nullptr);
}

// ---- Entries ----------------------------------------------------------------

Outcome entry_save(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  pl::EntryInput entry = ctx.args.get<pl::EntryInput>("entry");
  // Checked before a password is generated or the note is opened, so a blank title changes
  // nothing.
  if (text::blank(entry.title)) return std::unexpected(empty_title());
  // Stays empty when the caller sends no "password". The edit below then skips set_password, so
  // saving a new title or URL does not count as a password change.
  std::optional<Secret> password;
  if (const auto* given = ctx.args.opt<NewPassword>("password")) {
    auto resolved = resolve(*given);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    password = std::move(*resolved);
  }
  // Entry and password go in through one edit, so both changes belong to the same call. The edit
  // hands back the entry's id, which becomes the reply.
  auto saved = edit_list(ctx.app, id, [&](Body& body) -> CmdResult<std::string> {
    // Read once, so the entry and its password carry the same time.
    const std::int64_t now = core::now_ms();
    auto entry_id = pl::save_entry(body, entry, now);
    if (!entry_id) return std::unexpected(missing_entry());
    // Must follow save_entry: set_password needs the id that call returns, since the input's own
    // id may be absent or null. The password is only borrowed as a view here; the Secret outside
    // the lambda keeps owning it.
    if (password) pl::set_password(body, *entry_id, password->view(), now);
    return std::move(*entry_id);
  });
  // Done before the result is looked at, so the password is dropped on failure as well as on
  // success.
  password.reset();  // wiped
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Reply(Json(std::move(*saved)));
}

// Sets the password of an existing entry without touching its other fields. Unlike entry_save,
// "password" is required here, and an entry id that is not in the list is an error instead of a
// way to add one.
Outcome entry_set_password(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  auto password = resolve(ctx.args.get<NewPassword>("password"));
  if (!password) return std::unexpected(std::move(password.error()));
  return null_reply(edit_list(ctx.app, id, [&](Body& body) -> CmdResult<void> {
    if (!pl::set_password(body, entry_id, password->view(), core::now_ms()))
      return std::unexpected(missing_entry());
    return {};
  }));
}

Outcome entry_delete(Ctx& ctx) {
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  return null_reply(edit_list(ctx.app, ctx.args.get<std::string>("id"), [&](Body& body) -> CmdResult<void> {
    // A false result means nothing was deleted, so a second delete of the same entry answers with
    // missing_entry and not with success.
    if (!pl::delete_entry(body, entry_id)) return std::unexpected(missing_entry());
    return {};
  }));
}

// Moves one entry to position "to". The position is handed to move_entry as given; a false result
// from there is reported as a missing entry.
Outcome entry_move(Ctx& ctx) {
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  const auto to = ctx.args.get<std::uint64_t>("to");
  return null_reply(edit_list(ctx.app, ctx.args.get<std::string>("id"), [&](Body& body) -> CmdResult<void> {
    if (!pl::move_entry(body, entry_id, static_cast<std::size_t>(to))) return std::unexpected(missing_entry());
    return {};
  }));
}

Outcome entry_copy(Ctx& ctx) {
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  // Whether the entry exists is not asked: no password is no password.
  auto password = read_list(ctx.app.state(), ctx.args.get<std::string>("id"),
                            [&](const Body& body) -> CmdResult<Secret> {
                              auto p = pl::password(body, entry_id);
                              if (!p) return std::unexpected(no_password());
                              return std::move(*p);
                            });
  if (!password) return std::unexpected(std::move(password.error()));
  return null_reply(copy(ctx.app, std::move(*password)));
}

// Replies with the password itself, where entry_copy sends it to the clipboard and replies null.
Outcome entry_reveal(Ctx& ctx) {
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  auto password = read_list(ctx.app.state(), ctx.args.get<std::string>("id"),
                            [&](const Body& body) -> CmdResult<Secret> {
                              // Asked first so the caller can tell the two failures apart: an
                              // entry that is gone gives missing_entry, while one that exists
                              // without a password gives no_password.
                              if (!pl::has_entry(body, entry_id)) return std::unexpected(missing_entry());
                              auto p = pl::password(body, entry_id);
                              if (!p) return std::unexpected(no_password());
                              return std::move(*p);
                            });
  if (!password) return std::unexpected(std::move(password.error()));
  return Reply(Json(std::string(password->view())));
}

// Replies with the ids from with_password as an array of texts, so the front end can mark those
// entries without receiving a password. When no entry qualifies the reply is an empty array, not
// an error.
Outcome entry_flags(Ctx& ctx) {
  auto ids = read_list(ctx.app.state(), ctx.args.get<std::string>("id"),
                       [](const Body& body) -> CmdResult<std::vector<std::string>> {
                         return pl::with_password(body);
                       });
  if (!ids) return std::unexpected(std::move(ids.error()));
  return Reply(Json(std::move(*ids)));
}

// ---- Password history ---------------------------------------------------------

Outcome history_list(Ctx& ctx) {
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  auto rows = read_list(ctx.app.state(), ctx.args.get<std::string>("id"),
                        [&](const Body& body) -> CmdResult<std::vector<pl::HistoryInfo>> {
                          // Whatever history returns for this id is passed on; unlike
                          // entry_reveal, there is no separate check that the entry exists.
                          return pl::history(body, entry_id);
                        });
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Made an array up front: a default Json is null, and with no rows the loop would leave it so.
  // The front end gets [] for an entry without history.
  Json out = Json::array();
  for (const auto& row : *rows) out.push_back(pl::to_json(row));
  return Reply(std::move(out));
}

// The old password at "index" of "entryId", read under the vault lock.
CmdResult<Secret> history_value(Ctx& ctx) {
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  const auto index = ctx.args.get<std::uint64_t>("index");
  return read_list(ctx.app.state(), ctx.args.get<std::string>("id"), [&](const Body& body) -> CmdResult<Secret> {
    auto value = pl::history_password(body, entry_id, static_cast<std::size_t>(index));
    // No value at this index becomes missing_record, so history_reveal and history_copy fail the
    // same way, before any reply or clipboard work.
    if (!value) return std::unexpected(missing_record());
    return std::move(*value);
  });
}

Outcome history_reveal(Ctx& ctx) {
  auto value = history_value(ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  return Reply(Json(std::string(value->view())));
}

Outcome history_copy(Ctx& ctx) {
  auto value = history_value(ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  return null_reply(copy(ctx.app, std::move(*value)));
}

// Does not go through history_value, which only reads. Here the index is looked up inside the
// edit, so finding the old password and putting it back happen in one call on the same state of
// the list.
Outcome history_restore(Ctx& ctx) {
  const auto& entry_id = ctx.args.get<std::string>("entryId");
  const auto index = ctx.args.get<std::uint64_t>("index");
  return null_reply(edit_list(ctx.app, ctx.args.get<std::string>("id"), [&](Body& body) -> CmdResult<void> {
    if (!pl::restore_history(body, entry_id, static_cast<std::size_t>(index), core::now_ms()))
      return std::unexpected(missing_record());
    return {};
  }));
}

// ---- Conversion ---------------------------------------------------------------

Outcome convert_preview_cmd(Ctx& ctx) {
  // Only reads: the parsed rows go back to the caller and the note stays as it was. A later
  // convert call sends the rows to import, which need not equal this preview.
  auto list = convert_preview(ctx.app.state(), ctx.args.get<std::string>("id"));
  if (!list) return std::unexpected(std::move(list.error()));
  return Reply(pl::to_json(*list));
}

Outcome convert(Ctx& ctx) {
  // Rows are tidied before the note is opened. Those with blank title, blank username and empty
  // password are dropped; a blank title elsewhere is filled from the URL's host, else the
  // username, else a fixed text. A row with only the username "bob" is thus imported under the
  // title "bob".
  std::vector<pl::ConvertPair> pairs = prepare_rows(ctx.args.get<std::vector<pl::ConvertPair>>("rows"));
  auto count = edit_list(ctx.app, ctx.args.get<std::string>("id"), [&](Body& body) -> CmdResult<std::size_t> {
    return pl::import(body, pairs, core::now_ms());
  });
  if (!count) return std::unexpected(std::move(count.error()));
  // The number import reports, not the number of rows sent: of three rows with one wholly blank,
  // import sees two at most.
  return Reply(Json(*count));
}

// Describes a password argument read by new_password_from_json. It is required as returned;
// note_entry_save relaxes it with opt().
ArgSpec new_password(std::string key) { return arg::record<NewPassword>(std::move(key), new_password_from_json); }

}  // namespace

// Binds command names to the handlers above. The keys and types given here must match what each
// handler asks of ctx.args: entry_move, for example, reads "to" as a std::uint64_t, so it is
// declared with arg::u64.
void add_note_commands(CommandTable& table) {
  // Functions rather than values, so each command's list gets its own fresh ArgSpec.
  const auto id = [] { return arg::text("id"); };
  const auto entry_id = [] { return arg::text("entryId"); };

  // Optional here because entry_save reads "password" with opt; the next command reads it with get
  // and so leaves it required.
  table.add_blocking("note_entry_save",
                     {id(), arg::record<pl::EntryInput>("entry", entry_input_from_json), new_password("password").opt()},
                     entry_save);
  table.add_blocking("note_entry_set_password", {id(), entry_id(), new_password("password")},
                     entry_set_password);
  table.add_blocking("note_entry_delete", {id(), entry_id()}, entry_delete);
  table.add_blocking("note_entry_move", {id(), entry_id(), arg::u64("to")}, entry_move);
  table.add_blocking("note_entry_copy", {id(), entry_id()}, entry_copy);
  table.add_blocking("note_entry_reveal", {id(), entry_id()}, entry_reveal);
  table.add_blocking("note_entry_flags", {id()}, entry_flags);

  table.add_blocking("note_history_list", {id(), entry_id()}, history_list);
  table.add_blocking("note_history_reveal", {id(), entry_id(), arg::u64("index")}, history_reveal);
  table.add_blocking("note_history_copy", {id(), entry_id(), arg::u64("index")}, history_copy);
  table.add_blocking("note_history_restore", {id(), entry_id(), arg::u64("index")}, history_restore);

  table.add_blocking("note_convert_preview", {id()}, convert_preview_cmd);
  table.add_blocking("note_convert",
                     {id(), arg::record<std::vector<pl::ConvertPair>>("rows", convert_rows_from_json)},
                     convert);

  // The link commands take only a URL and the app's Opener. They touch neither a note nor the
  // vault, so there is no "id".
  table.add_sync("note_open_link", {arg::text("url")}, [](Ctx& ctx) -> Outcome {
    return null_reply(note_open_link(ctx.app.require<Opener>(), ctx.args.get<std::string>("url")));
  });
  table.add_sync("note_open_entry_url", {arg::text("url")}, [](Ctx& ctx) -> Outcome {
    return null_reply(note_open_entry_url(ctx.app.require<Opener>(), ctx.args.get<std::string>("url")));
  });
}

}  // namespace zq::app::notes
