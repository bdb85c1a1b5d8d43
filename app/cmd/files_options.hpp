#pragma once
// The headless driver's file-transfer options:
//   --no-file-hub          the thread "files" stays off (the hub is still
//                          registered but never runs a pass); --file-hub is
//                          still accepted and changes nothing
//   --file-period-ms N     the thread's longest wait between passes (default 60000)
//   --metered              the network counts as metered (default: not metered)
// A line {"metered": true|false} changes the metered answer later. The clock
// of the verification window is the driver's --clock-ms clock.

#include <chrono>
#include <optional>

#include <zq/app/app.hpp>
#include <zq/app/json.hpp>
#include <zq/app/start.hpp>

namespace torvanel_cmd {

struct FilesOptions {
  bool hub = true;
  std::optional<std::chrono::milliseconds> period;
  bool metered = false;
};

// Consumes argv[i] (and its value) when it is one of the options above.
bool parse_files_option(FilesOptions& options, int argc, char** argv, int& i);

// Before the start: registers the metered answer the input lines change and
// hands the hub's period and metered answer to the start.
void apply_files(zq::app::App& app, zq::app::StartOptions& start, const FilesOptions& options);

// Handles an input line {"metered": bool}; true when the line was one.
bool files_driver_line(zq::app::App& app, const zq::app::Json& line);

}  // namespace torvanel_cmd
