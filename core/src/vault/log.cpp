// The vault's few log lines. They carry counts only: nothing of an item,
// its id or its type name is ever written.
#include <spdlog/spdlog.h>

#include "internal.hpp"

namespace zq::vault {

void report_unknown_rows(std::string_view what, std::uint64_t count) noexcept {
  try {
    // The application registers its loggers by module name; a program that
    // did not (tests, tools) gets spdlog's default one.
    auto logger = spdlog::get("vault");
    if (!logger) logger = spdlog::default_logger();
    if (logger) {
      logger->warn("{} item(s) of a type written by a newer version {}", count, what);
    }
  } catch (...) {
    // Logging never fails an operation.
  }
}

}  // namespace zq::vault
