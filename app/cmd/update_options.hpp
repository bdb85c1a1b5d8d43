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
#include <zq/app/start.hpp>

namespace torvanel_cmd {

struct UpdateOptions {
  std::optional<std::string> endpoint;  // --update-endpoint URL
  std::optional<std::string> pubkey;    // --update-pubkey BASE64
  std::optional<std::string> target;    // --update-target PATH
  bool worker = true;                   // --no-update-worker: the thread "updater" stays off
  std::optional<std::int64_t> wake_ms;  // --update-wake-ms N: first wait and period
  std::optional<std::int64_t> stall_ms;  // --update-stall-ms N: longest time without data
  std::optional<std::int64_t> min_rate_bytes;  // --update-min-rate-bytes N: fewer in a window end a download
  std::optional<std::int64_t> rate_window_ms;  // --update-rate-window-ms N: that window
  bool refuse_vault_move = false;       // --refuse-vault-move: the wipe cannot move vault.db
  bool refuse_wipe_delete = false;      // --refuse-wipe-delete: the wipe cannot delete what it moved aside
  bool refuse_restart = false;          // --refuse-restart: the recorded restart fails
};

// Consumes argv[i] (and its value) when it is one of the options above.
bool parse_update_option(UpdateOptions& options, int argc, char** argv, int& i);

// The updater's configuration for the start. Without --update-endpoint the
// manifest's address is a loopback port nothing listens on and automatic
// checks wait a day: a driver never asks the real download site.
void apply_updater(zq::app::StartOptions& start, const UpdateOptions& options,
                   std::function<void(const std::string&)> write_line);

// Before the start: the refusing mover when asked for.
void install_mover(zq::app::App& app, const UpdateOptions& options);

}  // namespace torvanel_cmd
