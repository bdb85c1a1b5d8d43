/*
 * Reads and edits a password list held as one JSON body: an array of entries, plus two objects
 * that map an entry id to its password and to its earlier passwords. Readers use the tolerant
 * accessors and treat missing or mistyped parts as empty. Editors use entries_mut and sub_obj,
 * which repair such parts first, even if the edit then finds no entry. set_password is where
 * replaced passwords enter the history, and restore_history goes through it too.
 */
#include <zq/core/password_list.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <zq/core/text_case.hpp>
#include <zq/core/uuid.hpp>

#include "body_access.hpp"
#include "text.hpp"

namespace zq::password_list {

using detail::entries;
using detail::entries_mut;
using detail::entry_id;
using detail::kEntries;
using detail::kHistory;
using detail::kPasswords;
using detail::sub_obj;
using detail::sub_view;
using detail::text_member;

namespace detail {

std::string_view entry_id(const Json& entry) noexcept { return text_member(entry, "id"); }

// The view points into the JSON string itself, so it must not be used after that value is changed
// or removed.
std::string_view text_member(const Json& object, std::string_view key) noexcept {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

const Json* entries(const Json& body) noexcept {
  if (!body.is_object()) return nullptr;
  auto it = body.find(kEntries);
  return it != body.end() && it->is_array() ? &*it : nullptr;
}

const Json* sub_view(const Json& body, std::string_view key) noexcept {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it != body.end() && it->is_object() ? &*it : nullptr;
}

Json& entries_mut(Json& body) {
  if (!body.is_object()) body = Json::object();
  // Indexing a missing key inserts null, which the type test below then turns into an array.
  // Content of another type is discarded.
  Json& list = body[kEntries];
  if (!list.is_array()) list = Json::array();
  return list;
}

Json& sub_obj(Json& body, const std::string& key) {
  if (!body.is_object()) body = Json::object();
  Json& obj = body[key];
  if (!obj.is_object()) obj = Json::object();
  return obj;
}

}  // namespace detail

namespace {

// Index of the first entry with the id, or npos.
std::size_t find_entry(const Json& list, std::string_view id) {
  // An entry without a text id reads as the empty id, so a search for "" finds the first such
  // entry.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (entry_id(list[i]) == id) return i;
  }
  return std::string::npos;
}

// The history list of an entry, or nullptr when missing or not an array.
const Json* history_list(const Json& body, std::string_view id) {
  const Json* all = sub_view(body, kHistory);
  if (all == nullptr) return nullptr;
  auto it = all->find(id);
  return it != all->end() && it->is_array() ? &*it : nullptr;
}

// A stored time read as signed 64-bit milliseconds; 0 when it is not one.
std::int64_t read_ms(const Json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("changed_at");
  if (it == record.end()) return 0;
  // This test must come before is_number_integer, which is also true for unsigned numbers: a value
  // above the signed maximum would otherwise be converted instead of giving 0.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    // Whole floats count as times: 1500.0 reads as 1500, while 1500.5 gives 0. The range check has
    // to precede the cast, which is undefined for values that do not fit.
    const double d = it->get<double>();
    // 2^63 is exactly representable; anything at or above it is out of range.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return 0;
    }
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

constexpr std::size_t kHistoryLimit = 5;

}  // namespace

// A missing or null id means a new entry. The four texts may be missing, but null or any other
// type in one of them rejects the whole input. Unknown members are ignored.
std::optional<EntryInput> entry_input_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  EntryInput input;
  if (auto it = value.find("id"); it != value.end()) {
    if (it->is_string()) {
      input.id = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"title", &input.title}, {"username", &input.username},
      {"url", &input.url},     {"notes", &input.notes}};
  for (const auto& [key, field] : texts) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return input;
}

nlohmann::ordered_json to_json(const HistoryInfo& info) {
  nlohmann::ordered_json j;
  j["index"] = info.index;
  j["changed_at"] = info.changed_at;
  return j;
}

nlohmann::ordered_json to_json(const AccountSummary& account) {
  nlohmann::ordered_json j;
  j["id"] = account.id;
  j["title"] = account.title;
  j["username"] = account.username;
  j["host"] = account.host;
  return j;
}

bool is_password_list(const Json& body) {
  return text_member(body, detail::kFormat) == detail::kListFormat;
}

bool has_entry(const Json& body, std::string_view entry_id_) {
  const Json* list = entries(body);
  return list != nullptr && find_entry(*list, entry_id_) != std::string::npos;
}

// Returns the id of the entry written, or nothing when the given id is not in the list. Passwords
// are not touched here; set_password stores them.
std::optional<std::string> save_entry(Json& body, const EntryInput& input, std::int64_t now) {
  const std::string title(detail::trim(input.title));
  const std::string username(detail::trim(input.username));
  const std::string url(detail::trim(input.url));
  const std::string notes(detail::trim_end(input.notes));

  // An empty id is treated as no id; searching for it could hit an entry that lacks one.
  if (input.id && !input.id->empty()) {
    Json& list = entries_mut(body);
    const std::size_t i = find_entry(list, *input.id);
    if (i == std::string::npos || !list[i].is_object()) return std::nullopt;
    Json& entry = list[i];
    // Only these members are overwritten, so others, such as password_changed_at, survive an
    // update.
    entry["title"] = title;
    entry["username"] = username;
    entry["url"] = url;
    entry["notes"] = notes;
    entry["updated_at"] = now;
    return *input.id;
  }

  std::string id = zq::core::uuid_v7();
  Json entry = Json::object();
  entry["id"] = id;
  entry["title"] = title;
  entry["username"] = username;
  entry["url"] = url;
  entry["notes"] = notes;
  entry["updated_at"] = now;
  // New entries go at the end. import relies on this when it takes the last entry as the one just
  // saved.
  entries_mut(body).push_back(std::move(entry));
  return id;
}

// Stores the password, or removes it when the new one is empty, and moves a differing old one into
// the history. Returns false when no entry has the id.
bool set_password(Json& body, std::string_view entry_id_, std::string_view password,
                  std::int64_t now) {
  Json& list = entries_mut(body);
  const std::size_t i = find_entry(list, entry_id_);
  if (i == std::string::npos || !list[i].is_object()) return false;
  // Both times are updated even when the new password equals the stored one.
  list[i]["updated_at"] = now;
  list[i]["password_changed_at"] = now;

  const std::string key(entry_id_);
  Json& passwords = sub_obj(body, kPasswords);
  if (auto it = passwords.find(key); it != passwords.end() && it->is_string()) {
    // The old value is copied because its place in "passwords" is overwritten or erased below.
    SecretText old = SecretText::from_string(it->get_ref<const std::string&>());
    // Saving the same password again, or setting a first one, adds no history record.
    if (!old.empty() && old.view() != password) {
      Json& all = sub_obj(body, kHistory);
      Json& records = all[key];
      if (!records.is_array()) records = Json::array();
      Json record = Json::object();
      record["value"] = std::string(old.view());
      // This is the time the old password was replaced, not the time it was set.
      record["changed_at"] = now;
      // Newest first: index 0 is the password replaced last. With five records already there, the
      // insert makes six and the loop drops index 5, the oldest.
      records.insert(records.begin(), std::move(record));
      while (records.size() > kHistoryLimit) records.erase(records.size() - 1);
    }
  }
  // Adding "password_history" to the body leaves the reference to "passwords" valid.
  if (password.empty()) {
    passwords.erase(key);
  } else {
    passwords[key] = std::string(password);
  }
  return true;
}

bool delete_entry(Json& body, std::string_view entry_id_) {
  Json& list = entries_mut(body);
  const std::size_t before = list.size();
  Json kept = Json::array();
  for (auto& entry : list) {
    if (entry_id(entry) != entry_id_) kept.push_back(std::move(entry));
  }
  if (kept.size() == before) return false;
  list = std::move(kept);
  const std::string key(entry_id_);
  // The password and history are keyed by id outside the entry, so they must be removed
  // separately; otherwise with_password would go on listing the id.
  sub_obj(body, kPasswords).erase(key);
  sub_obj(body, kHistory).erase(key);
  return true;
}

// The target position counts after the entry has been taken out. Moving A in [A, B, C] to 1 leaves
// [B, C] and then gives [B, A, C]; a target of 9 is cut to 2 and gives [B, C, A].
bool move_entry(Json& body, std::string_view entry_id_, std::size_t to) {
  Json& list = entries_mut(body);
  const std::size_t i = find_entry(list, entry_id_);
  if (i == std::string::npos) return false;
  auto& items = list.get_ref<Json::array_t&>();
  Json entry = std::move(items[i]);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
  const std::size_t at = std::min(to, items.size());
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  return true;
}

// A stored empty text counts as no password, so a returned value is not empty. with_password
// applies the same rule.
std::optional<SecretText> password(const Json& body, std::string_view entry_id_) {
  const Json* passwords = sub_view(body, kPasswords);
  if (passwords == nullptr) return std::nullopt;
  auto it = passwords->find(entry_id_);
  if (it == passwords->end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return SecretText::from_string(text);
}

// Looks at the stored passwords alone and does not check that an entry with the id exists.
std::vector<std::string> with_password(const Json& body) {
  std::vector<std::string> ids;
  const Json* passwords = sub_view(body, kPasswords);
  if (passwords == nullptr) return ids;
  // The object is a map sorted by key in byte order already.
  for (auto it = passwords->begin(); it != passwords->end(); ++it) {
    if (it->is_string() && !it->get_ref<const std::string&>().empty()) ids.push_back(it.key());
  }
  return ids;
}

// Malformed records are listed too, with time 0. Skipping them would shift the indices that
// history_password and restore_history take.
std::vector<HistoryInfo> history(const Json& body, std::string_view entry_id_) {
  std::vector<HistoryInfo> rows;
  const Json* records = history_list(body, entry_id_);
  if (records == nullptr) return rows;
  rows.reserve(records->size());
  for (std::size_t i = 0; i < records->size(); ++i) {
    rows.push_back(HistoryInfo{i, read_ms((*records)[i])});
  }
  return rows;
}

// Unlike password(), this returns an empty stored value as an empty secret.
std::optional<SecretText> history_password(const Json& body, std::string_view entry_id_,
                                           std::size_t index) {
  const Json* records = history_list(body, entry_id_);
  if (records == nullptr || index >= records->size()) return std::nullopt;
  const Json& record = (*records)[index];
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("value");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return SecretText::from_string(it->get_ref<const std::string&>());
}

// Makes an earlier password current again; the one it replaces enters the history through
// set_password.
bool restore_history(Json& body, std::string_view entry_id_, std::size_t index,
                     std::int64_t now) {
  // The value is copied out first, since erasing the record destroys the stored text.
  std::optional<SecretText> value = history_password(body, entry_id_, index);
  if (!value) return false;
  Json& records = sub_obj(body, kHistory)[std::string(entry_id_)];
  // Erasing before set_password frees a slot. With five records, restoring index 2 leaves four,
  // and the replaced password makes five again, so the oldest is not pushed out.
  records.erase(index);
  return set_password(body, entry_id_, value->view(), now);
}

// Gives nothing unless the body carries the password-list format marker. Entries without an id are
// skipped, and the summaries hold no passwords.
std::vector<AccountSummary> accounts(const Json& body) {
  std::vector<AccountSummary> out;
  if (!is_password_list(body)) return out;
  const Json* list = entries(body);
  if (list == nullptr) return out;
  for (const Json& entry : *list) {
    const std::string_view id = entry_id(entry);
    if (id.empty()) continue;
    out.push_back(AccountSummary{std::string(id), std::string(text_member(entry, "title")),
                                 std::string(text_member(entry, "username")),
                                 host_of(text_member(entry, "url"))});
  }
  return out;
}

// Builds the count followed by up to three labels: four accounts titled A, B, C and D give "4 个账号
// · A、B、C等".
std::string subtitle(std::span<const AccountSummary> list) {
  const std::size_t n = list.size();
  if (n == 0) return {};
  std::vector<std::string_view> labels;
  for (const AccountSummary& a : list) {
    if (labels.size() == 3) break;
    // The label is the title, else the host, else the user name. An account with none of them
    // takes up no slot but still counts in n.
    if (!a.title.empty()) {
      labels.push_back(a.title);
    } else if (!a.host.empty()) {
      labels.push_back(a.host);
    } else if (!a.username.empty()) {
      labels.push_back(a.username);
    }
  }
  std::string text = std::to_string(n);
  if (labels.empty()) return text + " 个账号";
  text += " 个账号 · ";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) text += "、";
    text += labels[i];
  }
  // This depends on the number of accounts, not of labels, so four accounts with a single label
  // between them get the suffix too.
  if (n >= 4) text += "等";
  return text;
}

std::string host_of(std::string_view url) {
  std::string_view rest = detail::trim(url);
  if (auto p = rest.find("://"); p != std::string_view::npos) {
    rest.remove_prefix(p + 3);
  } else if (rest.starts_with("mailto:")) {
    rest.remove_prefix(7);
  }
  // The path must go before the search for "@", or "example.com/@bob" would give "bob". Without a
  // delimiter, npos keeps the whole text.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  // A bracketed IPv6 address contains colons, so it ends at "]" and not at the first ":".
  // "[::1]:80" gives "::1".
  if (rest.starts_with('[')) {
    rest.remove_prefix(1);
    host = rest.substr(0, rest.find(']'));
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  // Free text such as "my bank" is no host and gives the empty text, so callers can fall back to
  // another label.
  if (host.empty() || detail::has_white_space(host)) return {};
  return zq::core::to_lower(host);
}

}  // namespace zq::password_list
