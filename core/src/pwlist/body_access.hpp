// Tolerant readers and repairing accessors of password-list bodies, shared by
// the entry operations and the merge.
#pragma once

#include <string>
#include <string_view>

#include <zq/core/password_list.hpp>

namespace zq::password_list::detail {

// The entry's "id" when it is a text, otherwise the empty text.
std::string_view entry_id(const Json& entry) noexcept;

// The member `key` of an object when it is a text, otherwise the empty text.
std::string_view text_member(const Json& object, std::string_view key) noexcept;

// The body's "entries" array, or nullptr when missing or not an array.
const Json* entries(const Json& body) noexcept;

// The body's member `key` when it is an object, or nullptr.
const Json* sub_view(const Json& body, std::string_view key) noexcept;

// Repairing accessors: a body that is not an object becomes an empty object;
// a missing or mistyped member is replaced by an empty array / object.
Json& entries_mut(Json& body);
Json& sub_obj(Json& body, const std::string& key);

inline constexpr const char* kFormat = "format";
inline constexpr const char* kListFormat = "password_list";
inline constexpr const char* kEntries = "entries";
inline constexpr const char* kPasswords = "passwords";
inline constexpr const char* kHistory = "password_history";

}  // namespace zq::password_list::detail
