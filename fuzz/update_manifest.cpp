// The download site's update manifest: any bytes give an offer, nothing, or
// an error; an offer always has its package address and a notes list.

#include <zq/app/updater.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq::app::updater;
  static const SemVer current = *parse_semver("0.5.0");
  auto r = read_manifest(zq::fuzz::as_text(data, size), current, platform_key());
  if (r && *r) {
    const Release& release = **r;
    auto offered = parse_semver(release.version);
    FUZZ_CHECK(offered && compare(*offered, current) > 0);
    const Available a = available(release, current);
    FUZZ_CHECK(!a.notes.empty());
    FUZZ_CHECK(!a.date || a.date->size() == 10);
    (void)a.to_json().dump(-1, ' ', false, zq::app::Json::error_handler_t::replace);
  }
  return 0;
}
