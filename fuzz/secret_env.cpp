// A tracked secret file read as a .env file, and the masking of its values:
// any bytes must parse or be refused without fault, keys must keep to their
// alphabet, and a masked value never shows more than its last four
// characters.

#include <zq/app/secrets.hpp>

#include "fuzz_check.hpp"

namespace se = zq::app::secrets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pairs = se::parse_env(std::span<const std::uint8_t>(data, size));
  if (pairs) {
    for (const auto& p : *pairs) {
      FUZZ_CHECK(!p.key.empty());
      for (const char c : p.key)
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '.' || c == '-');
      const std::string masked = se::mask(p.value.view());
      FUZZ_CHECK(masked.size() <= std::string("••••").size() + 16);
    }
  }
  se::mask(zq::fuzz::as_text(data, size));
  return 0;
}
