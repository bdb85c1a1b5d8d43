/*
 * Turns command-line switches into FilesOptions, then carries them into the start options and the
 * app's registry. The metered answer is one shared atomic: apply_files seeds and registers it, the
 * start's callback reads it, and files_driver_line changes it later. A metered line therefore has
 * an effect only after apply_files has run.
 */
#include "files_options.hpp"

#include <atomic>
#include <charconv>
#include <string_view>

namespace torvanel_cmd {

namespace {

// The metered answer the hub reads, changed by {"metered": bool} lines.
struct MeteredAnswer {
  std::atomic<bool> value{false};
};

}  // namespace

bool parse_files_option(FilesOptions& options, int argc, char** argv, int& i) {
  const std::string_view a = argv[i];
  if (a == "--file-hub") return true;  // the thread runs anyway; kept for old command lines
  if (a == "--no-file-hub") {
    options.hub = false;
    return true;
  }
  if (a == "--metered") {
    options.metered = true;
    return true;
  }
  if (a == "--file-period-ms" && i + 1 < argc) {
    const std::string_view v = argv[i + 1];
    long long ms = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    // The whole text must be a positive number: "250" gives 250 ms, "250x" stops at the x, and "0"
    // is refused.
    if (ec != std::errc() || end != v.data() + v.size() || ms <= 0) return false;
    options.period = std::chrono::milliseconds(ms);
    ++i;
    return true;
  }
  return false;
}

void apply_files(zq::app::App& app, zq::app::StartOptions& start, const FilesOptions& options) {
  auto metered = std::make_shared<MeteredAnswer>();
  metered->value.store(options.metered);
  app.registry().put(metered);
  if (options.period) start.files.period = *options.period;
  start.files.metered = [metered] { return metered->value.load(); };
  start.workers.files = options.hub;
}

bool files_driver_line(zq::app::App& app, const zq::app::Json& line) {
  if (!line.is_object() || !line.contains("metered")) return false;
  // A value that is not a boolean leaves the answer as it was, yet the line still counts as
  // handled.
  if (auto* answer = app.registry().get<MeteredAnswer>(); answer != nullptr && line["metered"].is_boolean())
    answer->value.store(line["metered"].get<bool>());
  return true;
}

}  // namespace torvanel_cmd
