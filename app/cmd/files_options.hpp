#pragma once
// The headless driver's file-transfer options:
//   --file-hub             start the thread "files" as the desktop set-up does
//                          (without it the hub is registered but never runs a pass)
//   --file-period-ms N     the thread's longest wait between passes (default 60000)
//   --metered              the network counts as metered (default: not metered)
// A line {"metered": true|false} changes the metered answer later. The clock
// of the verification window is the driver's --clock-ms clock.

#include <chrono>
#include <memory>
#include <optional>

#include <zq/app/app.hpp>
#include <zq/app/json.hpp>

namespace torvanel_cmd {

struct FilesOptions {
  bool hub = false;
  std::optional<std::chrono::milliseconds> period;
  bool metered = false;
};

// Consumes argv[i] (and its value) when it is one of the options above.
bool parse_files_option(FilesOptions& options, int argc, char** argv, int& i);

// After AppState is registered: the hub, registered as FileHub and FileHook.
void install_file_hub(zq::app::App& app, const FilesOptions& options);

// Before the application goes: ends the thread "files".
void stop_file_hub(zq::app::App& app);

// Handles an input line {"metered": bool}; true when the line was one.
bool files_driver_line(zq::app::App& app, const zq::app::Json& line);

}  // namespace torvanel_cmd
