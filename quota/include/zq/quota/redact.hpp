#pragma once
// Redaction of every text a probe takes from a provider's reply before it
// reaches an error, a trace or a log: token-like words, e-mail addresses and
// the values of personal or secret JSON members become "<redacted>".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zq::quota::redact {

inline constexpr std::string_view kRedacted = "<redacted>";
// Longest excerpt of a reply, in bytes, before "…" is appended.
inline constexpr std::size_t kSnippetBytes = 200;

// Words (split at Unicode white space and "'(),:;<>[]{}) of at least 32 bytes
// of [A-Za-z0-9+\-./=_], and words holding both "@" and ".", are replaced.
std::string redact_text(std::string_view text);

// True for "id" and for names containing token, secret, key, password, email,
// phone, mobile, account, user_id, userid, uid, nickname, username,
// display_name, full_name, avatar, global_id, org, session or device (ASCII
// letters folded).
bool sensitive_key(std::string_view name);

// Strings through `redact_text`; numbers and strings under sensitive member
// names become "<redacted>", other values under them are redacted recursively.
nlohmann::json redact_json(const nlohmann::json& value);

// A short, safe excerpt: the redacted JSON (compact, members sorted) when the
// text is JSON, else the redacted text; trimmed; cut to at most 200 bytes on a
// character boundary and then followed by "…".
std::string snippet(std::string_view text);

// The cut alone: at most `max_bytes` bytes on a character boundary, then "…".
std::string cut(std::string_view text, std::size_t max_bytes = kSnippetBytes);

}  // namespace zq::quota::redact
