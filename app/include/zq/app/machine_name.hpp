#pragma once
// This device's display name: shown in the server's device list and written
// into tracked secret files as the device that last edited them. Worked out
// once per process.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zq::app {

// The name, computed on first use (thread-safe) and kept for the process:
//  1. PRETTY_HOSTNAME of /etc/machine-info, when present and not blank;
//  2. else the variable COMPUTERNAME, or else HOSTNAME: its trimmed value,
//     "我的电脑" when that is empty;
//  3. else /etc/hostname trimmed, "我的电脑" when empty or unreadable.
const std::string& machine_name();

// The same rules over given inputs (nullopt: file missing or variable unset).
std::string machine_name_from(const std::optional<std::string>& machine_info,
                              const std::function<std::optional<std::string>(const char*)>& env,
                              const std::optional<std::string>& hostname_file);

}  // namespace zq::app
