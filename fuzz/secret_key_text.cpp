// Secret Key text as the user types or pastes it. Whatever parses must show
// again as the one canonical 34-character form, and that form (also in lower
// case) must read back as the same key; any 16 bytes must survive the trip
// through their display form.

#include <algorithm>
#include <cctype>
#include <string>

#include <zq/core/crypto/keys.hpp>

#include "fuzz_check.hpp"

using zq::crypto::SecretKey;

namespace {

void shows_and_reads_back(const SecretKey& key) {
  const auto shown = key.to_display();
  FUZZ_CHECK(shown.size() == 34);
  const auto again = SecretKey::parse(shown.view());
  FUZZ_CHECK(again && *again == key);
  std::string lower(shown.view());
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto from_lower = SecretKey::parse(lower);
  FUZZ_CHECK(from_lower && *from_lower == key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto key = SecretKey::parse(zq::fuzz::as_text(data, size))) shows_and_reads_back(*key);
  if (size >= 16) {
    auto key = SecretKey::from_bytes(std::span(data, 16));
    FUZZ_CHECK(key.has_value());
    shows_and_reads_back(*key);
  }
  return 0;
}
