#pragma once
// Reading and changing the settings record from commands and subsystems.

#include <functional>

#include <zq/app/app_state.hpp>
#include <zq/app/cmd_error.hpp>
#include <zq/app/settings.hpp>

namespace zq::app {

class App;
class CommandTable;

// The shared change routine for keys a subsystem owns: under the settings
// lock, runs `change` on the record; then saves settings.json (the latest
// record, outside the settings lock; saves take turns). Answers a copy of the
// record as `change` left it, or `internal` with the file-system error's text
// (the change then stays in memory). Adds no normalisation of its own. May
// wait for the disk: call it off the event loop.
CmdResult<Settings> update_settings(AppState& state, const std::function<void(Settings&)>& change);

// update_settings_cmd's work: applies `patch`, saves (always), answers a
// copy; wakes the updater when the save worked and the patch held
// update_auto = true.
CmdResult<Settings> apply_settings_patch(App& app, const SettingsPatch& patch);

// Adds get_settings, update_settings_cmd (run off the event loop, in the
// order sent) and copy_text.
void add_frame_commands(CommandTable& table);

}  // namespace zq::app
