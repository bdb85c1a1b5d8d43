#pragma once
// The quota module: AI subscriptions read from the vault, the hub that keeps
// the live quota state of each one, the probe pass and its worker thread
// "quota", and the six quota commands.
//
// Lock order inside the module: the hub's pass lock, then the vault lock,
// then the hub's entry map. No lock of the hub or of the vault is held while
// probes run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/app/hooks.hpp>
#include <zq/app/worker_loop.hpp>
#include <zq/core/vault_error.hpp>
#include <zq/quota/quota.hpp>

namespace zq::vault {
class Vault;
}

namespace zq::app {

class App;
class CommandTable;

namespace quota {

using Date = std::chrono::year_month_day;
using zq::quota::Credential;
using zq::quota::LocalSource;
using zq::quota::ProbeError;
using zq::quota::ProbeResult;
using zq::quota::ProviderId;
using zq::quota::Snapshot;

// One AI subscription (an `ai_subscription` item), read fresh whenever needed.
struct Sub {
  std::string id;
  std::string name;      // "未命名订阅" when absent
  std::string provider;  // as written, trimmed; may name no known provider
  std::optional<ProviderId> provider_id;
  std::optional<std::string> credential_ref;  // "local:<tool>" or an API-key item id
  std::optional<std::string> plan;
  std::optional<std::string> monthly_price;
  double alert_threshold = 20;
  std::optional<std::uint32_t> billing_day;  // 1..31
  std::optional<Date> renew_at;

  // Never fails: malformed members fall back to their defaults.
  static Sub parse(std::string_view id, const nlohmann::json& body);
  // The next renewal on or after `today`.
  std::optional<Date> next_renewal(Date today) const;
  // Known provider and a credential reference: probed and shown live.
  bool is_auto() const noexcept { return provider_id.has_value() && credential_ref.has_value(); }
  // "{provider}|{credential_ref}": a change resets the probe schedule.
  std::string signature() const;
};

// Every subscription not in the trash, most recently changed first.
vault::VaultResult<std::vector<Sub>> subs(vault::Vault& vault);

// The probe credential of an automatic subscription, or `missing` with the
// reason the linked API key cannot serve. The key lives in wiped memory.
ProbeResult<Credential> credential(vault::Vault& vault, const Sub& sub, ProviderId provider);

// The quota provider an API-key item of catalogue `provider` / `variant`
// (both trimmed, an absent variant as "") can be probed with.
std::optional<ProviderId> subscription_provider(std::string_view provider, std::string_view variant);

// How the subscription list describes a credential.
struct SourceView {
  std::string kind;  // "local" or "key"
  std::string label;
  std::optional<LocalSource> local;
  nlohmann::ordered_json to_json() const;
};
std::optional<SourceView> source_view(vault::Vault& vault, const Sub& sub);

// The local calendar date (process time zone) of a time in ms.
Date local_date(std::int64_t ms);
// "%Y-%m-%d".
std::string date_text(Date date);

// The live quota state of one subscription.
struct Entry {
  std::optional<std::int64_t> checked_at;
  std::string signature;
  std::optional<Snapshot> snapshot;
  std::optional<ProbeError> error;
  std::int64_t next_due = 0;
  std::uint32_t failures = 0;
  bool checking = false;
  bool low = false;
  bool loaded = false;
};

// Whether a window is below the subscription's threshold.
bool window_low(const zq::quota::Window& window, const Sub& sub);
// Whether any window of the snapshot is low.
bool snapshot_low(const std::optional<Snapshot>& snapshot, const Sub& sub);

// How the hub probes; tests point it at the loopback stand-ins and shorten
// the worker's wake period.
struct QuotaConfig {
  std::chrono::milliseconds wake_period{60'000};
  zq::quota::ProbeOptions probe;
  // Replaces zq::quota::fetch when set (tests record what the pass asks).
  std::function<ProbeResult<Snapshot>(ProviderId, const Credential&, bool interactive)> fetch;
};

class QuotaHub : public QuotaHook {
 public:
  QuotaHub(App& app, QuotaConfig config);
  ~QuotaHub() override;  // stop()
  // Ends the worker thread; no pass runs afterwards. Idempotent.
  void stop();
  QuotaHub(const QuotaHub&) = delete;
  QuotaHub& operator=(const QuotaHub&) = delete;

  // QuotaHook
  void wake() override;
  void clear_for_lock() override;

  // Clears the entries and makes the next background pass interactive.
  void forget() override;
  // Entries whose `low` is set.
  std::size_t low_count();
  // Hands the low count to the menu-bar icon when it changed.
  void refresh_tray();

  const QuotaConfig& config() const noexcept { return config_; }
  ProbeResult<Snapshot> probe(ProviderId provider, const Credential& credential, bool interactive) const;

  std::mutex entries_mutex;
  std::unordered_map<std::string, Entry> entries;
  std::mutex pass_lock;
  std::atomic<bool> first_pass{true};

 private:
  friend std::shared_ptr<QuotaHub> spawn(App& app, QuotaConfig config);

  App& app_;
  QuotaConfig config_;
  std::mutex tray_mutex_;
  std::optional<std::size_t> tray_;
  WorkerLoop loop_;
};

// Creates the hub and starts its thread "quota"; the caller registers the
// hub (as QuotaHub and as QuotaHook). A failed thread start is fatal.
std::shared_ptr<QuotaHub> spawn(App& app, QuotaConfig config = {});

// One probe pass. Without `ids` only due subscriptions are probed; an empty
// list probes every automatic one, a non-empty list the listed ones.
void run(App& app, QuotaHub& hub, const std::optional<std::vector<std::string>>& ids, bool interactive);

// Aligns the entries with `list`; the caller holds the vault lock.
void sync_entries(vault::Vault& vault, QuotaHub& hub, const std::vector<Sub>& list);
// Sends the renewal reminders that are due.
void check_renewals(App& app, const std::vector<Sub>& list);
// Shows one system notification; a failure is logged.
void toast(App& app, const std::string& title, const std::string& body);

// The low-quota notification body of a window ("每周额度剩 8%，6月3日 09:00 重置").
std::string low_body(const zq::quota::Window& window, std::int64_t now_ms);

// quota_tools, quota_providers, quota_suggestions, quota_list,
// quota_refresh_stale, quota_refresh.
void add_quota_commands(CommandTable& table);

}  // namespace quota
}  // namespace zq::app
