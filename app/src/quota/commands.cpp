// The quota commands: quota_tools, quota_providers, quota_suggestions,
// quota_list, quota_refresh_stale and quota_refresh. Work that may block
// (login files, the vault lock, probe passes) runs on the blocking pool.

#include <zq/app/quota.hpp>

#include <array>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/runtime.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/white_space.hpp>
#include <zq/core/vault.hpp>

namespace zq::app::quota {

namespace {

using nlohmann::ordered_json;
using namespace std::chrono;
namespace local = zq::quota::local;

// The order here is the order of quota_tools' output and of the login entries in
// quota_suggestions.
constexpr std::array<LocalSource, 3> kSources = {LocalSource::ClaudeCode, LocalSource::Codex, LocalSource::KimiCode};

// `key_provider` is empty when the row names no key provider, and `local` when it has no local
// login. Kimi has both, while Zhipu has only the first.
struct ProviderRow {
  ProviderId id;
  std::optional<std::string_view> key_provider;
  std::optional<LocalSource> local;
};
constexpr std::array<ProviderRow, 6> kProviders = {{
    {ProviderId::Claude, std::nullopt, LocalSource::ClaudeCode},
    {ProviderId::Codex, std::nullopt, LocalSource::Codex},
    {ProviderId::OpenCode, "opencode", std::nullopt},
    {ProviderId::Kimi, "kimi", LocalSource::KimiCode},
    {ProviderId::Zhipu, "zhipu", std::nullopt},
    {ProviderId::DeepSeek, "deepseek", std::nullopt},
}};

// The quota provider whose local login is `source`.
ProviderId provider_of(LocalSource source) {
  switch (source) {
    case LocalSource::ClaudeCode: return ProviderId::Claude;
    case LocalSource::Codex: return ProviderId::Codex;
    case LocalSource::KimiCode: break;
  }
  // KimiCode arrives here by its `break`, and so does any value without a case, so a new
  // LocalSource needs its own case above or it is reported as Kimi.
  return ProviderId::Kimi;
}

std::string local_label(LocalSource source) {
  return "本机 " + std::string(local::display_name(source)) + " 登录";
}

// Gives an empty string for a body that is not an object, a missing member, a value that is not a
// string and a blank one alike, so callers cannot tell these apart. The result is copied because
// the trimmed view points into `body`.
std::string trimmed_text(const nlohmann::json& body, std::string_view name) {
  if (!body.is_object()) return {};
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return {};
  return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

// This value is only reported in the error view; the retry times come from schedule() in hub.cpp,
// whose own test leaves Authorization out. Here an upstream status of 429 or 503 counts as
// transient and 404 does not.
bool transient(const ProbeError& e) {
  using K = ProbeError::Kind;
  switch (e.kind) {
    case K::Expired:
    case K::Authorization:
    case K::Network: return true;
    case K::Upstream: return e.status == 429 || e.status >= 500;
    default: return false;
  }
}

ordered_json error_view(const ProbeError& e) {
  ordered_json j;
  j["kind"] = std::string(e.kind_name());
  j["message"] = e.display();
  j["transient"] = transient(e);
  return j;
}

// Writes the same keys for every subscription, with null for what is absent. `entry` is a copy
// taken by quota_list, so entries_mutex is not needed here.
ordered_json quota_view(vault::Vault& vault, const Sub& sub, const Entry& entry, Date today) {
  ordered_json j;
  j["id"] = sub.id;
  j["name"] = sub.name;
  j["provider"] = sub.provider;
  j["auto"] = sub.is_auto();
  j["experimental"] = sub.provider_id == ProviderId::Kimi;
  auto source = source_view(vault, sub);
  j["source"] = source ? source->to_json() : ordered_json(nullptr);
  std::optional<std::string> plan = sub.plan;
  // A plan reported by the provider wins over the one kept with the subscription. A failed probe
  // leaves the old snapshot in place, so its plan goes on winning.
  if (entry.snapshot && entry.snapshot->plan) plan = entry.snapshot->plan;
  j["plan"] = plan ? ordered_json(*plan) : ordered_json(nullptr);
  // to_json() gives text; it is parsed again so that the reply nests an object instead of a quoted
  // string.
  j["snapshot"] = entry.snapshot ? ordered_json::parse(zq::quota::to_json(*entry.snapshot)) : ordered_json(nullptr);
  j["error"] = entry.error ? error_view(*entry.error) : ordered_json(nullptr);
  j["checking"] = entry.checking;
  j["checked_at"] = entry.checked_at ? ordered_json(*entry.checked_at) : ordered_json(nullptr);
  j["alert_threshold"] = sub.alert_threshold;
  j["low"] = entry.low;
  auto renew = sub.next_renewal(today);
  j["renew_on"] = renew ? ordered_json(date_text(*renew)) : ordered_json(nullptr);
  // Both dates become day counts first, so month ends need no care: 30 January to 2 February is 3,
  // and a renewal today is 0.
  j["renew_in_days"] = renew ? ordered_json((sys_days(*renew) - sys_days(today)).count()) : ordered_json(nullptr);
  j["monthly_price"] = sub.monthly_price ? ordered_json(*sub.monthly_price) : ordered_json(nullptr);
  return j;
}

Outcome quota_tools(Ctx&) {
  auto job = [] {
    ordered_json out = ordered_json::array();
    for (LocalSource s : kSources) out.push_back(local::inspect(s).to_json());
    return Outcome(Reply(std::move(out)));
  };
  return job();
}

Outcome quota_providers(Ctx&) {
  auto job = [] {
    ordered_json out = ordered_json::array();
    for (const ProviderRow& row : kProviders) {
      ordered_json p;
      p["id"] = std::string(zq::quota::provider_id(row.id));
      p["label"] = std::string(zq::quota::provider_display_name(row.id));
      p["key_provider"] = row.key_provider ? ordered_json(std::string(*row.key_provider)) : ordered_json(nullptr);
      if (row.local) {
        ordered_json l;
        l["credential_ref"] = local::credential_ref(*row.local);
        l["label"] = std::string(local::display_name(*row.local));
        l["command"] = std::string(local::command(*row.local));
        l["detected"] = local::detect(*row.local);
        p["local"] = std::move(l);
      } else {
        // An explicit null keeps the key present in rows without a local login.
        p["local"] = nullptr;
      }
      p["experimental"] = row.id == ProviderId::Kimi;
      out.push_back(std::move(p));
    }
    return Outcome(Reply(std::move(out)));
  };
  return job();
}

ordered_json suggestion(ProviderId provider, std::string credential_ref, std::string source) {
  ordered_json s;
  s["provider"] = std::string(zq::quota::provider_id(provider));
  s["credential_ref"] = std::move(credential_ref);
  s["name"] = std::string(zq::quota::provider_display_name(provider));
  s["source"] = std::move(source);
  return s;
}

// Offers each credential that no subscription refers to yet: detected local logins first, then
// stored API keys. An error while reading the vault fails the whole command; no partial list is
// returned.
Outcome quota_suggestions(Ctx& ctx) {
  App& app = ctx.app;
  auto job = [&app] {
    // Detection is done before with_vault, so the callback works from a finished list and does not
    // look for logins while it uses the vault.
    std::vector<LocalSource> detected;
    for (LocalSource s : kSources)
      if (local::detect(s)) detected.push_back(s);
    auto built = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<ordered_json> {
      auto list = subs(v);
      if (!list) return std::unexpected(list.error());
      // A subscription's `credential_ref` is compared both with local login references and with
      // key item ids, so this one list serves both loops below.
      std::vector<std::string> used;
      for (const Sub& s : *list)
        if (s.credential_ref) used.push_back(*s.credential_ref);
      auto is_used = [&](const std::string& ref) { return std::find(used.begin(), used.end(), ref) != used.end(); };
      ordered_json out = ordered_json::array();
      for (LocalSource s : detected) {
        std::string ref = local::credential_ref(s);
        if (!is_used(ref)) out.push_back(suggestion(provider_of(s), ref, local_label(s)));
      }
      auto keys = v.list(vault::ItemType::ApiKey);
      if (!keys) return std::unexpected(keys.error());
      for (const auto& row : *keys) {
        if (is_used(row.id)) continue;
        auto item = v.get_item(row.id);
        if (!item) return std::unexpected(item.error());
        vault::wipe_text_member(item->data, "key");  // only the labels are needed
        // Provider and variant together decide which quota provider a key belongs to. A key that
        // maps to none is skipped without an error.
        auto provider = subscription_provider(trimmed_text(item->data, "provider"), trimmed_text(item->data, "variant"));
        if (!provider) continue;
        out.push_back(suggestion(*provider, row.id, trimmed_text(item->data, "name")));
      }
      return out;
    });
    if (!built) return Outcome(std::unexpected(std::move(built.error())));
    return Outcome(Reply(std::move(*built)));
  };
  return job();
}

Outcome quota_list(Ctx& ctx) {
  App& app = ctx.app;
  auto job = [&app] {
    QuotaHub& hub = app.require<QuotaHub>();
    // Taken once, so all rows count their days from the same date even if midnight passes
    // meanwhile.
    const Date today = local_date(now_ms(app));
    auto built = with_vault(app.state(), [&](vault::Vault& v) -> vault::VaultResult<ordered_json> {
      auto list = subs(v);
      if (!list) return std::unexpected(list.error());
      // Must come before the copy below: it creates missing entries and loads their stored
      // snapshots. It locks entries_mutex itself, so it cannot move into the locked block.
      sync_entries(v, hub, *list);
      std::vector<Entry> copies;
      {
        std::lock_guard lock(hub.entries_mutex);
        // The copies follow the order of `list`, which is why copies[i] belongs to (*list)[i]
        // below. Once they are made, the views are built without the lock and a running pass can
        // go on updating the entries.
        for (const Sub& s : *list) copies.push_back(hub.entries[s.id]);
      }
      ordered_json out = ordered_json::array();
      for (std::size_t i = 0; i < list->size(); ++i) out.push_back(quota_view(v, (*list)[i], copies[i], today));
      return out;
    });
    if (!built) return Outcome(std::unexpected(std::move(built.error())));
    return Outcome(Reply(std::move(*built)));
  };
  return job();
}

Outcome quota_refresh_stale(Ctx& ctx) {
  App& app = ctx.app;
  auto job = [&app] {
    // No id list means that only subscriptions whose next_due has come are probed, as in the
    // worker's own passes. run() works synchronously and first waits for a pass already under way.
    run(app, app.require<QuotaHub>(), std::nullopt, false);
    return Outcome(Reply(nullptr));
  };
  return job();
}

Outcome quota_refresh(Ctx& ctx) {
  App& app = ctx.app;
  std::vector<std::string> ids = ctx.args.get<std::vector<std::string>>("ids");
  const bool interactive = ctx.args.get<bool>("interactive");
  auto job = [&app, ids = std::move(ids), interactive] {
    // An empty `ids` selects every automatic subscription; otherwise just the named ones are
    // probed, due or not, and unknown ids are ignored. run() returns nothing, so the reply is null
    // even when the vault is locked or a probe fails; errors show up in quota_list.
    run(app, app.require<QuotaHub>(), ids, interactive);
    return Outcome(Reply(nullptr));
  };
  return job();
}

}  // namespace

void add_quota_commands(CommandTable& table) {
  table.add_blocking("quota_tools", {}, quota_tools);
  table.add_blocking("quota_providers", {}, quota_providers);
  table.add_blocking("quota_suggestions", {}, quota_suggestions);
  table.add_blocking("quota_list", {}, quota_list);
  table.add_blocking("quota_refresh_stale", {}, quota_refresh_stale);
  // The argument names must match those that quota_refresh reads from ctx.args.
  table.add_blocking("quota_refresh", {arg::texts("ids"), arg::boolean("interactive")}, quota_refresh);
}

}  // namespace zq::app::quota
