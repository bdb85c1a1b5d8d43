#pragma once
// The command line of the `torvanel` executable and the checks that go with
// `--automation`, the switch under which a WebDriver (WebKitWebDriver) may
// drive the main window. The switch belongs to the process it is given to:
// a launch that finds a copy already running hands that copy nothing but the
// request to show its main window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::app {
struct StartOptions;
}

namespace zq::shell {

// The loopback stand-ins a driven application may be pointed at, with the
// names and meaning of the headless driver's options of the same names.
struct LoopbackOptions {
  std::optional<std::string> server;           // --server URL
  std::optional<std::string> sync_root_ca;     // --sync-root-ca PEM
  std::optional<std::string> update_endpoint;  // --update-endpoint URL
  std::optional<std::string> update_pubkey;    // --update-pubkey BASE64
  std::optional<std::string> quota_base;       // --quota-base URL
  std::optional<std::string> hosting_endpoint;  // --hosting-endpoint scheme://host:port (checked)
  bool any() const;
};

struct LaunchOptions {
  bool automation = false;
  LoopbackOptions loopback;
  // The first loopback option without its value, or with one that does not
  // parse: the start ends with this message.
  std::optional<std::string> error;
  bool loopback_seen = false;  // any loopback option, well-formed or not
  // Arguments this executable does not know; they are reported and ignored.
  std::vector<std::string> unknown;
};

// argv[0] is the program and is skipped.
LaunchOptions parse_launch_options(int argc, const char* const* argv);

// Why these options cannot start the application (a loopback option without
// --automation, or a malformed one); nothing when they can.
std::optional<std::string> launch_refusal(const LaunchOptions& options);

// Hands the loopback options to the start.
void apply_loopback(const LoopbackOptions& loopback, app::StartOptions& start);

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
