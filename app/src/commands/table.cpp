// The command table: every command the front end can call, in one place.
// Each subsystem adds its commands here once it is built; a command not yet
// built is simply absent and answered like an unknown name.

#include <zq/app/dispatcher.hpp>
#include <zq/app/settings_commands.hpp>

namespace zq::app {

CommandTable build_command_table() {
  CommandTable table;
  add_frame_commands(table);
  return table;
}

}  // namespace zq::app
