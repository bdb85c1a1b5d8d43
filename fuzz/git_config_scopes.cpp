// Output of `git config --show-scope --null --get-regexp` (or `--list`) read
// into entries and turned into pinned settings, for local and for network
// runs. Any bytes must parse without fault, and no pinned argument may carry
// a value the repository itself set.

#include <zq/gitops/repo_config.hpp>

#include "fuzz_check.hpp"

namespace rc = zq::gitops::repo_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const auto entries = rc::parse(text);
  for (const auto& e : entries) FUZZ_CHECK(e.scope.size() + e.key.size() + e.value.size() <= text.size());
  const std::string env_proxy = "http://env-proxy:1";
  auto check = [&](const rc::Pins& pins, bool network) {
    FUZZ_CHECK(pins.args.size() % 2 == 0);
    for (std::size_t i = 0; i < pins.args.size(); i += 2) {
      FUZZ_CHECK(pins.args[i] == "-c");
      const std::string& kv = pins.args[i + 1];
      const std::size_t eq = kv.find('=');
      FUZZ_CHECK(eq != 0 && !kv.empty());
      if (eq == std::string::npos) continue;  // a boolean's true, as the user wrote it
      const std::string_view key = std::string_view(kv).substr(0, eq);
      const std::string_view value = std::string_view(kv).substr(eq + 1);
      FUZZ_CHECK(!network || !rc::kept(key));
      if (value.empty() || value == "ssh" || value == "false") continue;  // the harmless values
      if (network && value == env_proxy) continue;
      bool users = false;
      for (const auto& e : entries) users |= !rc::from_repository(e.scope) && e.value == value;
      // Git's own defaults, where the repository set that very key.
      if (network && !users)
        for (const auto& e : entries) users |= rc::from_repository(e.scope) && key == e.key;
      FUZZ_CHECK(users || (network && value == "true"));
    }
  };
  check(rc::pinned(entries), false);
  if (auto net = rc::vetted(entries, {env_proxy, size % 2 == 0})) check(*net, true);
  return 0;
}
