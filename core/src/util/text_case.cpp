/*
 * Lower-cases, splits, validates and measures UTF-8 text by code point with ICU. Lower-casing
 * handles pure ASCII byte by byte and sends other text through UTF-16, where ICU's string case
 * mapping works, while the other functions walk the bytes directly. Ill-formed bytes do not stop
 * splitting or counting, and is_valid_utf8 is the one that reports them. Sizes are narrowed to
 * int32_t, so input has to stay below 2 GiB.
 */
#include "zq/core/text_case.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace zq::core {
namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// UTF-8 -> UTF-16 with ill-formed sequences replaced by U+FFFD.
std::u16string to_utf16(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                       utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string to_utf8(const std::u16string& s) {
  // Three bytes per unit is the ceiling: a unit outside a surrogate pair needs at most 3, and a
  // pair needs 4 for its two units.
  std::string out(s.size() * 3, '\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                     reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()), 0xFFFD,
                     nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::u16string src = to_utf16(utf8);
  // Lower-casing can lengthen text: U+0130 becomes "i" plus U+0307, two units for one. The 16
  // spare units absorb a few of these.
  std::u16string dst(src.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    // "" selects the root locale: no Turkish or Lithuanian special cases.
    const int32_t len = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                                     reinterpret_cast<const UChar*>(src.data()),
                                     static_cast<int32_t>(src.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second pass fits. src is a separate
      // buffer and still intact.
      dst.assign(static_cast<std::size_t>(len), u'\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(utf8);
    dst.resize(static_cast<std::size_t>(len));
    return to_utf8(dst);
  }
  return std::string(utf8);
}

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> parts;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  // Byte offset of the current word, or -1 between words. Runs of white space therefore give no
  // empty parts.
  int32_t start = -1;
  while (i < n) {
    // U8_NEXT moves i past the code point, so its first byte is kept: a word ends before its
    // separator, which may itself take several bytes (U+3000 takes 3).
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);  // ill-formed input gives c < 0: never white space
    const bool ws = c >= 0 && u_isUWhiteSpace(c);
    if (ws && start >= 0) {
      parts.emplace_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!ws && start < 0) {
      start = at;
    }
  }
  if (start >= 0) parts.emplace_back(s.substr(static_cast<std::size_t>(start)));
  return parts;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t count_chars(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  std::size_t count = 0;
  // An ill-formed sequence counts as one character, so "a" and a stray 0xFF give 2.
  for (int32_t i = 0; i < n; ++count) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    (void)c;
  }
  return count;
}

// Steps back one code point at a time; asking for more than there are gives the whole text. The
// result points into the caller's bytes.
std::string_view last_chars(std::string_view s, std::size_t want) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  int32_t i = static_cast<int32_t>(s.size());
  for (std::size_t k = 0; k < want && i > 0; ++k) {
    UChar32 c;
    U8_PREV(p, 0, i, c);
    (void)c;
  }
  return s.substr(static_cast<std::size_t>(i));
}

}  // namespace zq::core
