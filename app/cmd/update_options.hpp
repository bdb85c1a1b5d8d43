#pragma once
// The headless driver's updater and wipe pieces: where the manifest lives,
// the public key, the executable an installation replaces, the worker's
// waits, and a refusing file mover for the local-data wipe. The restart is
// recorded as a line {"restart": "<path>"} instead of being carried out
// (and can be made to fail).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <zq/app/app.hpp>

namespace torvanel_cmd {

struct UpdateOptions {
  std::optional<std::string> endpoint;  // --update-endpoint URL
  std::optional<std::string> pubkey;    // --update-pubkey BASE64
  std::optional<std::string> target;    // --update-target PATH
  bool worker = false;                  // --update-worker: start the thread "updater"
  std::optional<std::int64_t> wake_ms;  // --update-wake-ms N: first wait and period
  std::optional<std::int64_t> stall_ms;  // --update-stall-ms N: longest time without data
  bool refuse_vault_move = false;       // --refuse-vault-move: the wipe cannot move vault.db
  bool refuse_wipe_delete = false;      // --refuse-wipe-delete: the wipe cannot delete what it moved aside
  bool refuse_restart = false;          // --refuse-restart: the recorded restart fails
};

// Consumes argv[i] (and its value) when it is one of the options above.
bool parse_update_option(UpdateOptions& options, int argc, char** argv, int& i);

// Registers the update hub (with its thread when asked) and the refusing
// mover. Call after AppState is registered.
void install_updater(zq::app::App& app, const UpdateOptions& options,
                     std::function<void(const std::string&)> write_line);

}  // namespace torvanel_cmd
