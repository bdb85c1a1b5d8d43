// The password-list frame: argument readers, errors, reading the note,
// password resolution and clipboard copies.

#include <zq/app/notes.hpp>

#include <zq/app/clipboard_guard.hpp>
#include <zq/app/json_read.hpp>

namespace zq::app::notes {

namespace jr = json_read;
namespace pl = password_list;

// ---- Errors ---------------------------------------------------------------

CmdError not_a_list() { return CmdError::make(code::bad_request, "这条笔记不是密码清单"); }
// The three errors from here on use not_found, unlike not_a_list: the request was well formed, but
// what it names is not in the list.
CmdError missing_entry() { return CmdError::make(code::not_found, "账号不存在，可能已在其他设备上删除"); }
CmdError no_password() { return CmdError::make(code::not_found, "这个账号还没有密码"); }
CmdError missing_record() { return CmdError::make(code::not_found, "这个旧密码已经不在了"); }

// ---- Argument readers -------------------------------------------------------

namespace {

// The text member `key` of `object` into `out`: absent leaves `out` as it
// is; anything but a text is an error.
std::expected<void, std::string> read_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  // Null counts as a wrong type too, so a caller leaves a field out instead of sending null.
  if (!it->is_string()) return std::unexpected(jr::invalid_type(*it, "a string"));
  out = it->get<std::string>();
  return {};
}

// The fields an entry and a conversion row share.
std::expected<pl::EntryInput, std::string> read_entry(const Json& value, std::string_view what) {
  // Needed before the lookups: find on a Json that is not an object just reports no match, so a
  // number or a list would pass as an entry with empty fields. `what` names the expected type in
  // the error.
  if (!value.is_object()) return std::unexpected(jr::invalid_type(value, what));
  pl::EntryInput input;
  if (auto it = value.find("id"); it != value.end()) {
    // Unlike the four texts below, the id may be null.
    auto id = jr::text_or_null(*it);
    if (!id) return std::unexpected(std::move(id.error()));
    input.id = std::move(*id);
  }
  // Pairs each key with the field it fills; the first one of a wrong type ends the read.
  for (auto [key, field] : {std::pair{"title", &input.title}, std::pair{"username", &input.username},
                            std::pair{"url", &input.url}, std::pair{"notes", &input.notes}}) {
    if (auto r = read_text(value, key, *field); !r) return std::unexpected(std::move(r.error()));
  }
  return input;
}

}  // namespace

std::expected<pl::EntryInput, std::string> entry_input_from_json(const Json& value) {
  return read_entry(value, "struct EntryInput");
}

std::expected<std::vector<pl::ConvertPair>, std::string> convert_rows_from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(jr::invalid_type(value, "a sequence"));
  std::vector<pl::ConvertPair> rows;
  rows.reserve(value.size());
  // One bad row fails the whole call, so a conversion never starts with part of its rows.
  for (const Json& row : value) {
    auto input = read_entry(row, "struct ConvertRow");
    if (!input) return std::unexpected(std::move(input.error()));
    pl::ConvertPair pair{std::move(*input), {}};
    // The lookup is sound because read_entry has already refused a row that is not an object.
    // Without the member the password stays empty, which prepare_rows takes into account when it
    // drops blank rows.
    if (auto it = row.find("password"); it != row.end()) {
      if (!it->is_string()) return std::unexpected(jr::invalid_type(*it, "a string"));
      pair.password = Secret::from_string(it->get_ref<const std::string&>());
    }
    rows.push_back(std::move(pair));
  }
  return rows;
}

// "kind" decides which other members are read: "manual" requires "value", while "generate" looks
// only at "length" and "symbols".
std::expected<NewPassword, std::string> new_password_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(jr::invalid_type(value, "internally tagged enum NewPassword"));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(jr::missing_field("kind"));
  if (!kind->is_string()) return std::unexpected(jr::invalid_type(*kind, "a string"));
  const auto& name = kind->get_ref<const std::string&>();
  NewPassword p;
  if (name == "manual") {
    p.kind = NewPassword::Kind::manual;
    auto v = value.find("value");
    if (v == value.end()) return std::unexpected(jr::missing_field("value"));
    if (!v->is_string()) return std::unexpected(jr::invalid_type(*v, "a string"));
    p.value = Secret::from_string(v->get_ref<const std::string&>());
    return p;
  }
  if (name == "generate") {
    p.kind = NewPassword::Kind::generate;
    // Null means the same as absent: the option stays unset and resolve picks the default.
    // {"kind": "generate", "length": null} therefore asks for length 20 with symbols.
    if (auto it = value.find("length"); it != value.end() && !it->is_null()) {
      auto n = jr::u64(*it);
      if (!n) return std::unexpected(std::move(n.error()));
      p.length = *n;
    }
    if (auto it = value.find("symbols"); it != value.end() && !it->is_null()) {
      auto b = jr::boolean(*it);
      if (!b) return std::unexpected(std::move(b.error()));
      p.symbols = *b;
    }
    return p;
  }
  return std::unexpected(jr::unknown_variant(name, "one of `manual`, `generate`"));
}

// Takes the password by value so a manual one can be moved out without another copy. It is
// returned as given, even when empty; only the generate path can fail.
CmdResult<Secret> resolve(NewPassword password) {
  if (password.kind == NewPassword::Kind::manual) return std::move(password.value);
  // The generator bounds the length itself; std::size_t is 64 bits here.
  auto generated = pl::generate(static_cast<std::size_t>(password.length.value_or(20)),
                                password.symbols.value_or(true));
  if (!generated) return std::unexpected(from_crypto(generated.error()));
  return std::move(*generated);
}

// ---- The frame --------------------------------------------------------------

CmdResult<Body> list_data(vault::Vault& vault, std::string_view id) {
  // A vault error is translated and returned before the type is looked at, so not_a_list is only
  // said of an item that was actually read.
  auto item = vault.get_item(id);
  if (!item) return std::unexpected(from_vault(item.error()));
  // The type is tested first, so is_password_list only sees the data of a note.
  if (item->type != vault::ItemType::Note || !pl::is_password_list(item->data))
    return std::unexpected(not_a_list());
  return std::move(item->data);
}

CmdResult<void> copy(App& app, Secret secret) {
  // copy_secret takes a std::string, which it wipes on every path.
  std::string text(secret.view());
  // Cleared before the clipboard call, so `text`, which copy_secret wipes, is the only copy this
  // function still holds.
  secret.clear();
  return copy_secret(app, text);
}

}  // namespace zq::app::notes
