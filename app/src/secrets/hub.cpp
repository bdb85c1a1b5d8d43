// The secret-file hub: live drift states, the wake channel and the
// "repo-secrets" thread, and the check pass that classifies every tracked
// secret and repairs one-sided changes when secret_auto is on.

#include <algorithm>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/log.hpp>
#include <zq/app/secrets.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>
#include <zq/gitops/ops.hpp>

namespace zq::app::secrets {

namespace {
// How long a file must have been left unmodified before its content is copied to the vault, so
// that a save still in progress is not picked up.
constexpr auto kSettle = std::chrono::seconds(2);

// Selects the states attention() counts for the tray. local_changed and vault_changed are left out
// because the pass repairs them itself when it runs automatically.
bool needs_user(Kind k) {
  return k == Kind::conflict || k == Kind::vault_conflict || k == Kind::local_deleted || k == Kind::blocked;
}

State blocked(std::string reason) { return State{Kind::blocked, std::move(reason)}; }
}  // namespace

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::in_sync: return "in_sync";
    case Kind::local_changed: return "local_changed";
    case Kind::vault_changed: return "vault_changed";
    case Kind::conflict: return "conflict";
    case Kind::vault_conflict: return "vault_conflict";
    case Kind::local_deleted: return "local_deleted";
    case Kind::not_cloned: return "not_cloned";
    case Kind::other_device: return "other_device";
    case Kind::blocked: return "blocked";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "blocked";
}

Json State::to_json() const {
  Json o = Json::object();
  o["kind"] = std::string(name(kind));
  if (kind == Kind::blocked) o["reason"] = reason;
  return o;
}

// ---- SecretHub --------------------------------------------------------------

SecretHub::SecretHub(Timing timing) : timing_(std::move(timing)), loop_("repo-secrets", timing_.idle) {}

// Joins the thread while the map and mutexes its pass uses still exist; members are destroyed only
// after this body.
SecretHub::~SecretHub() { stop(); }

void SecretHub::stop() { loop_.stop(); }

void SecretHub::poke() { loop_.poke(); }

// The next pass fills the map again and, finding no earlier state for an id, treats each one as
// changed and emits the event.
void SecretHub::forget() {
  std::lock_guard lock(live_mutex_);
  live_.clear();
}

void SecretHub::set_live(const std::string& id, State state, std::int64_t at) {
  std::lock_guard lock(live_mutex_);
  live_[id] = Live{std::move(state), at};
}

// Returns a copy, so the caller holds nothing that points into the map once the lock is released.
std::optional<Live> SecretHub::live(const std::string& id) {
  std::lock_guard lock(live_mutex_);
  auto it = live_.find(id);
  if (it == live_.end()) return std::nullopt;
  return it->second;
}

void SecretHub::erase_live(const std::string& id) {
  std::lock_guard lock(live_mutex_);
  live_.erase(id);
}

// Sorts a copy for the binary search, before taking the lock. With live states a, b, c and ids {c,
// a}, b is removed and the result is true (2 < 3).
bool SecretHub::keep_only(const std::vector<std::string>& ids) {
  std::vector<std::string> sorted(ids);
  std::sort(sorted.begin(), sorted.end());
  std::lock_guard lock(live_mutex_);
  const std::size_t before = live_.size();
  std::erase_if(live_, [&](const auto& e) { return !std::binary_search(sorted.begin(), sorted.end(), e.first); });
  return live_.size() < before;
}

std::size_t SecretHub::attention() {
  std::lock_guard lock(live_mutex_);
  return static_cast<std::size_t>(
      std::count_if(live_.begin(), live_.end(), [](const auto& e) { return needs_user(e.second.state.kind); }));
}

bool SecretHub::push_tray_count(std::size_t count) {
  std::lock_guard lock(tray_mutex_);
  // The first call reports a change even for 0, as no count has been stored yet.
  const bool changed = !tray_count_ || *tray_count_ != count;
  tray_count_ = count;
  return changed;
}

void SecretHub::start(App& app) {
  // The thread keeps `this` and a reference to `app`, so both must outlive it.
  loop_.start([this, &app] {
    if (timing_.on_pass) timing_.on_pass();
    // Declared outside the try so that it stays false when check_all throws; the loop then goes
    // back to the idle period. The exception is caught because one that leaves a thread's function
    // ends the process.
    bool pending = false;
    try {
      pending = check_all(app);
    } catch (const std::exception& e) {
      log::get("secrets")->error("密档检查失败：{}", e.what());
    }
    // A local change waiting to settle is looked at again soon.
    loop_.set_period(pending ? timing_.pending : timing_.idle);
  });
}

SecretHub& hub(App& app) { return app.require<SecretHub>(); }

std::shared_ptr<SecretHub> spawn(App& app, Timing timing, bool start) {
  auto h = std::make_shared<SecretHub>(std::move(timing));
  // The same object is registered under two types, for hub() and for users of the SecretHook
  // interface. This happens before start(), since the pass looks the hub up through the registry.
  app.registry().put(h);
  app.registry().put<SecretHook>(h);
  if (start) {
    try {
      h->start(app);
    } catch (const std::exception&) {
      fatal("启动密档后台线程");
    }
  }
  return h;
}

// ---- The pass ---------------------------------------------------------------

CmdResult<Snapshot> snapshot(App& app, const std::optional<std::string>& repo_id) {
  // Gathers everything in one vault call, and one failed read discards the whole snapshot. A
  // partial list would make keep_only() in check_all drop the live states of the secrets left out.
  auto snap = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<Snapshot> {
    Snapshot s;
    auto install = v.install_id();
    if (!install) return std::unexpected(install.error());
    s.install_id = std::move(*install);
    auto roots = repo_roots(v);
    if (!roots) return std::unexpected(roots.error());
    auto list = v.list(vault::ItemType::RepoSecret);
    if (!list) return std::unexpected(list.error());
    for (const auto& summary : *list) {
      auto item = v.get_item(summary.id);
      if (!item) return std::unexpected(item.error());
      Work w{Secret::parse(*item), std::nullopt, std::nullopt};
      if (repo_id && w.secret.repo_id != *repo_id) continue;
      auto base = v.device_local(summary.id, kBase);
      if (!base) return std::unexpected(base.error());
      w.base = std::move(*base);
      // Without a recorded folder, or with one that local_state does not find ok, `root` stays
      // empty and decide() reports not_cloned.
      if (auto it = roots->find(w.secret.repo_id);
          it != roots->end() && gitops::ops::local_state(it->second) == gitops::ops::LocalState::ok)
        w.root = fs::path(it->second);
      s.works.push_back(std::move(w));
    }
    return s;
  });
  if (!snap) return std::unexpected(std::move(snap.error()));
  std::stable_sort(snap->works.begin(), snap->works.end(),
                   [](const Work& a, const Work& b) { return a.secret.path < b.secret.path; });
  return snap;
}

bool settled(std::optional<std::chrono::system_clock::time_point> modified) {
  if (!modified) return true;
  const auto now = std::chrono::system_clock::now();
  // A time in the future counts as settled; otherwise the file would have to wait until the clock
  // had passed it.
  if (*modified > now) return true;
  // The cast drops fractions: a file changed 1.9 s ago counts as 1 s and waits, one changed 2.0 s
  // ago is settled.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *modified) >= kSettle;
}

namespace {

// The base is the digest at which disk and vault last agreed on this device; decide() uses it to
// tell which side has changed since.
CmdResult<void> set_base(App& app, const std::string& id, const std::string& digest) {
  return with_vault(app.state(), [&](vault::Vault& v) { return v.set_device_local(id, kBase, digest); });
}

// Copies the disk file into the item when the item is still as the pass saw
// it (same content, same conflict presence, not trashed).
CmdResult<bool> save_to_vault(App& app, const Work& work, const Disk& disk) {
  return with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<bool> {
    auto item = v.get_item(work.secret.id);
    if (!item) return std::unexpected(item.error());
    const Secret now = Secret::parse(*item);
    // The item may have changed since the snapshot. Returning false leaves it untouched, and the
    // secret stays local_changed until a later pass decides on fresh data.
    if (now.sha256 != work.secret.sha256 || now.conflict.has_value() != work.secret.conflict.has_value() ||
        item->deleted)
      return false;
    // Starts from the stored data so that fields not set here, such as the scope and its owner,
    // survive the update.
    nlohmann::json body = item->data.is_object() ? item->data : nlohmann::json::object();
    content_fields(body, disk.bytes);
    body["mode"] = disk.mode;
    auto updated = v.update_item(work.secret.id, body);
    // Wiped before the result is checked, so a failed update does not leave the plain text behind.
    // get_ref throws unless "content" is a string, so this relies on content_fields having stored
    // one.
    auto& text = body["content"].get_ref<std::string&>();
    core::secure_wipe(text.data(), text.size());
    if (!updated) return std::unexpected(updated.error());
    // If this fails, the item already holds the disk content; the next pass finds equal digests
    // and only sets the base.
    auto based = v.set_device_local(work.secret.id, kBase, disk.sha256);
    if (!based) return std::unexpected(based.error());
    return true;
  });
}

struct Decided {
  State state;
  // True only if the pass changed the vault item; writing the disk file does not set it.
  bool wrote = false;
};

// Compares disk, vault and base. With base A: disk A and vault B is vault_changed, disk B and
// vault A is local_changed, disk B and vault C is a conflict. The checks for scope, folder, path
// and readability come first, so an unreadable file is blocked even when the item holds a
// conflict.
Decided decide(App& app, const Work& w, const std::string& install_id, bool automatic) {
  const Secret& s = w.secret;
  // A device secret without a recorded owner is treated as belonging to another device.
  if (s.scope == Scope::device && (!s.owner_install_id || *s.owner_install_id != install_id))
    return {State{Kind::other_device, {}}};
  if (!w.root) return {State{Kind::not_cloned, {}}};
  auto target = safe_target(*w.root, s.path);
  if (!target) return {blocked(target.error())};
  auto disk = read_disk(*target);
  if (!disk) return {blocked(disk.error())};
  if (s.conflict) return {State{Kind::vault_conflict, {}}};

  auto vault_changed = [&]() -> Decided {
    if (!automatic) return {State{Kind::vault_changed, {}}};
    // The order matters: the file is ignored by git before its plain text is written, and the base
    // is set last so that a failed write is not recorded as agreement.
    if (auto ig = ensure_ignored(*w.root, s.path); !ig) return {blocked(ig.error())};
    if (auto wr = write_disk(*target, s.content, s.mode); !wr) return {blocked(wr.error())};
    if (auto b = set_base(app, s.id, s.sha256); !b) return {blocked(b.error().message)};
    return {State{Kind::in_sync, {}}};
  };

  if (!*disk) {
    // No base means the file was never in step here, so it is written out. With a base it was here
    // and has been removed, and the pass does not bring it back.
    if (!w.base) return vault_changed();
    return {State{Kind::local_deleted, {}}};
  }
  const Disk& d = **disk;
  const std::string& V = s.sha256;
  if (d.sha256 == V) {
    // An empty base never equals V. A missing or old base is only moved forward: with base A and B
    // on both sides, the base becomes B and no content is copied.
    if (w.base == V) return {State{Kind::in_sync, {}}};
    if (auto b = set_base(app, s.id, V); !b) return {blocked(b.error().message)};
    return {State{Kind::in_sync, {}}};
  }
  // The contents differ and no base shows which side changed, so neither is overwritten.
  if (!w.base) return {State{Kind::conflict, {}}};
  if (V == *w.base) {
    if (!automatic || !settled(d.modified)) return {State{Kind::local_changed, {}}};
    auto saved = save_to_vault(app, w, d);
    if (!saved) return {blocked(saved.error().message)};
    if (*saved) return {State{Kind::in_sync, {}}, true};
    return {State{Kind::local_changed, {}}};
  }
  if (d.sha256 == *w.base) return vault_changed();
  return {State{Kind::conflict, {}}};
}

}  // namespace

// Returns true when a local change is waiting to be saved, which shortens the next wait. With a
// locked vault or a failed snapshot the live states stay as they were.
bool check_all(App& app) {
  if (!vault_unlocked(app.state())) return false;
  SecretHub& h = hub(app);
  // Held from the snapshot to the last state update, so two passes cannot work from overlapping
  // snapshots.
  std::unique_lock pass(h.pass_lock());
  auto snap = snapshot(app, std::nullopt);
  if (!snap) return false;
  bool automatic = true;
  {
    // Copied under its mutex, so one value applies to the whole pass even if the setting changes
    // meanwhile.
    std::lock_guard lock(app.state().settings_mutex);
    automatic = app.state().settings.secret_auto;
  }
  std::vector<std::string> ids;
  bool pending = false, wrote = false, changed = false;
  for (const Work& w : snap->works) {
    ids.push_back(w.secret.id);
    Decided d = decide(app, w, snap->install_id, automatic);
    // With automatic repair off nothing will be saved, so there is no reason to look again early.
    if (d.state.kind == Kind::local_changed && automatic) pending = true;
    wrote = wrote || d.wrote;
    // Must be read before set_live replaces it. A secret without an earlier state counts as
    // changed.
    auto before = h.live(w.secret.id);
    if (!before || before->state != d.state) changed = true;
    h.set_live(w.secret.id, std::move(d.state), now_ms(app));
  }
  const bool removed = h.keep_only(ids);
  pass.unlock();  // events and the tray outside the pass (notify pokes us)
  // The poke that follows leads to one more pass, which finds disk, vault and base equal and
  // writes nothing, so the two do not keep waking each other.
  if (wrote) {
    notify(app, kItemsChanged);
    app.emit(kSecretsChanged, nullptr);
  } else if (changed || removed) {
    app.emit(kSecretsChanged, nullptr);
  }
  // The tray is refreshed only when the count differs from the last one stored, and only if a tray
  // is registered.
  if (h.push_tray_count(h.attention()))
    if (auto* tray = app.registry().get<TrayHook>()) tray->refresh();
  return pending;
}

}  // namespace zq::app::secrets
