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
// lock, runs `change` on the record and saves settings.json. Answers a copy
// of the record, or `internal` with the file-system error's text (the change
// then stays in memory). Adds no normalisation of its own.
CmdResult<Settings> update_settings(AppState& state, const std::function<void(Settings&)>& change);

// update_settings_cmd's work: applies `patch`, saves (always), answers a
// copy; wakes the updater when the save worked and the patch held
// update_auto = true.
CmdResult<Settings> apply_settings_patch(App& app, const SettingsPatch& patch);

// Adds get_settings, update_settings_cmd and copy_text.
void add_frame_commands(CommandTable& table);

}  // namespace zq::app
