// OpenSSH public key lines (companion .pub files, stored "public_key"
// fields). A line that parses writes back to a line with the same key.

#include <zq/ssh/key.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto line = zq::ssh::parse_public_line(zq::fuzz::as_text(data, size));
  if (!line) return 0;
  const auto info = zq::ssh::public_info(line->key, line->comment);
  FUZZ_CHECK(info.fingerprint.starts_with("SHA256:"));
  FUZZ_CHECK(!info.algorithm.empty());
  auto again = zq::ssh::parse_public_line(info.public_key);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->key == line->key);
  return 0;
}
