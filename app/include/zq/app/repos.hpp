#pragma once
// Repositories the user keeps in the vault, and the hub that works on them.
//
// Records: a `git_repo` item's body holds what every device shares (name,
// remote, group, default branch, credential reference, notes, tags); the
// clone's folder, automatic pull and hidden are device-local values that
// never sync. A folder of this device therefore comes only from the
// device-local "local_path" or from clone_target below the root.
//
// RepoHub: the live state of every repository (last status, last operation,
// operation running now), the progress of the batch started last, the
// bookkeeping that keeps background fetches out of the user's way, and the
// "repo-fetch" thread. Its state mutex is held only for bookkeeping, never
// while git runs, a dialog is open, an event is emitted or the vault or
// settings mutex is held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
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
#include <zq/app/worker_loop.hpp>
#include <zq/core/vault_error.hpp>
#include <zq/gitops/cmd.hpp>
#include <zq/gitops/ops.hpp>
#include <zq/gitops/status.hpp>

namespace zq::vault {
class Vault;
}

namespace zq::app {

class App;
class CommandTable;

namespace repos {

namespace fs = std::filesystem;
using gitops::ops::LocalState;
using gitops::status::RepoStatus;

// Device-local keys.
inline constexpr std::string_view kLocalPath = "local_path";
inline constexpr std::string_view kAutoPull = "auto_pull";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kCloneDir = "clone_dir";

// ---- Records ----------------------------------------------------------------

struct RepoGroup {
  std::string id;
  std::string name;
  std::optional<std::string> clone_dir;  // device-local; empty counts as none
  friend bool operator==(const RepoGroup&, const RepoGroup&) = default;
};

struct Repo {
  std::string id;
  std::string name;
  std::string url;  // trimmed; may be empty
  std::vector<std::string> tags;
  std::optional<RepoGroup> group;  // none when "group_id" names no repository group
  std::optional<std::string> default_branch;
  std::optional<std::string> auth_ref;
  std::optional<std::string> notes;
  std::optional<std::string> local_path;  // device-local; empty counts as none
  std::int64_t updated_at = 0;
  bool auto_pull = true;  // false only for the device-local "0"
  bool hidden = false;    // true only for the device-local "1"
};

// The caller holds the vault lock for these three (with_vault).
// Repository groups by lower-cased name, each with its "clone_dir".
vault::VaultResult<std::vector<RepoGroup>> load_groups(vault::Vault& vault);
// Every repository record, ungrouped first, then by lower-cased group name,
// then by lower-cased name (full Unicode mapping, root locale); ties keep
// the newest-first order of the index.
vault::VaultResult<std::vector<Repo>> load_repos(vault::Vault& vault);
// Rewrites records that still name their group by "group": the key goes, and
// a usable name without a usable "group_id" becomes the id of that group
// (created when missing). True when a record was stored.
vault::VaultResult<bool> migrate_legacy_groups(vault::Vault& vault);

// $HOME when it is absolute, else the password database's home, else "/".
fs::path home();
// A typed folder: trimmed; a leading "~" alone or before "/" or "\" is the
// home folder; everything else unchanged (relative paths stay relative).
fs::path expand(std::string_view typed);
// The setting repo_root expanded, or ~/code when it is unset or blank.
fs::path effective_root(App& app);
// Where `repo` is (or would be) cloned: its "local_path"; else the sanitized
// name under the group's clone_dir, the group's folder below the root, or
// the root. None when the name gives no folder name.
std::optional<fs::path> clone_target(const fs::path& root, const Repo& repo);

// The HTTPS credential of `url` from the API-key item `auth_ref` (caller
// holds the vault lock). Only a GitHub ("x-access-token") or GitLab
// ("oauth2") key, only for the service's own git host or the host of the
// key's "base_url", only over https (plain http to 127.0.0.1, ::1 or
// localhost alone), and only texts that cannot add lines or fields to git's
// credential answer. Never fails: anything unusable gives none.
std::optional<gitops::Credential> credential_for(vault::Vault& vault, std::string_view url,
                                                 const std::optional<std::string>& auth_ref);

struct Probe {
  LocalState state = LocalState::missing;
  std::optional<RepoStatus> status;
  std::optional<std::string> error;
};
// The folder's state and, for a repository, its status (git's error as text).
Probe probe(const fs::path& folder);

// ---- Hub state --------------------------------------------------------------

enum class Op { clone, pull, fetch };
std::string_view name(Op op);
std::expected<Op, std::string> op_from_json(const Json& value);

struct LastOp {
  Op op = Op::fetch;
  gitops::ops::Outcome outcome;
  std::int64_t at = 0;
};

struct Live {
  std::optional<RepoStatus> status;
  std::optional<LocalState> state;
  std::optional<std::string> error;
  std::optional<LastOp> last_op;
  std::optional<Op> running;
  std::optional<std::int64_t> checked_at;
};
// Writes the six keys of `live` into `out` in their order, null when absent.
void put_live(Json& out, const Live& live);
Json status_json(const RepoStatus& s);

struct BatchProgress {
  Op op = Op::fetch;
  std::size_t total = 0;
  std::size_t done = 0;
  bool background = false;
  Json to_json() const;
};

struct HubState {
  std::map<std::string, Live> live;
  std::set<std::string> hidden;
  std::optional<std::int64_t> last_fetch_at;
  std::optional<std::string> git_version;
  std::optional<BatchProgress> batch;
  std::uint64_t batch_serial = 0;
  std::uint64_t next_serial = 0;
  std::size_t foreground_batches = 0;
  std::size_t background_batches = 0;
  bool yield_background = false;
  std::size_t tray_updates = 0;
  std::optional<bool> tray_busy;
};

// Waits and checks of the hub; tests shorten them.
struct HubTiming {
  std::chrono::milliseconds pass_every{60'000};  // repo-fetch thread without a poke
  std::chrono::milliseconds busy_wait{60'000};   // a user job waiting for a busy repository
  std::chrono::milliseconds busy_poll{200};
  // git's version check; tests stand in a missing git.
  std::function<gitops::GitResult<std::string>()> git_version = [] { return gitops::git_version(); };
};

class RepoHub : public RepoHook {
 public:
  explicit RepoHub(HubTiming timing = {});
  ~RepoHub() override;  // stop()
  RepoHub(const RepoHub&) = delete;
  RepoHub& operator=(const RepoHub&) = delete;

  // A background pass soon, when the thread runs; pokes during a pass merge
  // into one more pass (each pass loads the records afresh).
  void poke() override;
  // Account switch, local-data wipe: no live state, next pass due at once.
  void forget() override;
  // A batch the user started is running.
  bool busy();
  // Shown repositories whose last status is behind its upstream.
  std::size_t updates();
  // Refreshes the menu bar when busy or updates changed since the last time.
  void refresh_tray(App& app);

  // Starts the repo-fetch thread: a pass at each poke, or after pass_every.
  void start(App& app);
  // Ends the repo-fetch thread and joins the owned work. Idempotent.
  void stop();
  // Runs `work` on a thread of its own that the hub joins when it goes, so
  // the work never outlives the application it uses.
  void run_owned(std::function<void()> work);

  // Runs `f(HubState&)` under the state mutex.
  template <class F>
  auto with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  const HubTiming& timing() const { return timing_; }
  // Tests change the timing between batches, never while one runs.
  HubTiming& timing_for_tests() { return timing_; }

 private:
  HubTiming timing_;
  std::mutex mutex_;
  HubState state_;

  std::mutex owned_mutex_;
  bool closed_ = false;             // under owned_mutex_
  std::vector<std::thread> owned_;  // under owned_mutex_
  WorkerLoop loop_;
};

// The registered hub (set up at start, before any command).
RepoHub& hub(App& app);

// git's version, kept after the first success; the error is not kept.
gitops::GitResult<std::string> git_version(App& app);
// git_missing with the git error's text when git cannot run.
CmdResult<void> ensure_git(App& app);
// Migrates legacy groups and loads the records under the vault lock;
// announces a migration as items-changed and rebuilds the hidden set.
CmdResult<std::vector<Repo>> repos(App& app);
// Probes the folders of the repositories that have one, 8 at a time, then
// emits "repos-changed" and refreshes the menu bar (also for none).
void refresh_status(App& app, const std::vector<Repo>& list);
// "repo-progress" with the repository's live state; nothing without one.
void emit_live(App& app, const std::string& id);

// ---- Batches ----------------------------------------------------------------

struct Job {
  std::string id;
  std::string url;
  fs::path target;
  std::optional<gitops::Credential> credential;
};
using Decided = std::vector<std::pair<std::string, gitops::ops::Outcome>>;

struct BatchSummary {
  Op op = Op::fetch;
  std::size_t total = 0, updated = 0, up_to_date = 0, fetched = 0, cloned = 0, linked = 0, skipped = 0,
              failed = 0;
  void count(const gitops::ops::Outcome& o);
  Json to_json() const;
};

// Creates the hub with its repo-fetch thread and registers it as the hub and
// as the repository hook. Once, at start, before any command runs.
std::shared_ptr<RepoHub> spawn(App& app, HubTiming timing = {});

// One pass of the repo-fetch thread.
void background_fetch(App& app);
// Pulls every shown repository with automatic pull on, on a thread of its own.
void pull_all_in_background(App& app);
// With ids: exactly those, in list order. Without: the shown ones the op fits.
std::vector<Repo> select(const std::vector<Repo>& list, Op op, const std::vector<std::string>* ids);
struct Jobs {
  std::vector<Job> jobs;
  Decided decided;
};
// The caller holds the vault lock (credentials are read).
Jobs make_jobs(vault::Vault& vault, const std::vector<Repo>& chosen, Op op, const fs::path& root);
// Runs one batch to its end on up to repo_concurrency workers.
BatchSummary run_batch(App& app, Op op, std::vector<Job> jobs, const Decided& decided, bool background);
// Records an outcome as the last operation, except that a quiet background
// result does not hide the user's last clone or pull.
void record(App& app, Live& live, Op op, const gitops::ops::Outcome& outcome, bool background);

}  // namespace repos

// repo_list, repo_run, repo_refresh, repo_open.
void add_repo_commands(CommandTable& table);

}  // namespace zq::app
