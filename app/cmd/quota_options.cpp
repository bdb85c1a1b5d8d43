/*
 * Reads quota switches into QuotaOptions, then applies them to the start options and, when a clock
 * time was given, puts a settable wall clock into the app's registry. quota_driver_line later
 * moves that same clock, so it changes nothing unless install_clock has registered one.
 */
#include "quota_options.hpp"

#include <atomic>
#include <cstdlib>

#include <zq/app/clock.hpp>
#include <zq/app/quota.hpp>

namespace torvanel_cmd {

namespace {

using zq::app::Json;

class FixedClock : public zq::app::WallClock {
 public:
  explicit FixedClock(std::int64_t ms) : ms_(ms) {}
  std::int64_t now_ms() override { return ms_.load(); }
  void set(std::int64_t ms) { ms_.store(ms); }

 private:
  std::atomic<std::int64_t> ms_;
};

std::optional<std::int64_t> number(const char* text) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // No digits leaves end at text, and trailing characters leave it short of the terminator, so
  // "12" gives 12 while "12ms" gives nothing. Negative numbers pass.
  if (end == text || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

bool parse_quota_option(QuotaOptions& options, int argc, char** argv, int& i) {
  const std::string a = argv[i];
  if (a == "--quota-worker") return true;  // the worker runs anyway; kept for old command lines
  if (a == "--no-quota-worker") {
    options.worker = false;
    return true;
  }
  // The options below need a value; the flags above are matched first so that they also work as
  // the last argument.
  if (i + 1 >= argc) return false;
  if (a == "--quota-base") {
    options.base = argv[++i];
    return true;
  }
  if (a == "--clock-ms" || a == "--quota-wake-ms") {
    auto v = number(argv[i + 1]);
    if (!v) return false;
    (a == "--clock-ms" ? options.clock_ms : options.wake_ms) = *v;
    ++i;
    return true;
  }
  return false;
}

void apply_quota(zq::app::StartOptions& start, const QuotaOptions& options) {
  if (options.base) start.quota.probe.hosts = zq::quota::Hosts::all_at(*options.base);
  if (options.wake_ms) start.quota.wake_period = std::chrono::milliseconds(*options.wake_ms);
  start.workers.quota = options.worker;
}

void install_clock(zq::app::App& app, const QuotaOptions& options) {
  if (!options.clock_ms) return;
  auto clock = std::make_shared<FixedClock>(*options.clock_ms);
  // One object goes in under two types: as WallClock for code that asks the time, and as
  // FixedClock so that quota_driver_line can find it and call set.
  app.registry().put<zq::app::WallClock>(clock);
  app.registry().put(clock);
}

bool quota_driver_line(zq::app::App& app, const Json& line) {
  if (!line.is_object() || !line.contains("clock_ms")) return false;
  if (auto* clock = app.registry().get<FixedClock>(); clock != nullptr && line["clock_ms"].is_number_integer())
    clock->set(line["clock_ms"].get<std::int64_t>());
  return true;
}

}  // namespace torvanel_cmd
