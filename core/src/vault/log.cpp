// The vault's few log lines. They carry counts, and the id of a record set
// aside; nothing of an item's content or its type name is ever written.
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

void report_set_aside(std::string_view id) noexcept {
  try {
    auto logger = spdlog::get("vault");
    if (!logger) logger = spdlog::default_logger();
    if (logger) logger->warn("pulled record {} does not open; set aside", id);
  } catch (...) {
  }
}

}  // namespace zq::vault
