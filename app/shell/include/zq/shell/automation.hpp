#pragma once
// The command line of the `torvanel` executable and the checks that go with
// `--automation`, the switch under which a WebDriver (WebKitWebDriver) may
// drive the main window. The switch belongs to the process it is given to:
// a launch that finds a copy already running hands that copy nothing but the
// request to show its main window.

#include <string>
#include <string_view>
#include <vector>

namespace zq::shell {

struct LaunchOptions {
  bool automation = false;
  // Arguments this executable does not know; they are reported and ignored.
  std::vector<std::string> unknown;
};

// argv[0] is the program and is skipped.
LaunchOptions parse_launch_options(int argc, const char* const* argv);

// True when `address` (the value of WEBKIT_INSPECTOR_SERVER) is "<host>:<port>"
// with a loopback host (127.0.0.1, ::1 written as [::1] or bare, localhost)
// and a port from 1 to 65535. Anything else would let other machines reach
// the inspector server that carries the automation session and every page's
// content with it.
bool is_loopback_inspector_address(std::string_view address);

// The environment variables through which WebKit starts its remote inspector
// servers in this process.
inline constexpr const char* kInspectorServerVariable = "WEBKIT_INSPECTOR_SERVER";
inline constexpr const char* kInspectorHttpServerVariable = "WEBKIT_INSPECTOR_HTTP_SERVER";

}  // namespace zq::shell
