// The sync worker: the "sync" thread, its status and the device's
// credentials. The real-time channel is in events.cpp.

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/sync/cycle.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/time.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/keychain/keystore.hpp>

#include "sync/shared.hpp"

namespace zq::app {

namespace {

constexpr std::string_view kOfflineNote = "服务器不可达，恢复后自动同步";
constexpr std::string_view kRevokedNote = "本设备已被吊销或登录已失效，请重新登录";

std::shared_ptr<spdlog::logger> logger() { return log::get("torvanel_lib::sync_worker"); }

const char* phase_text(Phase p) {
  switch (p) {
    case Phase::off: return "off";
    case Phase::idle: return "idle";
    case Phase::syncing: return "syncing";
    case Phase::offline: return "offline";
    case Phase::error: return "error";
  }
  return "off";
}

std::optional<detail::Trigger> receive(detail::SyncShared& s, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(s.queue_mutex);
  if (!s.queue_cv.wait_until(lock, deadline, [&s] { return !s.queue.empty() || s.stopping.load(); }))
    return std::nullopt;
  if (s.stopping) return std::nullopt;
  const auto t = s.queue.front();
  s.queue.pop_front();
  return t;
}

// Takes every trigger already queued: the cycle about to run covers them,
// so a burst of events costs one cycle. True when a channel restart was
// among them.
bool drain_queue(detail::SyncShared& s) {
  std::lock_guard lock(s.queue_mutex);
  const bool restart = std::ranges::find(s.queue, detail::Trigger::Reconfigure) != s.queue.end();
  s.queue.clear();
  return restart;
}

// The note of a successful cycle: the conflicts it resolved and the records
// kept aside because they do not open; null when neither.
std::optional<std::string> cycle_note(std::uint64_t conflicts, std::uint64_t set_aside) {
  std::string note;
  if (conflicts != 0) note = "有 " + std::to_string(conflicts) + " 处冲突已自动处理";
  if (set_aside != 0) {
    if (!note.empty()) note += "；";
    note += "有 " + std::to_string(set_aside) + " 条记录无法解密，已暂时搁置";
  }
  if (note.empty()) return std::nullopt;
  return note;
}

// One cycle. True when it succeeded, the server took changes, and more are
// still waiting: the caller then runs the next cycle at once instead of a
// period later.
bool run_once(detail::SyncShared& s) {
  App& app = s.app;
  AppState& state = app.state();
  const bool unlocked = vault_unlocked(state);

  auto client = connection(app);
  if (!client) {
    detail::set_status(s, [](SyncStatus& st) {
      st.phase = Phase::off;
      st.last_sync_at.reset();
      st.message.reset();
      st.last_conflicts = 0;
      return true;
    });
    return false;
  }
  if (!unlocked) return false;

  detail::set_status(s, [](SyncStatus& st) {
    st.phase = Phase::syncing;
    return true;
  });

  const sync::VaultSlot slot{state.vault_mutex, state.vault};
  auto report = sync::sync_once(*client, slot);
  if (!report) {
    const sync::SyncError& e = report.error();
    const std::string text = e.message();
    logger()->warn("同步失败：{}", text);
    detail::set_status(s, [&e, &text](SyncStatus& st) {
      if (e.kind == sync::SyncError::Kind::Network) {
        st.phase = Phase::offline;
        st.message = std::string(kOfflineNote);
      } else if (e.kind == sync::SyncError::Kind::Api && e.status == 401) {
        st.phase = Phase::error;
        st.message = std::string(kRevokedNote);
      } else {
        st.phase = Phase::error;
        st.message = text;
      }
      return true;
    });
    return false;
  }

  if (report->applied != 0 || report->conflicts != 0) {
    app.emit(kItemsChanged, nullptr);
    if (auto* secret = app.registry().get<SecretHook>()) secret->poke();
    if (auto* files = app.registry().get<FileHook>()) files->poke();
    // The agent keeps the keys it offers: a key pulled, changed or disabled
    // on another device is read afresh, and the locked-state cache rewritten.
    if (auto* agent = app.registry().get<AgentHook>()) {
      agent->refresh_cache_soon();
      app.emit(kAgentChanged, nullptr);
    }
  }
  const std::uint64_t conflicts = report->conflicts;
  std::uint64_t set_aside = 0;
  bool pending = false;
  {
    std::lock_guard lock(state.vault_mutex);
    if (state.vault) {
      set_aside = state.vault->set_aside_count().value_or(0);
      pending = report->pushed != 0 && state.vault->has_pending_changes().value_or(false);
    }
  }
  detail::set_status(s, [conflicts, set_aside](SyncStatus& st) {
    st.phase = Phase::idle;
    st.last_sync_at = core::now_ms();
    st.last_conflicts = conflicts;
    st.message = cycle_note(conflicts, set_aside);
    return true;
  });

  // Takes in a wrapped vault key changed on another device; best effort.
  if (auto bundle = client->account()) {
    std::lock_guard lock(state.vault_mutex);
    if (state.vault) (void)state.vault->update_from_bundle(*bundle);
  }
  return pending;
}

void sync_thread(const std::shared_ptr<detail::SyncShared>& s) {
  detail::name_thread("sync");
  using detail::Trigger;
  const auto& t = s->options.timings;
  detail::start_ws(s);
  while (!s->stopping) {
    const auto trigger = receive(*s, t.period);
    if (s->stopping) break;
    if (trigger == Trigger::Reconfigure) {
      detail::start_ws(s);
    } else if (trigger == Trigger::Changed) {
      // The cycle after the quiet period covers whatever arrives meanwhile;
      // only a restart of the channel must not be lost.
      bool restart = false;
      while (auto more = receive(*s, t.quiet)) restart = restart || *more == Trigger::Reconfigure;
      if (s->stopping) break;
      if (restart) detail::start_ws(s);
    }
    // Changes beyond what one cycle pushes go out at once, cycle after
    // cycle, as long as the server keeps taking them.
    do {
      if (drain_queue(*s)) detail::start_ws(s);
    } while (run_once(*s) && !s->stopping);
  }
}

}  // namespace

Json SyncStatus::to_json() const {
  Json j = Json::object();
  j["phase"] = phase_text(phase);
  j["last_sync_at"] = last_sync_at ? Json(*last_sync_at) : Json(nullptr);
  j["message"] = message ? Json(*message) : Json(nullptr);
  j["last_conflicts"] = last_conflicts;
  j["realtime"] = realtime;
  return j;
}

namespace detail {

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void set_status(SyncShared& s, const std::function<bool(SyncStatus&)>& change) {
  SyncStatus copy;
  {
    std::lock_guard lock(s.status_mutex);
    if (!change(s.status)) return;
    copy = s.status;
  }
  s.app.emit(kSyncStatus, copy.to_json());
  if (auto* tray = s.app.registry().get<TrayHook>()) tray->refresh();
}

CmdError not_connected() { return CmdError::make(code::not_connected, "本机尚未连接同步服务"); }

}  // namespace detail

SyncHandle::SyncHandle(std::shared_ptr<detail::SyncShared> shared) : shared_(std::move(shared)) {}

SyncHandle::~SyncHandle() { stop(); }

void SyncHandle::stop() {
  auto& s = *shared_;
  {
    std::lock_guard lock(s.stop_mutex);
    s.stopping = true;
    for (auto& close : s.closers) close();
  }
  s.stop_cv.notify_all();
  {
    std::lock_guard lock(s.queue_mutex);
  }
  s.queue_cv.notify_all();
  std::vector<detail::SyncShared::Thread> threads;
  {
    std::lock_guard lock(s.threads_mutex);
    threads.swap(s.threads);
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

void SyncHandle::now() { shared_->send(detail::Trigger::Now); }
void SyncHandle::changed() { shared_->send(detail::Trigger::Changed); }
void SyncHandle::reconfigure() { shared_->send(detail::Trigger::Reconfigure); }

SyncStatus SyncHandle::snapshot() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

std::shared_ptr<SyncHandle> spawn_sync(App& app) {
  SyncOptions options;
  if (const auto* o = app.registry().get<SyncOptions>()) options = *o;
  auto shared = std::make_shared<detail::SyncShared>(app, std::move(options));
  try {
    std::lock_guard lock(shared->threads_mutex);
    // Kept with the channel threads so that teardown joins it too.
    shared->launch([shared] { sync_thread(shared); });
  } catch (const std::system_error& e) {
    fatal(std::string("启动同步线程：") + e.what());
  }
  return std::make_shared<SyncHandle>(shared);
}

std::shared_ptr<SyncHandle> start_sync_worker(App& app) {
  auto handle = spawn_sync(app);
  app.registry().put<SyncHandle>(handle);
  app.registry().put<SyncHook>(handle);
  return handle;
}

std::optional<Credentials> credentials(App& app) {
  AppState& state = app.state();
  std::string url;
  {
    std::lock_guard lock(state.vault_mutex);
    if (!state.vault) return std::nullopt;
    auto remote = state.vault->remote();
    if (!remote || !*remote) return std::nullopt;
    url = (*remote)->server_url;
  }
  std::string account;
  {
    std::lock_guard lock(state.vault_mutex);
    if (!state.vault) return std::nullopt;
    account = state.vault->account().id;
  }
  auto token = keystore::get_cached(account, keystore::kDeviceToken);
  if (!token || !*token || !core::is_valid_utf8((**token).view())) return std::nullopt;
  return Credentials{std::move(url), std::move(**token)};
}

sync::SyncResult<sync::Client> client_for(App& app, std::string_view address) {
  sync::ClientOptions options;
  if (const auto* o = app.registry().get<SyncOptions>()) options.extra_root_ca = o->extra_root_ca;
  return sync::Client::create(address, options);
}

std::optional<sync::Client> connection(App& app) {
  auto creds = credentials(app);
  if (!creds) return std::nullopt;
  auto client = client_for(app, creds->server_url);
  if (!client) return std::nullopt;
  return std::move(*client).with_token(creds->token.view());
}

bool is_connected(App& app) { return credentials(app).has_value(); }

}  // namespace zq::app
