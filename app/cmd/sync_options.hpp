#pragma once
// The headless driver's sync options:
//   --server URL            this process's default sync-server address
//   --sync-worker           start the sync worker as the desktop set-up does
//   --sync-timing K=MS,...  shorter waits: period, quiet, poll, read,
//                           backoff, backoff-max, connect (milliseconds)
//   --sync-root-ca PEM      one more trusted root certificate (test CA)

#include <optional>
#include <string>

#include <zq/app/app.hpp>
#include <zq/app/sync.hpp>

namespace zq::cmd {

struct SyncDriverOptions {
  std::optional<std::string> server;
  bool worker = false;
  app::SyncOptions sync;
};

// Consumes argv[i] (and its value) when it is one of the options above;
// false when it is not, or its value is missing or malformed.
bool parse_sync_option(int& i, int argc, char** argv, SyncDriverOptions& out);

// Before the first command: the server address and the sync options.
void apply_sync_options(app::App& app, const SyncDriverOptions& options);

// After AppState is registered: starts the worker when asked for.
void start_sync(app::App& app, const SyncDriverOptions& options);

}  // namespace zq::cmd
