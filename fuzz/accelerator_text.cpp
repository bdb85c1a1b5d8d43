// Shortcut texts from settings.json and from the front end. Whatever parses
// must write a canonical text that parses to the same combination and is
// its own canonical form.

#include <zq/app/shortcuts.hpp>

#include "fuzz_check.hpp"

namespace sc = zq::app::shortcuts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto accel = sc::parse(zq::fuzz::as_text(data, size));
  if (!accel) return 0;
  FUZZ_CHECK(!accel->key.empty());
  const std::string text = sc::canonical(*accel);
  const auto again = sc::parse(text);
  FUZZ_CHECK(again && *again == *accel);
  FUZZ_CHECK(sc::canonical(*again) == text);
  return 0;
}
