#pragma once
// The built-in SSH agent of the application: the hub that holds its state
// (server task, confirmation queue, remembered approvals, usage history,
// unlock gate), the vault backend that answers the protocol server, and the
// two commands of the confirmation window.
//
// Waiting happens on the client connection's own thread: a signing request
// waits for the user's answer, a key listing made while the vault is locked
// waits for an unlock. The hub's mutex is held only for short bookkeeping,
// never across a wait, a vault access, a window call or an event.

#include <array>
#include <atomic>
#include <expected>
#include <span>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <zq/app/cmd_error.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/json.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/core/crypto/keys.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/ssh/agent.hpp>
#include <zq/ssh/peer.hpp>

namespace zq::app {

class App;
class CommandTable;

namespace agent {

enum class Answer { deny, once, remember };
std::optional<Answer> answer_from(std::string_view text);

struct ConfirmRequest {
  std::uint64_t id = 0;
  std::string key_id;
  std::string key_name;
  std::string fingerprint;
  std::optional<std::string> app;
  std::vector<std::string> commands;
  std::string origin;
  std::optional<std::string> host;
  bool forwarded = false;
  bool locked = false;
  std::int64_t deadline = 0;
  // The client's executable as the window shows it ("exe"), and the key its
  // remembered approval is kept under: that file's path, device and inode
  // (with the origin label).
  // Without a known executable nothing is remembered.
  std::optional<std::string> exe;
  std::string approval;  // not shown
  Json to_json() const;
};

struct Usage {
  std::int64_t at = 0;
  std::string key_name;
  std::string client;
  std::optional<std::string> host;
  bool allowed = false;
  Json to_json() const;
};

struct AgentFailure {
  std::string message;
  bool service_conflict = false;
};

// The bounds of the waits; tests shorten them.
struct Timing {
  std::chrono::milliseconds confirm{60'000};      // a signing request waits this long for the user
  std::chrono::milliseconds unlock_wait{60'000};  // a key listing waits this long for an unlock
  std::chrono::milliseconds prompt_gap{30'000};   // at most one unlock prompt this often
  std::chrono::milliseconds cache_load_pause{0};  // tests: widen the window of a cache load
  // Tests: told "load" when a locked-state cache load has read the file (before
  // its pause) and "refreshed" when a background rewrite has ended, written or
  // not, so a test waits for the step instead of guessing how long it takes.
  std::function<void(std::string_view step)> on_cache_step;
};

inline constexpr std::size_t kRecentLines = 20;
inline constexpr const char* kDenied = "用户拒绝或超时未确认";
inline constexpr const char* kNotOffered = "这把私钥没有提供给 Agent";

// A one-shot signal a waiting thread sleeps on.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  bool fired = false;
  std::optional<Answer> answer;
};

struct Ticket {
  std::uint64_t id = 0;
  std::shared_ptr<Signal> woken;
};

// The socket path: $XDG_RUNTIME_DIR/dev.torvanel.torvanel/agent.sock when the
// variable names an absolute folder of ours with mode 0700, else agent.sock
// beside the vault file.
std::filesystem::path endpoint(App& app);

// Whether a vault exists, and whether it is unlocked.
struct VaultState {
  std::string account_id;
  bool unlocked = false;
};
std::optional<VaultState> vault_state(App& app);

// The server's host as the user's known_hosts names it (brackets removed),
// else the key's SHA-256 fingerprint.
std::string host_label(const ssh::PublicKey& host_key);
std::string host_label_in(const std::string& known_hosts_text, const ssh::PublicKey& host_key);

// ---- Locked-state key cache (agent-cache.bin beside the vault) -------------

inline constexpr const char* kCacheFile = "agent-cache.bin";

// One offered key as the cache keeps it.
struct CachedKey {
  std::string id;
  std::string name;
  std::string fingerprint;
  std::string public_key;
  core::SecretBytes private_key;
  bool confirm = true;
  bool from_group = false;
};

struct CachePayload {
  std::int64_t saved_at = 0;
  std::vector<CachedKey> keys;
};

// The opened cache: the keys whose public key parses, in payload order.
struct Cached {
  std::vector<std::pair<ssh::PublicKey, CachedKey>> keys;
  std::array<std::uint8_t, 32> digest{};
  std::int64_t saved_at = 0;
  static Cached from(CachePayload payload);
};

struct CacheView {
  std::size_t count = 0;
  std::int64_t saved_at = 0;
  Json to_json() const;
};

// `ssh_agent_persist` on and the mode `agent`.
bool persist_wanted(App& app);
std::filesystem::path cache_path(App& app);
// SHA-256 of the keys' compact JSON array (the payload's "keys" text).
std::array<std::uint8_t, 32> keys_digest(const std::vector<CachedKey>& keys);
// Compact JSON of the payload, in a wiped buffer.
core::SecretBytes payload_text(const CachePayload& payload);
// Strict reader: every member required, none twice; others ignored.
std::optional<CachePayload> parse_payload(std::string_view text);
// Atomic write through agent-cache.tmp (0600, flushed, renamed).
std::expected<void, std::string> write_cache(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

class AgentHub : public AgentHook {
 public:
  explicit AgentHub(App& app, Timing timing = {});
  ~AgentHub() override;
  AgentHub(const AgentHub&) = delete;
  AgentHub& operator=(const AgentHub&) = delete;

  const Timing& timing() const noexcept { return timing_; }

  // ---- lifecycle
  void start();
  void stop();
  void set_state(std::uint64_t generation, bool running, std::optional<AgentFailure> failure);
  void vault_changed(bool unlocked) override;
  void refresh_cache_soon() override;
  void forget() override;

  // ---- offered keys
  // The keys offered to clients (public parts only): read from the vault at
  // the first request that needs them and kept until drop_offered (which
  // every change notification, a lock and an account switch call) or until
  // a sync cycle ends.
  using OfferedKeys = std::shared_ptr<const std::vector<sshkeys::KeyEntry>>;
  CmdResult<OfferedKeys> offered_keys();
  void drop_offered();

  // ---- locked-state cache
  // The cache key of `account` from the keychain (created when asked).
  CmdResult<std::optional<crypto::Key32>> cache_key(const std::string& account, bool create);
  // The opened cache, loading the file once; none when there is none.
  std::shared_ptr<const Cached> cached();
  // Rewrites the file when the offered keys changed.
  CmdResult<void> refresh_cache();
  // Removes the file and the keychain entries; never fails.
  void wipe_cache();
  std::optional<CacheView> cache_view();
  // Process end: stop, release every waiter, close the open connections.
  void shutdown();
  void emit_changed();

  struct Status {
    bool running = false;
    bool starting = false;
    std::optional<std::string> error;
    bool service_conflict = false;
    std::uint64_t generation = 0;
  };
  Status status();

  // ---- confirmation queue
  std::optional<Answer> ask(ConfirmRequest request);
  void answer(std::uint64_t id, Answer answer);
  std::optional<Json> pending();
  // Whether (key, client executable) was remembered; never for an empty approval key.
  bool approved(const std::string& key_id, const std::string& approval);
  void deny_all();
  std::uint64_t next_request_id() { return ++next_id_; }

  // ---- unlock gate
  std::optional<Ticket> prompt_unlock(const ssh::peer::Client& client);
  // Waits for an unlock, the ticket's wake or the bound; true when unlocked.
  bool wait_unlock(const Ticket& ticket);
  void finish(std::uint64_t ticket_id);
  void dismiss_unlock();

  // ---- usage history
  void add_usage(Usage usage);
  std::vector<Usage> recent();

  bool unlocked() const { return unlocked_.load(); }

 private:
  struct Pending {
    ConfirmRequest request;
    std::shared_ptr<Signal> reply;
  };
  struct Waiter {
    std::uint64_t id = 0;
    std::shared_ptr<Signal> wake;
  };
  struct Task;

  static void send(const std::shared_ptr<Signal>& s, std::optional<Answer> a);
  void run_task(std::shared_ptr<Task> task, std::uint64_t generation);
  void reset_gate();

  App& app_;
  Timing timing_;
  std::atomic<bool> unlocked_{false};

  // Locked-state cache. A load or rewrite notes the wipe generation and the
  // account when it starts and stores nothing when either moved meanwhile,
  // so a wipe or an account switch is never undone by work begun before it.
  struct CacheState {
    enum class Kind { not_loaded, absent, loaded } kind = Kind::not_loaded;
    std::shared_ptr<const Cached> cached;
    std::string account;
    std::uint64_t generation = 0;
  };
  std::mutex cache_mutex_;
  CacheState cache_;
  std::mutex memo_mutex_;
  std::optional<std::pair<std::string, crypto::Key32>> cache_key_memo_;
  // Offered keys, public parts only, dropped with every change; a read begun
  // before a drop or another read keeps nothing (generation).
  std::mutex offered_mutex_;
  OfferedKeys offered_;
  std::uint64_t offered_generation_ = 0;
  std::mutex refresh_lock_;
  std::atomic<bool> refreshing_{false};
  std::atomic<std::uint64_t> next_id_{0};

  std::mutex mutex_;  // guards everything below
  std::deque<Pending> queue_;
  std::set<std::pair<std::string, std::string>> approved_;  // (key id, approval key)
  std::deque<Usage> recent_;
  // Unlock gate.
  std::vector<Waiter> waiters_;
  std::set<std::string> waiting_;
  std::set<std::string> dismissed_;
  std::optional<std::chrono::steady_clock::time_point> last_event_;
  bool after_dismissal_ = false;
  std::uint64_t next_ticket_ = 0;
  // Server task.
  std::optional<std::string> error_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Task> task_;
  bool running_ = false;
  bool service_conflict_ = false;
};

// The protocol server's backend over the vault.
class VaultBackend : public ssh::agent::Backend {
 public:
  explicit VaultBackend(App& app) : app_(app) {}
  std::vector<ssh::agent::Offer> identities(const ssh::agent::Peer& peer) override;
  std::expected<ssh::Signature, std::string> sign(const ssh::agent::Peer& peer, const ssh::PublicKey& key,
                                                  std::span<const std::uint8_t> data, std::uint32_t flags) override;

 private:
  App& app_;
};

// Creates and registers the hub (also as the AgentHook) and starts the agent
// when the SSH mode is "agent".
std::shared_ptr<AgentHub> set_up(App& app, Timing timing = {});

// The window layer's calls: closing the confirmation window denies every
// waiting request; closing the main window, hide_panel and the panel
// shortcut dismiss the unlock prompt. Nothing without a hub.
void on_confirm_closed(App& app);
void on_unlock_dismissed(App& app);

}  // namespace agent

// ssh_confirm_pending, ssh_confirm_answer.
void add_agent_commands(CommandTable& table);

}  // namespace zq::app

namespace zq::app {
namespace agent {

// Stores the current SSH key group (none clears it) and tells the menu, the
// key-files worker, the locked-state cache and the pages.
CmdResult<void> set_current_group(App& app, std::optional<std::string> id);

}  // namespace agent

// ssh_set_group, ssh_set_mode, ssh_agent_info, ssh_agent_setup,
// ssh_agent_restart, ssh_agent_persist.
void add_ssh_agent_commands(CommandTable& table);

}  // namespace zq::app
