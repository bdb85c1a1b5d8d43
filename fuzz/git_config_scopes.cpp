// Output of `git config --show-scope --null --get-regexp` read into entries
// and turned into pinned settings. Any bytes must parse without fault, and no
// pinned argument may carry a value the repository itself set.

#include <zq/gitops/repo_config.hpp>

#include "fuzz_check.hpp"

namespace rc = zq::gitops::repo_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const auto entries = rc::parse(text);
  for (const auto& e : entries) FUZZ_CHECK(e.scope.size() + e.key.size() + e.value.size() <= text.size());
  const rc::Pins pins = rc::pinned(entries);
  FUZZ_CHECK(pins.args.size() % 2 == 0);
  for (std::size_t i = 0; i < pins.args.size(); i += 2) {
    FUZZ_CHECK(pins.args[i] == "-c");
    const std::string& kv = pins.args[i + 1];
    const std::size_t eq = kv.find('=');
    FUZZ_CHECK(eq != std::string::npos && eq > 0);
    const std::string_view value = std::string_view(kv).substr(eq + 1);
    if (value.empty() || value == "ssh" || value == "false") continue;  // the harmless values
    bool users = false;
    for (const auto& e : entries) users |= !rc::from_repository(e.scope) && e.value == value;
    FUZZ_CHECK(users);
  }
  return 0;
}
