// Recovery-code text as the user types or pastes it. Whatever parses must
// show again as the canonical 39-character form, and that form (also in lower
// case) must read back as the same code; any 20 bytes must survive the trip
// through their display form.

#include <algorithm>
#include <cctype>
#include <string>

#include <zq/core/crypto/keys.hpp>

#include "fuzz_check.hpp"

using zq::crypto::RecoveryCode;

namespace {

void shows_and_reads_back(const RecoveryCode& code) {
  const auto shown = code.to_display();
  FUZZ_CHECK(shown.size() == 39);
  const auto again = RecoveryCode::parse(shown.view());
  FUZZ_CHECK(again && *again == code);
  std::string lower(shown.view());
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto from_lower = RecoveryCode::parse(lower);
  FUZZ_CHECK(from_lower && *from_lower == code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto code = RecoveryCode::parse(zq::fuzz::as_text(data, size))) shows_and_reads_back(*code);
  if (size >= 20) {
    auto code = RecoveryCode::from_bytes(std::span(data, 20));
    FUZZ_CHECK(code.has_value());
    shows_and_reads_back(*code);
  }
  return 0;
}
