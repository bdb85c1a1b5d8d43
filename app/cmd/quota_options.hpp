#pragma once
// The headless driver's quota options: the probes pointed at the loopback
// stand-ins, the worker's wake period, and a wall clock that stands still.

#include <cstdint>
#include <optional>
#include <string>

#include <zq/app/app.hpp>
#include <zq/app/json.hpp>
#include <zq/app/start.hpp>

namespace torvanel_cmd {

struct QuotaOptions {
  std::optional<std::string> base;       // --quota-base URL: every provider at this origin
  bool worker = true;                    // --no-quota-worker: the thread "quota" stays off
  std::optional<std::int64_t> clock_ms;  // --clock-ms N: the wall clock stands at N until moved
  std::optional<std::int64_t> wake_ms;   // --quota-wake-ms N: the worker's longest sleep
};

// Consumes argv[i] (and its value) when it is one of the options above.
bool parse_quota_option(QuotaOptions& options, int argc, char** argv, int& i);

// The probes' hosts, the wake period and whether the worker runs.
void apply_quota(zq::app::StartOptions& start, const QuotaOptions& options);

// Before the start: the fixed clock when asked for.
void install_clock(zq::app::App& app, const QuotaOptions& options);

// Handles an input line {"clock_ms": N}, which moves the fixed clock; true
// when the line was one.
bool quota_driver_line(zq::app::App& app, const zq::app::Json& line);

}  // namespace torvanel_cmd
