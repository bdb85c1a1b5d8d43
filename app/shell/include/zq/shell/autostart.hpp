#pragma once
// Launch at login: an XDG autostart entry in the user's configuration folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that starts this
// executable with no arguments.

#include <expected>
#include <filesystem>
#include <string>

#include <zq/app/autostart.hpp>

namespace zq::shell::autostart {

// The entry's path.
std::expected<std::filesystem::path, std::string> entry_path();

// Writes the entry (temporary file, then rename). The error is a text.
std::expected<void, std::string> enable();

// Removes the entry; a missing entry is success.
std::expected<void, std::string> disable();

// Whether something stands where the entry belongs (launch at login is "on"
// while our entry exists). The error is the file system's text.
std::expected<bool, std::string> is_enabled();

// The three as the application's launch-at-login facility.
class XdgLaunchAtLogin final : public app::LaunchAtLogin {
 public:
  std::expected<void, std::string> enable() override { return autostart::enable(); }
  std::expected<void, std::string> disable() override { return autostart::disable(); }
  std::expected<bool, std::string> is_enabled() override { return autostart::is_enabled(); }
};

}  // namespace zq::shell::autostart
