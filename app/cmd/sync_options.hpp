#pragma once
// The headless driver's sync options:
//   --server URL            this process's default sync-server address
//   --no-sync-worker        no sync worker (sync_now then fails); --sync-worker
//                           is still accepted and changes nothing
//   --sync-timing K=MS,...  shorter waits: period, quiet, poll, read,
//                           backoff, backoff-max, connect (milliseconds)
//   --sync-root-ca PEM      one more trusted root certificate (test CA)

#include <optional>
#include <string>

#include <zq/app/start.hpp>
#include <zq/app/sync.hpp>

namespace zq::cmd {

struct SyncDriverOptions {
  std::optional<std::string> server;
  bool worker = true;
  app::SyncOptions sync;
};

// Consumes argv[i] (and its value) when it is one of the options above;
// false when it is not, or its value is missing or malformed.
bool parse_sync_option(int& i, int argc, char** argv, SyncDriverOptions& out);

// The server address, the sync options and whether the worker runs.
void apply_sync_options(app::StartOptions& start, const SyncDriverOptions& options);

}  // namespace zq::cmd
