#include <zq/core/password_list.hpp>

#include "body_access.hpp"

namespace zq::password_list {

std::size_t import(Json& body, std::span<ConvertPair> pairs, std::int64_t now) {
  std::size_t count = 0;
  for (ConvertPair& pair : pairs) {
    EntryInput input = pair.input;
    input.id.reset();  // every row becomes a new entry
    const std::optional<std::string> id = save_entry(body, input, now);
    if (id && !pair.password.empty()) {
      // The new entry is the last one. Setting its password there directly
      // keeps a conversion of many rows linear; set_password would search the
      // list from the start for every row. A fresh id has no password yet,
      // so the direct form gives the same body; should one exist after all,
      // the general operation handles its history.
      Json& passwords = detail::sub_obj(body, detail::kPasswords);
      if (passwords.contains(*id)) {
        set_password(body, *id, pair.password.view(), now);
      } else {
        Json& entry = detail::entries_mut(body).back();
        entry["password_changed_at"] = now;
        passwords[*id] = std::string(pair.password.view());
      }
    }
    pair.password.clear();
    ++count;
  }
  if (!body.is_object()) body = Json::object();
  body.erase("body");
  body[detail::kFormat] = detail::kListFormat;
  return count;
}

}  // namespace zq::password_list
