#include "files_options.hpp"

#include <atomic>
#include <charconv>
#include <string_view>

#include <zq/app/file_hub.hpp>
#include <zq/app/hooks.hpp>

namespace torvanel_cmd {

namespace {

// The metered answer the hub reads, changed by {"metered": bool} lines.
struct MeteredAnswer {
  std::atomic<bool> value{false};
};

}  // namespace

bool parse_files_option(FilesOptions& options, int argc, char** argv, int& i) {
  const std::string_view a = argv[i];
  if (a == "--file-hub") {
    options.hub = true;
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
    if (ec != std::errc() || end != v.data() + v.size() || ms <= 0) return false;
    options.period = std::chrono::milliseconds(ms);
    ++i;
    return true;
  }
  return false;
}

void install_file_hub(zq::app::App& app, const FilesOptions& options) {
  auto metered = std::make_shared<MeteredAnswer>();
  metered->value.store(options.metered);
  app.registry().put(metered);
  zq::app::files::FileHubConfig config;
  if (options.period) config.period = *options.period;
  config.metered = [metered] { return metered->value.load(); };
  auto hub = std::make_shared<zq::app::files::FileHub>(app, std::move(config));
  if (options.hub) hub->start();
  app.registry().put(hub);
  app.registry().put<zq::app::FileHook>(hub);
}

void stop_file_hub(zq::app::App& app) {
  if (auto* hub = app.registry().get<zq::app::files::FileHub>()) hub->stop();
}

bool files_driver_line(zq::app::App& app, const zq::app::Json& line) {
  if (!line.is_object() || !line.contains("metered")) return false;
  if (auto* answer = app.registry().get<MeteredAnswer>(); answer != nullptr && line["metered"].is_boolean())
    answer->value.store(line["metered"].get<bool>());
  return true;
}

}  // namespace torvanel_cmd
