// Private-key texts pasted or picked by the user: OpenSSH (plain or under a
// passphrase), PKCS#1, PKCS#8, SEC1, explicit-curve EC keys. What parses must
// write out as OpenSSH text that reads back as the same key, and every text
// made for display is valid UTF-8.

#include <zq/core/text_case.hpp>
#include <zq/ssh/key.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  auto key = zq::ssh::parse_private(text, std::string_view("fuzz pass"));
  if (!key) {
    FUZZ_CHECK(!key.error().message().empty());
    // Messages quote bytes of the file and go out as JSON.
    FUZZ_CHECK(zq::core::is_valid_utf8(key.error().message()));
    return 0;
  }
  auto stored = zq::ssh::to_openssh(*key);
  FUZZ_CHECK(stored.has_value());
  auto again = zq::ssh::from_stored(stored->view());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->public_key() == key->public_key());
  FUZZ_CHECK(zq::ssh::info(*again) == zq::ssh::info(*key));
  FUZZ_CHECK(zq::core::is_valid_utf8(zq::ssh::info(*key).comment));
  FUZZ_CHECK(zq::core::is_valid_utf8(zq::ssh::info(*key).public_key));
  // What the vault stores is accepted again as a pasted key.
  FUZZ_CHECK(zq::ssh::parse_private(stored->view(), std::nullopt).has_value());
  // The scan's reader of the same text never decrypts and never fails hard.
  (void)zq::ssh::from_stored(text);
  return 0;
}
