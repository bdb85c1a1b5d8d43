/*
 * Tests and trims Unicode white space in UTF-8 and normalises text to NFKC through ICU. The
 * trimming functions return views into the caller's bytes and treat ill-formed bytes as text to
 * keep. Both normalisers share one path, UTF-8 to UTF-16 and back, whose intermediate buffers are
 * wiped on release. nfkc() copies the result into an ordinary string, so secret text belongs in
 * nfkc_secret().
 */
#include <zq/core/unicode.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

namespace zq::core {
namespace {

// A UTF-16 work buffer that is wiped when released.
struct WipedUtf16 {
  std::vector<UChar> units;
  // Runs on early returns too, but reaches only the storage held at that moment. A resize that
  // reallocates leaves the old block behind, so wipe before growing.
  ~WipedUtf16() { secure_wipe(units.data(), units.size() * sizeof(UChar)); }
};

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

namespace {

// Ill-formed bytes decode to a negative value.
bool white(UChar32 c) noexcept { return c >= 0 && is_white_space(static_cast<char32_t>(c)); }

}  // namespace

bool has_white_space(std::string_view utf8) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto n = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (white(c)) return true;
  }
  return false;
}

std::string_view trim_white_space_end(std::string_view utf8) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  auto end = static_cast<std::int32_t>(utf8.size());
  while (end > 0) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(s, 0, i, c);
    if (!white(c)) break;
    // end moves only after the code point before it proved to be white space, so it never lands
    // inside a sequence.
    end = i;
  }
  return utf8.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_white_space(std::string_view utf8) noexcept {
  // With the end trimmed first, input that is all white space is already empty here and the loop
  // below does not run.
  utf8 = trim_white_space_end(utf8);
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto n = static_cast<std::int32_t>(utf8.size());
  std::int32_t start = 0;
  while (start < n) {
    std::int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (!white(c)) break;
    start = i;
  }
  return utf8.substr(static_cast<std::size_t>(start));
}

std::optional<SecretBytes> nfkc_secret(std::string_view utf8) {
  // Keeps the int32_t casts of the input size and of the first normalisation buffer, three times
  // the input plus 16, in range.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* norm = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;

  // UTF-8 -> UTF-16; ill-formed input is refused rather than repaired.
  WipedUtf16 in;
  // UTF-16 needs no more units than UTF-8 has bytes; the extra one leaves room for a terminator.
  in.units.resize(utf8.size() + 1);
  int32_t in_len = 0;
  status = U_ZERO_ERROR;
  u_strFromUTF8(in.units.data(), static_cast<int32_t>(in.units.size()), &in_len, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Normalise; NFKC can expand a lot (e.g. U+FDFA gives 18 units), so retry
  // with the size ICU asks for.
  WipedUtf16 norm_out;
  // A lone U+FDFA gets 19 units and fits its 18, but ten of them need 180 against 46 and take the
  // retry.
  norm_out.units.resize(static_cast<std::size_t>(in_len) * 3 + 16);
  status = U_ZERO_ERROR;
  int32_t out_len = unorm2_normalize(norm, in.units.data(), in_len, norm_out.units.data(),
                                     static_cast<int32_t>(norm_out.units.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // Growing may move the vector to a new block and free the old one with partial text in it,
    // hence the wipe first.
    secure_wipe(norm_out.units.data(), norm_out.units.size() * sizeof(UChar));
    norm_out.units.resize(static_cast<std::size_t>(out_len) + 1);
    // ICU calls return at once when status already holds a failure, so the overflow has to be
    // cleared before the second try.
    status = U_ZERO_ERROR;
    out_len = unorm2_normalize(norm, in.units.data(), in_len, norm_out.units.data(),
                               static_cast<int32_t>(norm_out.units.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;

  // UTF-16 -> UTF-8: at most 3 bytes per unit.
  SecretBytes out(static_cast<std::size_t>(out_len) * 3 + 1);
  int32_t utf8_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()), &utf8_len,
              norm_out.units.data(), out_len, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(utf8_len));
  return out;
}

std::optional<std::string> nfkc(std::string_view utf8) {
  auto out = nfkc_secret(utf8);
  if (!out) return std::nullopt;
  return std::string(out->view());
}

}  // namespace zq::core
