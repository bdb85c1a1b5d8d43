#pragma once
// Launch at login: an XDG autostart entry in the user's configuration folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that starts this
// executable with no arguments.

#include <expected>
#include <filesystem>
#include <string>

namespace zq::shell::autostart {

// The entry's path.
std::expected<std::filesystem::path, std::string> entry_path();

// Writes the entry (temporary file, then rename). The error is a text.
std::expected<void, std::string> enable();

// Removes the entry; a missing entry is success.
std::expected<void, std::string> disable();

}  // namespace zq::shell::autostart
