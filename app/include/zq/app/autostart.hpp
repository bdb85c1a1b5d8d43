#pragma once
// Launch at login: the commands autostart_get and autostart_set over the
// desktop's facility (the shell registers an XDG autostart entry as
// LaunchAtLogin; without one both commands answer the dispatcher's
// missing-facility failure).

#include <expected>
#include <string>

#include <zq/app/cmd_error.hpp>

namespace zq::app {

class App;
class CommandTable;

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  // Errors are the facility's display texts.
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

namespace autostart {

// `internal` "读取开机启动项失败：{error}".
CmdError read_error(const std::string& error);
CmdResult<bool> autostart_get(App& app);
// Asks for `enabled` and answers the state read afterwards.
CmdResult<bool> autostart_set(App& app, bool enabled);

void add_autostart_commands(CommandTable& table);

}  // namespace autostart
}  // namespace zq::app
