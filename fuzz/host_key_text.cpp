// What the OpenSSH tools print and the SSH addresses a scan starts from. Any
// bytes must read without fault, and every host name that could reach a
// tool's command line must pass valid_host (no option, no white space).

#include <zq/gitops/host_key.hpp>

#include "fuzz_check.hpp"

namespace hk = zq::gitops::host_key;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  if (auto address = hk::read_address(text)) {
    FUZZ_CHECK(hk::valid_host(address->name).has_value());
    FUZZ_CHECK(address->name.front() != '-');
  }
  if (auto target = hk::read_ssh_config(text)) {
    FUZZ_CHECK(hk::valid_host(target->hostname).has_value());
    if (target->alias) FUZZ_CHECK(hk::valid_host(*target->alias).has_value());
  }
  for (const auto& fields : hk::read_keyscan(text)) {
    FUZZ_CHECK(fields.size() >= 3);
    for (const auto& f : fields) FUZZ_CHECK(!f.empty());
  }
  for (const auto& fp : hk::read_fingerprints(text)) FUZZ_CHECK(fp.find("  ") != std::string::npos);
  (void)hk::command_error("ssh", text, "m");
  return 0;
}
