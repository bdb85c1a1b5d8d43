// Password-list note bodies: a note whose JSON body carries a list of
// accounts, each with its own password and a short password history.
//
// Shape of a list body (other keys of the note are carried along untouched):
//   "format":           "password_list"
//   "entries":          [ {"id", "title", "username", "url", "notes",
//                          "updated_at", "password_changed_at"?}, ... ]
//   "passwords":        { entry id: current password (never empty) }
//   "password_history": { entry id: [ {"value", "changed_at"}, ... ] }
//                        newest first, at most 5 records
//
// Every function here is pure: no input or output, no lock, no error. Bodies
// are read tolerantly (wrong shapes read as empty) and the changing
// operations repair what they touch; an operation that has nothing to act on
// answers false or nullopt and may still leave such repairs behind, so
// callers discard the body in that case. "now" is milliseconds since the
// Unix epoch, taken once per request by the caller.
//
// Entry ids are compared byte for byte. Where several entries share an id,
// the first in array order is the one found (delete_entry removes all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/core/crypto/error.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::password_list {

using Json = nlohmann::json;

// A password taken out of a body: a buffer wiped when released.
using SecretText = zq::core::SecretBytes;

// The entry fields the front end sends to save an entry. A missing id, or
// the empty text as id, means a new entry.
struct EntryInput {
  std::optional<std::string> id;
  std::string title;
  std::string username;
  std::string url;
  std::string notes;
};

// Reads an EntryInput from a JSON object: "id" text or null, the four texts
// optional. Unknown keys are ignored; a value of the wrong JSON type (or a
// value that is not an object) gives nullopt. Duplicate keys cannot be seen
// in a parsed value; the command dispatcher refuses them while parsing.
std::optional<EntryInput> entry_input_from_json(const Json& value);

// One row of a history listing; the password itself is never part of it.
struct HistoryInfo {
  std::uint64_t index = 0;     // position in the list, 0 = newest
  std::int64_t changed_at = 0;  // ms since the epoch
};

// One account of a list as the item list shows it.
struct AccountSummary {
  std::string id;
  std::string title;
  std::string username;
  std::string host;
};

// JSON forms, members in declared order.
nlohmann::ordered_json to_json(const HistoryInfo& info);
nlohmann::ordered_json to_json(const AccountSummary& account);

// True when "format" is exactly the text "password_list".
bool is_password_list(const Json& body);

// True when "entries" is an array and one of its entries has the id. The
// empty text matches entries without a text id.
bool has_entry(const Json& body, std::string_view entry_id);

// Saves an entry: title, username and url are trimmed of white space at both
// ends, notes at the end only. With a non-empty id, updates the first entry
// with that id (keeping its position and other keys) and answers the id, or
// nullopt when no entry has it. Otherwise appends a new entry with a fresh
// UUID v7 id and answers that id. Never touches passwords.
std::optional<std::string> save_entry(Json& body, const EntryInput& input, std::int64_t now);

// Sets (or, with the empty text, clears) the entry's password and moves its
// "updated_at" and "password_changed_at" to now. A replaced non-empty,
// different password goes to the front of the entry's history, which is cut
// to 5 records. False when no entry has the id.
bool set_password(Json& body, std::string_view entry_id, std::string_view password,
                  std::int64_t now);

// Removes every entry with the id and the id's password and history.
// False when no entry was removed.
bool delete_entry(Json& body, std::string_view entry_id);

// Moves the first entry with the id to position `to` (or to the end when
// `to` is past it). False when no entry has the id.
bool move_entry(Json& body, std::string_view entry_id, std::size_t to);

// The entry's current password, or nullopt when it has none.
std::optional<SecretText> password(const Json& body, std::string_view entry_id);

// The ids under "passwords" that hold a non-empty text, in ascending byte
// order (whether such an entry still exists is not looked at).
std::vector<std::string> with_password(const Json& body);

// The entry's history, newest first, without the passwords.
std::vector<HistoryInfo> history(const Json& body, std::string_view entry_id);

// The password of one history record, or nullopt.
std::optional<SecretText> history_password(const Json& body, std::string_view entry_id,
                                           std::size_t index);

// Makes a history record the current password again: the record is removed
// and set_password runs with its value. False when there is no such record,
// or (after the record was removed) when the entry itself is gone.
bool restore_history(Json& body, std::string_view entry_id, std::size_t index,
                     std::int64_t now);

// Summaries of the accounts of a list body, in list order; entries without a
// non-empty text id are left out. Empty when the body is not a list.
std::vector<AccountSummary> accounts(const Json& body);

// The list's subtitle, e.g. "3 个账号 · A、b.example、carol".
std::string subtitle(std::span<const AccountSummary> accounts);

// The host of a URL-like text, lower-cased, or the empty text.
std::string host_of(std::string_view url);

// A random password of `length` characters, bounded to 8..128, drawn
// uniformly from lower-case letters without l, upper-case letters without I
// and O, digits 2-9 and, when `symbols`, "!@#$%^&*-_=+?". Every class in use
// occurs at least once. CryptoError::Rng when the system random source
// fails; no partial password is ever returned.
std::expected<SecretText, zq::crypto::CryptoError> generate(std::size_t length, bool symbols);

// ---- Turning reviewed rows of pasted text into entries -----------------

// One reviewed row: the entry's fields and its password (empty = none).
struct ConvertPair {
  EntryInput input;
  SecretText password;
};

// Appends every pair as a new entry (an id in its input is ignored), in
// order and all under `now`, setting the password of those that have one as
// written (white space included); wipes each password once used. Then drops
// the note's free text ("body") and sets "format" to "password_list" (a body
// that is not an object becomes one first). Entries already in the list stay
// as they were. Answers the number of entries created.
std::size_t import(Json& body, std::span<ConvertPair> pairs, std::int64_t now);

// ---- Three-way merge of list bodies during synchronisation -------------

// Result of merge_map: the merged map (a JSON object) and whether any key
// met a conflict.
struct MapMerge {
  Json map = Json::object();
  bool conflict = false;
};

// Merges two JSON objects key by key against an optional common ancestor
// (nullptr = no ancestor). Values are taken whole; conflicts go to the
// preferred side (local when prefer_local).
MapMerge merge_map(const Json* base, const Json& local, const Json& remote, bool prefer_local);

// The body's entries keyed by entry id (the empty text for entries without a
// text id); of entries sharing an id, the last one stands for it.
Json entry_map(const Json& body);

// Merges the list parts of three bodies (base may be nullptr) into `out`,
// which holds the general merge's result on entry: entries by id (in the
// preferred side's order, then the other side's new ones), passwords and
// histories by entry id. An entry that one side deleted and the other kept
// comes back with the keeping side's password and history. Other members of
// `out` are left as they are, but their clashes count: answers true when
// anything conflicted.
bool merge_sync(const Json* base, const Json& local, const Json& remote, Json& out,
                bool prefer_local);

}  // namespace zq::password_list
