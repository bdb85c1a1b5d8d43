// Version texts from the manifest and its history: the order is a strict
// weak order, consistent both ways, on whatever parses.

#include <zq/app/updater.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq::app::updater;
  const auto text = zq::fuzz::as_text(data, size);
  // Three versions separated by newlines.
  std::string_view parts[3];
  std::string_view rest = text;
  for (auto& p : parts) {
    const auto nl = rest.find('\n');
    p = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  auto a = parse_semver(parts[0]), b = parse_semver(parts[1]), c = parse_semver(parts[2]);
  if (a) FUZZ_CHECK(compare(*a, *a) == 0);
  if (a && b) FUZZ_CHECK(compare(*a, *b) == -compare(*b, *a));
  if (a && b && c && compare(*a, *b) < 0 && compare(*b, *c) < 0) FUZZ_CHECK(compare(*a, *c) < 0);
  return 0;
}
