// Listing pages answered by GitHub, GitLab and Gitee (or whatever answers in
// their place). Any bytes must read without fault for every service; a page
// never yields more rows than the array has elements, every row has its
// required texts, and a page read as full really had a full page's elements.

#include <nlohmann/json.hpp>

#include <zq/gitops/hosting.hpp>

#include "fuzz_check.hpp"

namespace hosting = zq::gitops::hosting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  for (const auto host : {hosting::Host::GitHub, hosting::Host::GitLab, hosting::Host::Gitee}) {
    bool full = false;
    const auto rows = hosting::parse_page(host, text, &full);
    if (!rows) continue;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(parsed.is_array());
    FUZZ_CHECK(rows->size() <= parsed.size());
    FUZZ_CHECK(full == (parsed.size() >= hosting::kPageSize));
    for (const auto& r : *rows) {
      if (host == hosting::Host::Gitee) {
        FUZZ_CHECK(r.https_url == "https://gitee.com/" + r.full_name + ".git");
        FUZZ_CHECK(!r.archived);
      }
      if (host != hosting::Host::GitHub) FUZZ_CHECK(!r.description || !r.description->empty());
    }
  }
  return 0;
}
