// The repository hub: live state and its JSON, the wake channel and the
// repo-fetch thread, the menu-bar counts, the git check, the record loader
// every command and worker uses, and the parallel status refresh.

#include <zq/app/app.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/log.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/parallel.hpp>

namespace zq::app::repos {

namespace {
// Holds what is currently known about repositories in memory, counts pending updates for the tray
// and turns live state into JSON events. repos() reads the records from the vault and replaces the
// hub's hidden set; refresh_status() then probes the folders of a list in parallel and stores the
// results by repository id, which updates(), refresh_tray() and emit_live() read. The background
// loop runs a fetch pass per period until stop(), which ends it before joining the threads given
// to run_owned().
constexpr std::size_t kStatusWorkers = 8;

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

// op_from_json accepts these same spellings, so a name written to JSON reads back as the same Op;
// change both together.
std::string_view name(Op op) {
  switch (op) {
    case Op::clone: return "clone";
    case Op::pull: return "pull";
    case Op::fetch: return "fetch";
  }
  return "fetch";
}

std::expected<Op, std::string> op_from_json(const Json& value) {
  if (!value.is_string()) return std::unexpected(json_read::invalid_type(value, "a string"));
  // get_ref throws when the value has another type, so the string check must come first.
  const auto& s = value.get_ref<const std::string&>();
  if (s == "clone") return Op::clone;
  if (s == "pull") return Op::pull;
  if (s == "fetch") return Op::fetch;
  return std::unexpected(json_read::unknown_variant(s, "one of `clone`, `pull`, `fetch`"));
}

Json status_json(const RepoStatus& s) {
  Json o = Json::object();
  o["branch"] = opt_text(s.branch);
  o["oid"] = opt_text(s.oid);
  o["upstream"] = opt_text(s.upstream);
  o["ahead"] = s.ahead;
  o["behind"] = s.behind;
  o["staged"] = s.staged;
  o["modified"] = s.modified;
  o["conflicted"] = s.conflicted;
  o["untracked"] = s.untracked;
  return o;
}

// Writes all six keys on every call, with null for what is unknown, so a receiver can replace its
// old values. Other keys of out, such as the id set by emit_live, are left alone.
void put_live(Json& out, const Live& live) {
  out["status"] = live.status ? status_json(*live.status) : Json(nullptr);
  out["state"] = live.state ? Json(std::string(gitops::ops::name(*live.state))) : Json(nullptr);
  out["error"] = opt_text(live.error);
  if (live.last_op) {
    Json o = Json::object();
    o["op"] = std::string(name(live.last_op->op));
    // to_json() returns text; parsing it nests the outcome as a value instead of a quoted string.
    o["outcome"] = Json::parse(live.last_op->outcome.to_json());
    o["at"] = live.last_op->at;
    out["last_op"] = std::move(o);
  } else {
    out["last_op"] = nullptr;
  }
  out["running"] = live.running ? Json(std::string(name(*live.running))) : Json(nullptr);
  out["checked_at"] = live.checked_at ? Json(*live.checked_at) : Json(nullptr);
}

Json BatchProgress::to_json() const {
  Json o = Json::object();
  o["op"] = std::string(name(op));
  o["total"] = total;
  o["done"] = done;
  o["background"] = background;
  return o;
}

// ---- RepoHub ----------------------------------------------------------------

RepoHub::RepoHub(HubTiming timing) : timing_(std::move(timing)), loop_("repo-fetch", timing_.pass_every) {}

RepoHub::~RepoHub() { stop(); }

void RepoHub::stop() {
  loop_.stop();
  std::vector<std::thread> owned;
  {
    // Closing and taking the threads under one lock means no thread can be added after the swap.
    // The joins happen after the lock is released, because a running worker may itself call
    // run_owned() and would otherwise wait for the mutex while being waited for.
    std::lock_guard lock(owned_mutex_);
    closed_ = true;
    owned.swap(owned_);
  }
  for (auto& t : owned)
    if (t.joinable()) t.join();
}

void RepoHub::run_owned(std::function<void()> work) {
  std::lock_guard lock(owned_mutex_);
  // After stop() the work is dropped without notice, since nothing would join its thread.
  if (closed_) return;
  owned_.emplace_back(std::move(work));
}

void RepoHub::poke() { loop_.poke(); }

void RepoHub::forget() {
  std::lock_guard lock(mutex_);
  state_.live.clear();
  state_.last_fetch_at.reset();
}

bool RepoHub::busy() {
  std::lock_guard lock(mutex_);
  return state_.foreground_batches != 0;
}

std::size_t RepoHub::updates() {
  std::lock_guard lock(mutex_);
  // Counts repositories, not commits: visible ones 3 and 1 behind plus a hidden one 2 behind give
  // 2.
  std::size_t n = 0;
  for (const auto& [id, live] : state_.live)
    if (live.status && live.status->behind > 0 && !state_.hidden.contains(id)) ++n;
  return n;
}

void RepoHub::refresh_tray(App& app) {
  const std::size_t u = updates();
  const bool b = busy();
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // tray_busy is empty until the first call, so that call counts as a change even when idle with
    // no updates.
    changed = !state_.tray_busy || *state_.tray_busy != b || state_.tray_updates != u;
    state_.tray_updates = u;
    state_.tray_busy = b;
  }
  if (!changed) return;
  // Called with the mutex released, so a tray that reads updates() or busy() does not meet a lock
  // held here.
  if (auto* tray = app.registry().get<TrayHook>()) tray->refresh();
}

void RepoHub::start(App& app) {
  // Tests may shorten the timing after construction, before the start.
  loop_.set_period(timing_.pass_every);
  // A thread that cannot start throws std::system_error; the caller ends
  // the application at start-up.
  loop_.start([&app] {
    try {
      background_fetch(app);
    } catch (const std::exception& e) {
      log::get("repos")->error("后台 fetch 失败：{}", e.what());
    }
  });
}

RepoHub& hub(App& app) { return app.require<RepoHub>(); }

// ---- Loading and checking ---------------------------------------------------

gitops::GitResult<std::string> git_version(App& app) {
  RepoHub& h = hub(app);
  // Only a successful answer is kept. After a failure the next call checks again, so git installed
  // meanwhile is found without a restart.
  if (auto kept = h.with_state([](HubState& s) { return s.git_version; })) return *kept;
  auto v = h.timing().git_version();
  if (!v) return v;
  h.with_state([&](HubState& s) { s.git_version = *v; });
  return v;
}

CmdResult<void> ensure_git(App& app) {
  auto v = git_version(app);
  if (!v) return std::unexpected(CmdError::make(code::git_missing, v.error().message()));
  return {};
}

CmdResult<std::vector<Repo>> repos(App& app) {
  struct Loaded {
    bool migrated = false;
    std::vector<Repo> list;
  };
  auto loaded = with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<Loaded> {
    // Migration runs before loading so that load_repos sees the group_id values it has just
    // written.
    auto migrated = migrate_legacy_groups(v);
    if (!migrated) return std::unexpected(migrated.error());
    auto list = load_repos(v);
    if (!list) return std::unexpected(list.error());
    return Loaded{*migrated, std::move(*list)};
  });
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (loaded->migrated) notify(app, kItemsChanged);
  std::set<std::string> hidden;
  for (const auto& r : loaded->list)
    if (r.hidden) hidden.insert(r.id);
  // The set is replaced whole, so ids that were deleted or made visible again drop out of it.
  hub(app).with_state([&](HubState& s) { s.hidden = std::move(hidden); });
  return std::move(loaded->list);
}

void refresh_status(App& app, const std::vector<Repo>& list) {
  RepoHub& h = hub(app);
  std::vector<std::pair<std::string, fs::path>> folders;
  for (const auto& r : list)
    if (r.local_path) folders.emplace_back(r.id, fs::path(*r.local_path));
  gitops::parallel::run_parallel(
      folders, kStatusWorkers, [](const std::pair<std::string, fs::path>& f) { return probe(f.second); },
      [&](std::size_t i, Probe p) {
        const std::int64_t now = now_ms(app);
        h.with_state([&](HubState& s) {
          // i indexes folders, not list: with A, B without a path, and C, the result for C arrives
          // as 1. Only the probe's fields are assigned, so last_op and running survive a refresh.
          Live& live = s.live[folders[i].first];
          live.state = p.state;
          live.status = std::move(p.status);
          live.error = std::move(p.error);
          live.checked_at = now;
        });
      });
  app.emit("repos-changed", nullptr);
  h.refresh_tray(app);
}

void emit_live(App& app, const std::string& id) {
  auto copy = hub(app).with_state([&](HubState& s) -> std::optional<Live> {
    // find() rather than operator[], so an unknown id neither creates an entry nor sends an event.
    auto it = s.live.find(id);
    if (it == s.live.end()) return std::nullopt;
    return it->second;
  });
  if (!copy) return;
  Json payload = Json::object();
  payload["id"] = id;
  put_live(payload, *copy);
  app.emit("repo-progress", payload);
}

}  // namespace zq::app::repos
