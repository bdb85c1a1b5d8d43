// The quota hub and its worker thread "quota": the live state of every
// automatic subscription, the probe pass with its schedule, the low-quota
// marks and notifications, renewal reminders and the menu-bar count.

#include <zq/app/quota.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/log.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>
#include <zq/quota/redact.hpp>

namespace zq::app::quota {

namespace {

using namespace std::chrono;
using zq::quota::Window;
using zq::quota::WindowLabel;

constexpr std::string_view kQuotaChanged = "quota-changed";
// These three keys hold device-local values per subscription: the last good snapshot as JSON, a
// JSON array of the window labels already notified as low, and the renewal date last notified.
constexpr const char* kSnapshotKey = "quota_snapshot";
constexpr const char* kAlertedKey = "quota_alerted";
constexpr const char* kRenewKey = "quota_renew_notified";
constexpr std::int64_t kMinute = 60'000;

std::shared_ptr<spdlog::logger> logger() { return log::get("quota"); }

// Holds all a probe needs, so that probing can run without the vault lock. `credential` may be an
// error; the job is kept all the same, so that the error reaches the entry.
struct Job {
  std::string id;
  ProviderId provider;
  ProbeResult<Credential> credential;
};

// Notes are collected while the vault lock is held and shown after its release.
struct Note {
  std::string title;
  std::string body;
};

// Expired is not covered, since schedule() tests for it first. Authorization errors and other
// statuses, such as 404, wait the full interval.
bool transient_retry(const ProbeError& e) {
  using K = ProbeError::Kind;
  return e.kind == K::Network || (e.kind == K::Upstream && (e.status == 429 || e.status >= 500));
}

// The next probe time after a result, and the failure count it leaves.
void schedule(Entry& entry, const ProbeResult<Snapshot>& result, std::int64_t now, std::int64_t interval) {
  if (result) {
    entry.failures = 0;
    entry.next_due = now + interval;
    return;
  }
  // Stops at the maximum instead of wrapping to 0, which would start the backoff again.
  if (entry.failures != UINT32_MAX) ++entry.failures;
  const ProbeError& e = result.error();
  if (e.kind == ProbeError::Kind::Expired) {
    // run() never passes an interval under five minutes, so this wait is never longer than the
    // normal one.
    entry.next_due = now + 5 * kMinute;
  } else if (transient_retry(e)) {
    // `failures` is already raised, so the first failure waits 2 minutes. With an interval of 30
    // minutes the waits are 2, 4, 8, 16 and then 30. The limit of 10 keeps the shift in range
    // however long the failures last.
    const std::int64_t backoff = kMinute << std::min<std::uint32_t>(entry.failures, 10);
    entry.next_due = now + std::min(interval, backoff);
  } else {
    entry.next_due = now + interval;
  }
}

std::string label_text(const WindowLabel& label) {
  using N = WindowLabel::Name;
  switch (label.name) {
    case N::FiveHour: return "5 小时额度";
    case N::Daily: return "每日额度";
    case N::Weekly: return "每周额度";
    case N::Monthly: return "每月额度";
    case N::Plan: return "套餐额度";
    case N::Opus: return "Opus 每周额度";
    case N::Mcp: return "MCP 调用次数";
    case N::Credits: return "Credits";
    case N::Extra: return "超额用量";
    case N::Balance: return "余额";
    case N::Booster: return "加油包";
    case N::Minutes: break;
  }
  // Only the Minutes label gets here. Days are tested before hours because a multiple of 1440 is
  // also one of 60: 2880 gives 2 days, 120 gives 2 hours and 90 stays 90 minutes.
  const std::uint32_t n = label.minutes;
  if (n % 1440 == 0) return fmt::format("{} 天额度", n / 1440);
  if (n % 60 == 0) return fmt::format("{} 小时额度", n / 60);
  return fmt::format("{} 分钟额度", n);
}

std::optional<std::tm> local_tm(std::int64_t ms) {
  // Rounds down for times before 1970 too: -1 ms becomes second -1, where plain division would
  // give 0.
  std::time_t t = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// Reads the stored alert marks; absent or unreadable counts as empty.
std::vector<std::string> alert_marks(const std::optional<std::string>& stored) {
  std::vector<std::string> out;
  if (!stored) return out;
  // With `false` as the last argument, bad JSON gives a discarded value instead of an exception,
  // and the array test then turns it away.
  auto j = nlohmann::json::parse(*stored, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    // One entry of the wrong type drops the whole list, so windows that are low now are notified
    // again.
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// One probe per thread, all at once; the results in job order.
std::vector<ProbeResult<Snapshot>> probe_all(QuotaHub& hub, const std::vector<Job>& jobs, bool interactive) {
  // Sized once and never resized, because the threads hold references to its elements. Each thread
  // writes only its own slot, so no mutex is needed.
  std::vector<std::optional<ProbeResult<Snapshot>>> results(jobs.size());
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    if (!job.credential) {
      results[i] = std::unexpected(job.credential.error());
      continue;
    }
    try {
      // The slot is bound here, while `i` still has this job's value; capturing `i` by reference
      // would let the loop change it under the thread.
      threads.emplace_back([&hub, &job, &slot = results[i], interactive] {
        slot = hub.probe(job.provider, *job.credential, interactive);
      });
    } catch (const std::system_error& e) {
      // A thread limit costs this one probe, not the application.
      results[i] = std::unexpected(ProbeError::network(e.code().message()));
    }
  }
  // After the joins every slot is filled, by a thread, a credential error or a failed thread
  // start, which is what makes `*r` below valid.
  for (auto& t : threads) t.join();
  std::vector<ProbeResult<Snapshot>> out;
  out.reserve(jobs.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace

// The comparison is strict: with a threshold of 20, 19.9 percent left is low and 20 is not. A
// window without a remaining percentage is never low.
bool window_low(const Window& window, const Sub& sub) {
  const double t = sub.alert_threshold;
  if (const auto* money = std::get_if<zq::quota::MoneyKind>(&window.kind)) {
    // The same threshold is read as an amount of money here, in whatever currency the window has.
    // Money windows of other providers, or with other labels, never count as low.
    return sub.provider_id == ProviderId::DeepSeek && window.label.name == WindowLabel::Name::Balance &&
           t > money->amount;
  }
  auto left = window.remaining_percent();
  return left && t > *left;
}

bool snapshot_low(const std::optional<Snapshot>& snapshot, const Sub& sub) {
  if (!snapshot) return false;
  return std::any_of(snapshot->windows.begin(), snapshot->windows.end(),
                     [&](const Window& w) { return window_low(w, sub); });
}

// Builds the label, what is left and the reset time. A five-hour window with 12 percent left that
// resets today at 14:30 gives "5 小时额度剩 12%，14:30 重置".
std::string low_body(const Window& window, std::int64_t now_ms) {
  std::string out = label_text(window.label);
  if (const auto* money = std::get_if<zq::quota::MoneyKind>(&window.kind)) {
    out += fmt::format("剩 {:.2f} {}", money->amount, money->currency);
  } else if (auto left = window.remaining_percent()) {
    out += fmt::format("剩 {:.0f}%", *left);
  }
  if (window.resets_at) {
    auto at = local_tm(*window.resets_at);
    auto now = local_tm(now_ms);
    if (at && now) {
      char hm[8];
      std::strftime(hm, sizeof hm, "%H:%M", &*at);
      // The year is compared as well because tm_yday repeats every year. On another day the date
      // is added, with tm_mon raised by one since it counts from 0.
      if (at->tm_year == now->tm_year && at->tm_yday == now->tm_yday)
        out += fmt::format("，{} 重置", hm);
      else
        out += fmt::format("，{}月{}日 {} 重置", at->tm_mon + 1, at->tm_mday, hm);
    }
  }
  return out;
}

QuotaHub::QuotaHub(App& app, QuotaConfig config)
    : app_(app), config_(std::move(config)), loop_("quota", config_.wake_period) {}

// The loop's callback holds a bare pointer to this hub, so the loop has to be stopped before the
// members go.
QuotaHub::~QuotaHub() { stop(); }

void QuotaHub::stop() { loop_.stop(); }

void QuotaHub::wake() { loop_.poke(); }

void QuotaHub::clear_for_lock() {
  // Clearing comes first, so that refresh_tray() counts no low entries.
  forget();
  refresh_tray();
}

void QuotaHub::forget() {
  {
    std::lock_guard lock(entries_mutex);
    entries.clear();
  }
  // Makes the next background pass that has something to probe run as interactive again.
  first_pass.store(true);
}

std::size_t QuotaHub::low_count() {
  std::lock_guard lock(entries_mutex);
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& kv) { return kv.second.low; }));
}

// Callers must not hold entries_mutex, since low_count() takes it. The tray hook is called only
// when the count has changed, and after tray_mutex_ is released, so the hook may ask the hub for
// the count.
void QuotaHub::refresh_tray() {
  const std::size_t count = low_count();
  {
    std::lock_guard lock(tray_mutex_);
    if (tray_ == count) return;
    tray_ = count;
  }
  if (auto* tray = app_.registry().get<TrayHook>()) tray->refresh();
}

ProbeResult<Snapshot> QuotaHub::probe(ProviderId provider, const Credential& credential, bool interactive) const {
  // A fetch function in the config replaces the real probe entirely; `config_.probe` is not passed
  // to it.
  if (config_.fetch) return config_.fetch(provider, credential, interactive);
  return zq::quota::fetch(provider, credential, interactive, config_.probe);
}

std::shared_ptr<QuotaHub> spawn(App& app, QuotaConfig config) {
  auto hub = std::make_shared<QuotaHub>(app, std::move(config));
  try {
    // The callback takes a bare pointer because a shared_ptr held by the hub's own loop could keep
    // the hub alive for good.
    hub->loop_.start([h = hub.get()] { run(h->app_, *h, std::nullopt, false); });
  } catch (const std::system_error& e) {
    fatal(std::string("启动余量后台线程：") + e.what());
  }
  return hub;
}

// Brings the live entries in line with the stored subscriptions. The callers are using the vault
// already, so the lock order is vault first, then entries_mutex; taking them the other way round
// elsewhere could deadlock.
void sync_entries(vault::Vault& vault, QuotaHub& hub, const std::vector<Sub>& list) {
  std::lock_guard lock(hub.entries_mutex);
  std::erase_if(hub.entries, [&](const auto& kv) {
    return std::none_of(list.begin(), list.end(), [&](const Sub& s) { return s.id == kv.first; });
  });
  for (const Sub& sub : list) {
    Entry& entry = hub.entries[sub.id];
    const std::string signature = sub.signature();
    if (!entry.loaded) {
      // Set even if the read below fails or finds nothing, so the vault is asked once per entry,
      // and later calls do not overwrite a newer live snapshot.
      entry.loaded = true;
      entry.snapshot.reset();
      if (auto stored = vault.device_local(sub.id, kSnapshotKey); stored && *stored)
        entry.snapshot = zq::quota::snapshot_from_json(**stored);
      entry.signature = signature;
    }
    // A changed signature makes the subscription due at once and drops the old failure state. The
    // old snapshot stays until a probe replaces it.
    if (entry.signature != signature) {
      entry.signature = signature;
      entry.next_due = 0;
      entry.failures = 0;
      entry.error.reset();
    }
    // Worked out on every call, so that a new alert threshold takes effect without a probe.
    entry.low = snapshot_low(entry.snapshot, sub);
  }
}

void toast(App& app, const std::string& title, const std::string& body) {
  auto* notifier = app.registry().get<Notifier>();
  // A missing notifier becomes an ordinary error, so both cases end in the same log line and
  // neither stops the caller.
  auto shown = notifier != nullptr ? notifier->show(title, body)
                                   : std::expected<void, std::string>(std::unexpected(std::string("没有通知服务")));
  if (!shown) logger()->warn("发送系统通知失败：{}", shown.error());
}

// Takes settings_mutex and then the vault lock, one after the other, so the caller must hold
// neither.
void check_renewals(App& app, const std::vector<Sub>& list) {
  AppState& state = app.state();
  std::uint32_t ahead = 0;
  bool notify_on = false;
  {
    std::lock_guard lock(state.settings_mutex);
    ahead = state.settings.quota_renew_days;
    notify_on = state.settings.quota_notify;
  }
  if (ahead == 0 || !notify_on) return;
  const Date today = local_date(now_ms(app));
  std::vector<Note> notes;
  {
    auto lock = detail::lock_vault(state);
    // `list` was read under an earlier lock; the vault may have been closed since.
    if (!state.vault) return;
    for (const Sub& sub : list) {
      auto date = sub.next_renewal(today);
      if (!date) continue;
      const auto days = (sys_days(*date) - sys_days(today)).count();
      // The limit is inclusive: with 3 days ahead, a renewal in 3 days is notified and one in 4 is
      // not.
      if (days > static_cast<std::int64_t>(ahead)) continue;
      const std::string key = date_text(*date);
      auto stored = state.vault->device_local(sub.id, kRenewKey);
      if (!stored) break;
      if (*stored == key) continue;
      // The date is stored before the note is added, so a failed write cannot lead to the same
      // reminder on every pass. The next renewal has another date and is therefore notified again.
      // Notes gathered before a `break` are still shown.
      if (!state.vault->set_device_local(sub.id, kRenewKey, key)) break;
      std::string when = days == 0   ? std::string("今天")
                         : days == 1 ? std::string("明天")
                                     : fmt::format("{} 天后（{}月{}日）", days, static_cast<unsigned>(date->month()),
                                                   static_cast<unsigned>(date->day()));
      std::string price = sub.monthly_price ? "，" + *sub.monthly_price : std::string();
      notes.push_back({sub.name + " 即将续费", when + "续费" + price});
    }
  }
  for (const auto& n : notes) toast(app, n.title, n.body);
}

// One pass: pick the subscriptions, probe them, update the entries, store the results and notify.
// `pass_lock` keeps the worker and the refresh commands from running passes at the same time. The
// other locks are taken in short blocks, so the caller must hold none of them.
void run(App& app, QuotaHub& hub, const std::optional<std::vector<std::string>>& ids, bool interactive) {
  std::lock_guard pass(hub.pass_lock);
  AppState& state = app.state();
  if (!vault_unlocked(state)) return;

  const std::int64_t now = now_ms(app);
  std::int64_t interval = 0;
  {
    std::lock_guard lock(state.settings_mutex);
    // A setting below 5 minutes is raised to 5, so 1 gives 300,000 ms.
    interval = static_cast<std::int64_t>(std::max<std::uint32_t>(state.settings.quota_poll_minutes, 5)) * kMinute;
  }

  std::vector<Sub> list;
  std::vector<Job> jobs;
  {
    auto lock = detail::lock_vault(state);
    if (!state.vault) return;
    auto found = subs(*state.vault);
    if (!found) return;
    list = std::move(*found);
    // Comes before the selection, which relies on the entries being there and on next_due being
    // reset for changed subscriptions.
    sync_entries(*state.vault, hub, list);
    // Points into `list`, which must not be changed from here on; sub_of() below also hands out
    // references to it.
    std::vector<const Sub*> selected;
    {
      std::lock_guard entries(hub.entries_mutex);
      for (const Sub& sub : list) {
        if (!sub.is_auto()) continue;
        bool pick = false;
        if (!ids)
          pick = now >= hub.entries[sub.id].next_due;
        else
          pick = ids->empty() || std::find(ids->begin(), ids->end(), sub.id) != ids->end();
        if (pick) selected.push_back(&sub);
      }
    }
    for (const Sub* sub : selected)
      jobs.push_back({sub->id, *sub->provider_id, credential(*state.vault, *sub, *sub->provider_id)});
  }

  // Renewals do not depend on a probe being due, and sync_entries may have changed low marks, so
  // both are still handled. `first_pass` is left as it is.
  if (jobs.empty()) {
    check_renewals(app, list);
    hub.refresh_tray();
    return;
  }

  // An interactive pass does not use up `first_pass`. The first background pass with jobs clears
  // it and is itself run as interactive.
  const bool effective = interactive ? true : hub.first_pass.exchange(false);
  {
    std::lock_guard entries(hub.entries_mutex);
    // Uses find() because forget() may have emptied the map since the selection; operator[] would
    // bring a dropped entry back.
    for (const Job& job : jobs)
      if (auto it = hub.entries.find(job.id); it != hub.entries.end()) it->second.checking = true;
  }
  app.emit(kQuotaChanged, nullptr);

  // Neither the vault lock nor entries_mutex is held during the probes, so the app can lock the
  // vault or list quotas while they run.
  std::vector<ProbeResult<Snapshot>> results = probe_all(hub, jobs, effective);

  // Read again so that the next interval counts from the end of the probes, however long they
  // took.
  const std::int64_t now2 = now_ms(app);
  auto sub_of = [&](const std::string& id) -> const Sub& {
    // Dereferenced without a check because each job id was taken from this same list.
    return *std::find_if(list.begin(), list.end(), [&](const Sub& s) { return s.id == id; });
  };
  std::vector<std::pair<std::string, Snapshot>> to_store;
  {
    std::lock_guard entries(hub.entries_mutex);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      auto it = hub.entries.find(jobs[i].id);
      // The entry went away during the probe, so its result is neither kept nor stored.
      if (it == hub.entries.end()) continue;
      Entry& entry = it->second;
      const auto& result = results[i];
      entry.checking = false;
      entry.checked_at = now2;
      schedule(entry, result, now2, interval);
      if (result) {
        entry.error.reset();
        entry.snapshot = *result;
        to_store.emplace_back(jobs[i].id, *result);
      } else {
        // The previous snapshot is kept beside the error, so the low mark below still follows the
        // last good values.
        entry.error = result.error();
        using K = ProbeError::Kind;
        if (result.error().kind != K::Expired && result.error().kind != K::Network) {
          // Provider texts are redacted by the probes already; redacting again
          // keeps a key that slipped into a message out of the log for sure.
          logger()->info("余量：{} 查询失败（{}）：{}", jobs[i].id, result.error().kind_name(),
                         zq::quota::redact::redact_text(result.error().display()));
        }
      }
      entry.low = snapshot_low(entry.snapshot, sub_of(jobs[i].id));
    }
  }

  bool notify_on = true;
  {
    std::lock_guard lock(state.settings_mutex);
    notify_on = state.settings.quota_notify;
  }

  std::vector<Note> notes;
  {
    auto lock = detail::lock_vault(state);
    // If the vault was locked during the probes, nothing is stored and no low-quota note is made.
    if (state.vault) {
      for (const auto& [id, snapshot] : to_store) {
        const Sub& sub = sub_of(id);
        auto step = [&]() -> vault::VaultResult<void> {
          if (auto w = state.vault->set_device_local(id, kSnapshotKey, zq::quota::to_json(snapshot)); !w)
            return std::unexpected(w.error());
          auto stored = state.vault->device_local(id, kAlertedKey);
          if (!stored) return std::unexpected(stored.error());
          std::vector<std::string> marks = alert_marks(*stored);
          const std::vector<std::string> before = marks;
          for (const Window& w : snapshot.windows) {
            const std::string key = w.label.json_text();
            // A mark silences a window until it recovers. With a threshold of 20, readings of 15,
            // 10, 40 and 12 percent notify at 15 and 12: the 10 finds the mark, and the 40 removes
            // it.
            if (!window_low(w, sub)) {
              std::erase(marks, key);
            } else if (std::find(marks.begin(), marks.end(), key) == marks.end()) {
              marks.push_back(key);
              notes.push_back({sub.name + " 余量不足", low_body(w, now2)});
            }
          }
          // Unchanged marks are not written again.
          if (marks != before) {
            if (auto w = state.vault->set_device_local(id, kAlertedKey, nlohmann::json(marks).dump()); !w)
              return std::unexpected(w.error());
          }
          return {};
        };
        if (auto done = step(); !done) {
          logger()->warn("余量：保存“{}”（{}）的结果失败，本轮其余结果也未保存：{}", sub.name, id,
                         done.error().message());
          break;
        }
      }
    }
  }

  // The marks were updated above even with notifications off, so switching them on later does not
  // announce windows that were already low.
  if (notify_on)
    for (const auto& n : notes) toast(app, n.title, n.body);

  check_renewals(app, list);
  // Sent after the entries are final, so a listener that calls quota_list now sees the new values
  // with `checking` cleared.
  app.emit(kQuotaChanged, nullptr);
  hub.refresh_tray();
}

}  // namespace zq::app::quota
