/*
 * Small text helpers: capitalising and testing letters through ICU, repairing ill-formed UTF-8,
 * filling placeholders, and overwriting the strings of a JSON value. They are independent of one
 * another and share no state.
 */
#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <zq/core/secret_bytes.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>

namespace zq::quota::text {

std::string upper_first(std::string_view utf8) {
  if (utf8.empty()) return {};
  int32_t end = 0;
  UChar32 c = 0;
  // Moves end past the first character, which marks where the untouched remainder starts.
  U8_NEXT(utf8.data(), end, static_cast<int32_t>(utf8.size()), c);
  if (c < 0) return std::string(utf8);  // ill-formed lead: leave the text alone
  // Two units, because a character beyond U+FFFF needs a surrogate pair.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  // Larger than the source because one character may grow in upper case, as "ß" becomes "SS".
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t dst_len = u_strToUpper(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status)) return std::string(utf8);
  char out[32];
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out, sizeof out, &out_len, dst, dst_len, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  return std::string(out, static_cast<std::size_t>(out_len)) + std::string(utf8.substr(static_cast<std::size_t>(end)));
}

// Digits, Han characters and ill-formed bytes do not count as lower case, so text made of these
// alone gives false.
bool has_lower(std::string_view utf8) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(utf8.data(), i, n, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_LOWERCASE)) return true;
  }
  return false;
}

std::string lossy_utf8(std::string bytes) {
  // Taken by value, so text that is already valid is handed back without building a second string.
  if (core::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes.data(), i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

// Fills each "{}" with the next argument. Inserted text is not scanned again, so braces inside an
// argument stay literal. Surplus placeholders stay as written and surplus arguments are ignored:
// "{}/{}" with just "a" gives "a/{}".
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Overwrites string values in place at any depth by recursion. Object member names and other
// scalars are left as they are.
void wipe_strings(nlohmann::json& value) noexcept {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    core::secure_wipe(s.data(), s.size());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_strings(element);
  }
}

}  // namespace zq::quota::text
