/*
 * Builds the state from its paths and settings, and copies the settings out under settings_mutex
 * so callers can read them without the lock.
 */
#include <zq/app/app_state.hpp>

#include <zq/core/vault.hpp>

namespace zq::app {

AppState::AppState(std::filesystem::path vault_path_, std::filesystem::path data_dir_, Settings settings_)
    : vault_path(std::move(vault_path_)), data_dir(std::move(data_dir_)), settings(std::move(settings_)) {}

AppState::~AppState() = default;

Settings settings_snapshot(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  return state.settings;
}

}  // namespace zq::app
