// Listing pages answered by GitHub, GitLab and Gitee (or whatever answers in
// their place), and the body of a refusal. Any bytes must read without fault
// for every service; a page never yields more rows than the array has
// elements, every row has its required texts, and a page read as full really
// had a full page's elements. Both readers take only what the strict reader
// of outside JSON takes.

#include <zq/core/json_read.hpp>
#include <zq/gitops/hosting.hpp>

#include "fuzz_check.hpp"

namespace hosting = zq::gitops::hosting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const auto parsed = zq::core::json_read::parse(text);
  for (const auto host : {hosting::Host::GitHub, hosting::Host::GitLab, hosting::Host::Gitee}) {
    bool full = false;
    const auto rows = hosting::parse_page(host, text, &full);
    if (!rows) continue;
    FUZZ_CHECK(parsed && parsed->is_array());
    FUZZ_CHECK(rows->size() <= parsed->size());
    FUZZ_CHECK(full == (parsed->size() >= hosting::kPageSize));
    for (const auto& r : *rows) {
      if (host == hosting::Host::Gitee) {
        FUZZ_CHECK(r.https_url == "https://gitee.com/" + r.full_name + ".git");
        FUZZ_CHECK(!r.archived);
      }
      if (host != hosting::Host::GitHub) FUZZ_CHECK(!r.description || !r.description->empty());
    }
  }

  const std::string refusal = hosting::refusal_text(text, 403);
  if (refusal != "403") {
    FUZZ_CHECK(parsed && parsed->is_object() && parsed->contains("message"));
    FUZZ_CHECK(parsed->at("message") == refusal);
  }
  return 0;
}
