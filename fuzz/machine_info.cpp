// /etc/machine-info as the system (or an administrator) wrote it: any bytes
// must give a machine name that is not empty and carries no white space at
// either end, with the environment and /etc/hostname as fallbacks.

#include <optional>
#include <string>

#include <zq/app/machine_name.hpp>
#include <zq/core/unicode.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  for (const auto& hostname : {std::optional<std::string>(), std::optional<std::string>(text)}) {
    const std::string name = zq::app::machine_name_from(text, no_env, hostname);
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(zq::core::trim_white_space(name) == name);
  }
  return 0;
}
