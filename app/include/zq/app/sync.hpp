#pragma once
// Background synchronisation: the "sync" thread that runs a sync cycle when
// woken or every period, the status it shows the front end ("sync-status"),
// the real-time channel that wakes it when another device changed something,
// and the small operations every server-facing command shares.
//
//   auto handle = start_sync_worker(app);   // set-up: spawns and registers
//   handle->now();                           // a cycle at once
//   auto client = connection(app);           // this device's ready client
//
// Threads: "sync" (cycles) and one "sync-events" per channel generation.
// Both end when the handle is destroyed (the application's teardown).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <zq/app/app.hpp>
#include <zq/app/cmd_error.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/json.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/sync/client.hpp>
#include <zq/core/sync/error.hpp>
#include <zq/proto/account.hpp>

namespace zq::app {

class CommandTable;

inline constexpr std::string_view kSyncStatus = "sync-status";

enum class Phase : std::uint8_t { off, idle, syncing, offline, error };

struct SyncStatus {
  Phase phase = Phase::off;
  std::optional<std::int64_t> last_sync_at;  // end of the last successful cycle (ms)
  std::optional<std::string> message;        // short note for the user
  std::uint64_t last_conflicts = 0;          // resolved by the last successful cycle
  bool realtime = false;                     // the event channel has an open connection

  // {"phase","last_sync_at","message","last_conflicts","realtime"}, in this order.
  Json to_json() const;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// Every waiting time of the worker and its channel. Tests shorten them.
struct SyncTimings {
  using ms = std::chrono::milliseconds;
  ms period{60'000};            // a cycle at the latest after this long without a trigger
  ms quiet{1'500};              // quiet period after a change before the cycle
  ms credentials_poll{5'000};   // channel: retry while there are no credentials
  ms read_timeout{45'000};      // channel: longest silence of an open connection
  ms backoff_first{2'000};      // channel: first pause after a connection ended
  ms backoff_max{60'000};       // channel: the pause doubles up to this
  ms connect_timeout{10'000};   // channel: TCP connect, TLS and upgrade, each
};

// Registered by the set-up code before the worker starts (optional; the
// defaults otherwise). Read by the worker, the channel and `connection`.
struct SyncOptions {
  SyncTimings timings;
  // Tests only: one more trusted root certificate (PEM) for HTTPS and wss.
  std::filesystem::path extra_root_ca;
};

namespace detail {
struct SyncShared;
}

// The service's handle, registered as application state and as SyncHook.
class SyncHandle : public SyncHook {
 public:
  explicit SyncHandle(std::shared_ptr<detail::SyncShared> shared);
  ~SyncHandle() override;  // stop()
  // Ends the threads and waits for them. Idempotent.
  void stop();
  SyncHandle(const SyncHandle&) = delete;
  SyncHandle& operator=(const SyncHandle&) = delete;

  void now() override;
  void changed() override;
  // Restart the real-time channel, then run a cycle (callers follow with now()).
  void reconfigure();
  SyncStatus snapshot() const;

 private:
  std::shared_ptr<detail::SyncShared> shared_;
};

// Creates the status and the trigger queue and starts the "sync" thread. A
// thread that cannot be started is fatal ("启动同步线程").
std::shared_ptr<SyncHandle> spawn_sync(App& app);

// spawn_sync, then registers the handle as SyncHandle and SyncHook.
std::shared_ptr<SyncHandle> start_sync_worker(App& app);

// The vault's server address and this device's token: none without an open
// vault, without a server link, or without a readable "device-token".
struct Credentials {
  std::string server_url;
  core::SecretBytes token;
};
std::optional<Credentials> credentials(App& app);

// A client for the linked server carrying the device token, or none.
std::optional<sync::Client> connection(App& app);
bool is_connected(App& app);

// A client for `address` without a token, with the options' extra root.
sync::SyncResult<sync::Client> client_for(App& app, std::string_view address);

// The command error of a sync failure: the error's display text with the
// code `network`, the server's own code where the front end knows it, `sync`
// for other server codes and vault failures, or `rollback`.
CmdError sync_err(const sync::SyncError& e);

// This device as the server lists it: its machine name, platform "linux".
proto::DeviceInfo this_device();

// The open vault's account id; not_initialized without a vault.
CmdResult<std::string> account_id(App& app);

namespace detail {
CmdError not_connected();
}  // namespace detail

// Runs `op(const Client&)` (answering a SyncResult<T>) with this device's
// credentials on the calling thread, which may block (a blocking-pool
// command): not_connected without them, a SyncError through sync_err.
template <class Op>
auto with_client(App& app, Op& op)
    -> CmdResult<typename std::invoke_result_t<Op&, const sync::Client&>::value_type> {
  using T = typename std::invoke_result_t<Op&, const sync::Client&>::value_type;
  auto client = connection(app);
  if (!client) return std::unexpected(detail::not_connected());
  auto r = op(*client);
  if (!r) return std::unexpected(sync_err(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// sync_connect, sync_login_new_device, sync_cancel_login, sync_disconnect,
// sync_now, sync_info.
void add_sync_commands(CommandTable& table);

}  // namespace zq::app
