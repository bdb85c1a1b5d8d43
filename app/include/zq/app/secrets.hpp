#pragma once
// Tracked secret files: untracked files of a work tree (.env, keys) whose
// bytes are kept in `repo_secret` items, so that every device that has the
// repository gets the same file back.
//
// Records: the item body holds repo_id, path, content (base64), sha256,
// size, edited_on, mode, scope, owner_install_id, owner_name, notes and the
// sync merge's "conflict" copy. "base_sha256" is device-local: the digest
// last known to be equal on this device's disk and in the vault.
//
// Disk access never leaves the work tree: every folder on the way is opened
// with O_NOFOLLOW below the work tree's own folder, files are read without
// following a link and replaced through a temporary in the same folder, so
// swapping a folder for a link between the check and the use fails instead
// of reaching outside. No segment may be ".git" (any letter case).
//
// SecretHub: the live drift state of every secret and the "repo-secrets"
// thread that runs a check pass at a poke, every minute, or every 3 seconds
// while a local change settles. Lock order: pass lock, then the vault mutex
// for each vault step, then the live-map mutex for short map operations.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <zq/app/cmd_error.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/json.hpp>
#include <zq/app/sha256.hpp>
#include <zq/app/worker_loop.hpp>
#include <zq/core/item.hpp>
#include <zq/core/secret_bytes.hpp>
#include <zq/core/vault_error.hpp>
#include <zq/gitops/error.hpp>

namespace zq::vault {
class Vault;
}

namespace zq::app {

class App;
class CommandTable;

namespace secrets {

namespace fs = std::filesystem;
using core::SecretBytes;

inline constexpr std::string_view kBase = "base_sha256";
inline constexpr std::size_t kMaxBytes = 262144;
inline constexpr std::string_view kSecretsChanged = "secrets-changed";

// ---- Records ----------------------------------------------------------------

enum class Scope { all, device };
std::string_view name(Scope scope);
std::expected<Scope, std::string> scope_from_json(const Json& value);

struct Conflict {
  SecretBytes content;
  std::optional<std::string> edited_on;
  std::optional<std::int64_t> at;
};

struct Secret {
  std::string id;
  std::string repo_id;
  std::string path;
  SecretBytes content;
  std::string sha256;  // of content, computed here
  std::optional<std::uint32_t> mode;
  Scope scope = Scope::all;
  std::optional<std::string> owner_install_id;
  std::optional<std::string> owner_name;
  std::optional<std::string> edited_on;
  std::optional<std::string> notes;
  std::optional<Conflict> conflict;
  std::int64_t updated_at = 0;

  static Secret parse(const vault::Item& item);
};

// Sets "content", "sha256", "size" and "edited_on" (this machine) in `body`.
void content_fields(nlohmann::json& body, std::span<const std::uint8_t> bytes);

// ---- Disk -------------------------------------------------------------------

// A checked place inside a work tree.
struct Target {
  fs::path root;
  std::vector<std::string> segments;  // the path's components
  fs::path full() const;
};

struct Disk {
  SecretBytes bytes;
  std::string sha256;
  std::uint32_t mode = 0;  // & 0o777
  std::optional<std::chrono::system_clock::time_point> modified;
};

// Messages are the user's texts ("路径不安全：…" and the like).
std::expected<Target, std::string> safe_target(const fs::path& root, const std::string& rel);
// None when the file is absent (also when a folder on the way is missing).
std::expected<std::optional<Disk>, std::string> read_disk(const Target& target);
// Atomic replace with mode `mode & 0o600` (0o600 when none or 0).
std::expected<void, std::string> write_disk(const Target& target, std::span<const std::uint8_t> bytes,
                                            std::optional<std::uint32_t> mode);

namespace testing {
// Runs between the checks of read_disk/write_disk's caller and the walk, so a
// test can swap a folder for a link at the worst moment.
void set_before_walk(std::function<void()> hook);
}  // namespace testing

bool default_scope(std::string_view rel);
std::string mask(std::string_view value);

struct EnvPair {
  std::string key;
  SecretBytes value;
};
// Nothing when the bytes are not a simple .env file.
std::optional<std::vector<EnvPair>> parse_env(std::span<const std::uint8_t> bytes);

// ---- Vault and git ----------------------------------------------------------

// Repository id → "local_path" of every repository with one (vault held).
vault::VaultResult<std::map<std::string, std::string>> repo_roots(vault::Vault& vault);
CmdResult<fs::path> repo_root(App& app, const std::string& repo_id);
CmdResult<vault::Item> load(App& app, const std::string& id);
CmdError git_err(const gitops::GitError& e);
std::expected<void, std::string> ensure_ignored(const fs::path& root, const std::string& rel);

struct TrackFailure {
  std::string message;
  bool created = false;  // the record exists although a later step failed
};
std::expected<void, TrackFailure> track_one(App& app, const std::string& repo_id, const fs::path& root,
                                            const std::string& rel, Scope scope, bool exclude);

// ---- Drift ------------------------------------------------------------------

enum class Kind { in_sync, local_changed, vault_changed, conflict, vault_conflict, local_deleted, not_cloned,
                  other_device, blocked };
std::string_view name(Kind kind);

struct State {
  Kind kind = Kind::in_sync;
  std::string reason;  // blocked only
  Json to_json() const;
  friend bool operator==(const State&, const State&) = default;
};

struct Live {
  State state;
  std::int64_t at = 0;
};

struct Work {
  Secret secret;
  std::optional<std::string> base;
  std::optional<fs::path> root;
};

struct Snapshot {
  std::string install_id;
  std::vector<Work> works;
};

struct Timing {
  std::chrono::milliseconds idle{60'000};    // between passes without a poke
  std::chrono::milliseconds pending{3'000};  // while a local change settles
  // Called at the start of every pass of the thread (tests count passes).
  std::function<void()> on_pass;
};

class SecretHub : public SecretHook {
 public:
  explicit SecretHub(Timing timing = {});
  ~SecretHub() override;  // stop()
  // Ends the worker thread; no pass runs afterwards. Idempotent.
  void stop();
  SecretHub(const SecretHub&) = delete;
  SecretHub& operator=(const SecretHub&) = delete;

  void poke() override;
  void forget() override;

  void set_live(const std::string& id, State state, std::int64_t at);
  std::optional<Live> live(const std::string& id);
  void erase_live(const std::string& id);
  // Drops entries not in `ids`; true when one went.
  bool keep_only(const std::vector<std::string>& ids);
  std::size_t attention();
  // Stores the count; true when it differs from the last one (or is the first).
  bool push_tray_count(std::size_t count);

  template <class F>
  auto with_live(F&& f) {
    std::lock_guard lock(live_mutex_);
    return f(live_);
  }

  std::mutex& pass_lock() { return pass_mutex_; }

  // Starts "repo-secrets": a pass at each batch of pokes, else after
  // timing.idle (timing.pending while a local change settles).
  void start(App& app);

 private:
  Timing timing_;
  std::mutex live_mutex_;
  std::map<std::string, Live> live_;
  std::mutex tray_mutex_;
  std::optional<std::size_t> tray_count_;
  std::mutex pass_mutex_;
  WorkerLoop loop_;
};

SecretHub& hub(App& app);

// Creates the hub, registers it as itself and as the SecretHook, and starts
// "repo-secrets" unless `start` is false (tests run passes themselves).
std::shared_ptr<SecretHub> spawn(App& app, Timing timing = {}, bool start = true);

CmdResult<Snapshot> snapshot(App& app, const std::optional<std::string>& repo_id);
// One pass; true when a local change waits to settle.
bool check_all(App& app);
bool settled(std::optional<std::chrono::system_clock::time_point> modified);

enum class Choice { disk, vault, other };
std::expected<Choice, std::string> choice_from_json(const Json& value);
CmdResult<void> resolve(App& app, const std::string& id, Choice choice);

}  // namespace secrets

// secret_diff, secret_resolve, secret_exclude, secret_untrack,
// secret_set_scope, secret_check, secret_track, secret_scan, secret_list.
void add_secret_commands(CommandTable& table);

}  // namespace zq::app
