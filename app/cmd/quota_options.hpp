#pragma once
// The headless driver's quota pieces: options that point the probes at the
// loopback stand-ins, start the worker, fix the clock and the wake period,
// and the recording notification stand-in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <zq/app/app.hpp>

namespace torvanel_cmd {

struct QuotaOptions {
  std::optional<std::string> base;  // --quota-base URL: every provider at this origin
  bool worker = false;              // --quota-worker: start the thread "quota"
  std::optional<std::int64_t> clock_ms;  // --clock-ms N: the wall clock stands at N until moved
  std::optional<std::int64_t> wake_ms;   // --quota-wake-ms N: the worker's longest sleep
};

// Consumes argv[i] (and its value) when it is one of the options above.
bool parse_quota_option(QuotaOptions& options, int argc, char** argv, int& i);

// Registers the notification stand-in (a {"notification": {"title", "body"}}
// line each), the fixed clock when asked for and the quota hub, with its
// worker when asked for. Call after AppState is registered.
void install_quota(zq::app::App& app, const QuotaOptions& options,
                   std::function<void(const std::string&)> write_line);

// Handles an input line {"clock_ms": N}, which moves the fixed clock; true
// when the line was one.
bool quota_driver_line(zq::app::App& app, const zq::app::Json& line);

}  // namespace torvanel_cmd
