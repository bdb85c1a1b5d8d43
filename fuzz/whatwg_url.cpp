// Addresses the user types for web apps, and the addresses stored in the
// settings file. Any bytes must parse or fail without fault; a parsed URL
// serialises to a URL that parses again to the same text, with a lower-case
// scheme, no raw space or control character, and a host on special schemes.

#include <zq/core/url.hpp>

#include "fuzz_check.hpp"

namespace url = zq::core::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  auto parsed = url::parse(text);
  if (!parsed) return 0;
  const std::string href = parsed->href();
  for (unsigned char c : href) FUZZ_CHECK(c > 0x20 && c != 0x7F);
  for (char c : parsed->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  if (parsed->special() && parsed->scheme != "file") FUZZ_CHECK(parsed->host && !parsed->host->empty());
  auto again = url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  return 0;
}
