/*
 * Masks secrets and personal data in provider replies and shortens the result for messages. Text
 * that parses as JSON is walked as a tree, where values are masked by the name of their key and
 * remaining strings word by word; other text gets the word check alone. snippet() joins these
 * steps, redacting first and cutting last. The functions keep no state between calls.
 */
#include <zq/quota/redact.hpp>

#include <array>

#include <zq/core/json_read.hpp>
#include <zq/core/unicode.hpp>

namespace zq::quota::redact {
namespace {

using nlohmann::json;

// Characters such as '=', '/' and '.' are absent on purpose of matching: they belong to tokens and
// addresses, so splitting there would break one secret into short, unrecognised words.
constexpr std::string_view kSeparators = "\"'(),:;<>[]{}";

// Matched as substrings of a lower-cased name, so entries have to be lower case; "key" also covers
// "api_key" and "apiKey".
constexpr std::array<std::string_view, 20> kSensitiveWords{
    "token",    "secret",   "key",          "password",  "email",  "phone",  "mobile",
    "account",  "user_id",  "userid",       "uid",       "nickname", "username",
    "display_name", "full_name", "avatar",  "global_id", "org",    "session", "device"};

// Length of the UTF-8 sequence starting with `lead` (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Decodes one character at `at`; ill-formed bytes decode as U+FFFD with length 1.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t& length) noexcept {
  const auto lead = static_cast<unsigned char>(s[at]);
  length = sequence_length(lead);
  if (length == 1 || at + length > s.size()) {
    // A stray byte or a sequence running past the end is consumed as a single byte, so the scan
    // never reads beyond the text.
    length = 1;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: for length 3 the mask is 0xFF >> 4 = 0x0F.
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) {
      // Advancing by one byte makes the scan resume right after the bad lead, so a separator
      // following it is still seen.
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

bool is_separator(char32_t c) noexcept {
  // The range check comes before the narrowing cast; without it a character beyond ASCII could be
  // cut down to the code of a separator.
  if (c < 0x80 && kSeparators.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return core::is_white_space(c);
}

bool is_token_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

// A word is masked if it has 32 or more bytes, all of them token characters, or if it contains
// both '@' and '.', as a mail address does. The length rule ignores a word with any other
// character in it.
bool looks_secret(std::string_view word) noexcept {
  if (word.size() >= 32) {
    bool all = true;
    for (char c : word) all = all && is_token_byte(c);
    if (all) return true;
  }
  return word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos;
}

void emit(std::string& out, std::string_view word) {
  if (word.empty()) return;
  out += looks_secret(word) ? kRedacted : word;
}

}  // namespace

// Splits the text at separators and copies those unchanged, so punctuation and spacing survive
// around masked words.
std::string redact_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t word_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    const char32_t c = decode_at(text, i, length);
    if (is_separator(c)) {
      emit(out, text.substr(word_start, i - word_start));
      out += text.substr(i, length);
      word_start = i + length;
    }
    i += length;
  }
  // The last word has no separator after it, so it is emitted here.
  emit(out, text.substr(word_start));
  return out;
}

bool sensitive_key(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "id" has to match the whole name; as a substring it would also hit names such as "width" or
  // "valid".
  if (folded == "id") return true;
  for (const auto word : kSensitiveWords) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

// Builds a redacted copy and leaves the input alone. Under a sensitive name a number or string is
// replaced whole; objects and arrays are walked by the same rules, and booleans and null are kept.
json redact_json(const json& value) {
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(redact_json(element));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [name, member] : value.items()) {
      if (sensitive_key(name) && (member.is_number() || member.is_string())) {
        out[name] = kRedacted;
      } else {
        out[name] = redact_json(member);
      }
    }
    return out;
  }
  return value;
}

// The limit applies to the kept text; the ellipsis adds three more bytes of UTF-8 when something
// was cut off.
std::string cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Step back over continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

std::string snippet(std::string_view text) {
  std::string redacted;
  // Repeated member names are tolerated so that such a reply still gets the masking by key name.
  if (const auto parsed = core::json_read::parse(text, {.duplicates = core::json_read::Duplicates::allow})) {
    redacted = redact_json(*parsed).dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    redacted = redact_text(text);
  }
  return cut(core::trim_white_space(redacted));
}

}  // namespace zq::quota::redact
