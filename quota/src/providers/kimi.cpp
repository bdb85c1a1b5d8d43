// Kimi Code: the membership quota, with an API key or Kimi Code CLI's login,
// read from either of the two reply layouts the service has used.

#include <cmath>

#include <zq/core/providers.hpp>
#include <zq/core/unicode.hpp>
#include <zq/quota/http.hpp>

#include "../text.hpp"
#include "probes.hpp"

namespace zq::quota::providers::kimi {
namespace {

constexpr std::string_view kKeyRefused = "Kimi Code 的会员 Key 无效或已失效";
constexpr std::string_view kNoMembership = "账号没有开通 Kimi Code 会员";
constexpr std::string_view kPayAsYouGo = "这条是开放平台按量计费的 Key，查会员余量要用 Kimi Code 会员的 Key";
constexpr std::string_view kCodingPath = "/coding/v1";

// The pay-as-you-go refusal with the membership keys' prefix from the catalogue.
std::string pay_as_you_go_message() {
  // The plain sentence stands alone when the catalogue lacks the provider, the variant or a
  // prefix; the hint is an extra and never causes a failure.
  std::string message(kPayAsYouGo);
  if (const auto* provider = zq::providers::find("kimi")) {
    if (const auto* variant = provider->variant("code-cn"); variant && !variant->prefixes.empty()) {
      message += text::format("（会员 Key 以 {} 开头）", {variant->prefixes.front()});
    }
  }
  return message;
}

struct Member {
  const char* name;
  WindowLabel::Name label;
};
// parse_new() walks this table in order, so it also fixes the order in which the windows are
// listed.
constexpr Member kNewWindows[] = {
    {"limit_5h", WindowLabel::Name::FiveHour},
    {"limit_7d", WindowLabel::Name::Weekly},
    {"limit_month_total", WindowLabel::Name::Monthly},
};

// Makes the wallet window. With amount 2,000,000,000 and amountLeft 500,000,000, the money left is
// 500,000,000 / 1,000,000 = 500, then 500 / 100 = 5.00, and the used share is 75 percent.
std::optional<Window> booster(const json& value) {
  const json* wallet = member(value, "boosterWallet");
  const json* balance = wallet ? member(*wallet, "balance") : nullptr;
  if (!balance) return std::nullopt;
  const auto type = str_of(member(*balance, "type"));
  const auto amount = numeric_field(*balance, "amount");
  // A missing type compares unequal to "BOOSTER" and is refused too. Requiring a positive amount
  // also protects the division below.
  if (type != "BOOSTER" || !amount || *amount <= 0) return std::nullopt;
  // A missing amountLeft is taken as nothing left, which shows the wallet as 100 percent used.
  const double left = numeric_field(*balance, "amountLeft").value_or(0.0);

  std::string currency = "USD";
  const json* limit = member(*wallet, "monthlyChargeLimit");
  const json* used = member(*wallet, "monthlyUsed");
  // The charge limit's currency wins over that of the monthly usage; USD stays when neither names
  // one.
  if (auto c = limit ? str_of(member(*limit, "currency")) : std::nullopt) {
    currency = *c;
  } else if (auto u = used ? str_of(member(*used, "currency")) : std::nullopt) {
    currency = *u;
  }
  // 10^8 wallet units make one unit of the currency; two decimals are kept.
  Window window = Window::money(WindowLabel::of(WindowLabel::Name::Booster), currency,
                                round_half_away(left / 1'000'000.0) / 100.0);
  // Clamping covers an amountLeft above amount, where the share would otherwise be negative.
  window.used_percent = clamp_percent((*amount - left) / *amount * 100.0);
  return window;
}

// The membership level from "/me"; any failure simply leaves the plan unknown.
std::optional<std::string> membership_level(http::Http& http, const std::string& base, std::string_view authorization) {
  const http::Header headers[] = {{"Authorization", authorization}};
  auto reply = http.get(base + "/me", headers);
  // The status is checked before the body is parsed, so an error reply that happens to be JSON
  // cannot supply a level.
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  auto value = std::move(*reply).json({});
  if (!value) return std::nullopt;
  if (const auto level = str_of(member(*value, "user_level_name"))) return plan_name(*level);
  return std::nullopt;
}

// Minutes of a limit's window, or nothing for a window it does not describe.
std::optional<double> window_minutes(const json& limit) {
  const json* window = member(limit, "window");
  if (!window) return std::nullopt;
  const auto duration = numeric_field(*window, "duration");
  if (!duration || *duration <= 0) return std::nullopt;
  // A missing unit means minutes, and a unit not listed below is also taken as minutes. A duration
  // of 2 in hours gives 120, and 90 in seconds gives 1.5.
  const std::string unit = str_of(member(*window, "timeUnit")).value_or("TIME_UNIT_MINUTE");
  if (unit == "TIME_UNIT_DAY") return *duration * 1440;
  if (unit == "TIME_UNIT_HOUR") return *duration * 60;
  if (unit == "TIME_UNIT_SECOND") return *duration / 60;
  return *duration;
}

}  // namespace

// Picks the base to which "/usages" and "/me" are appended, so the result carries no trailing
// slash of the configured value. A configured base that is blank or refused by allowed_url() falls
// through to the hosts table.
std::string base_url(std::optional<std::string_view> configured, std::optional<std::string_view> variant,
                     const Hosts& hosts) {
  if (configured) {
    // Trailing slashes go first; otherwise the "/coding" suffix test would miss "/coding/" and the
    // appended path would start with a double slash.
    std::string_view base = core::trim_white_space(*configured);
    while (base.ends_with('/')) base.remove_suffix(1);
    // An http:// base off this machine would send the token in clear.
    if (!base.empty() && http::allowed_url(base)) {
      const std::string b(base);
      // "/coding" is seven characters long, so a base this short cannot contain it and takes the
      // full path.
      if (b.size() <= 6) return b + std::string(kCodingPath);
      // This test has to come before the search below, which would also match a base ending in
      // "/coding" and return it without "/v1". A base that already goes on past "/coding" is left
      // as it is.
      if (b.ends_with("/coding")) return b + "/v1";
      if (b.find("/coding") != std::string::npos) return b;
      return b + std::string(kCodingPath);
    }
  }
  // An absent variant is unequal to "code-intl", so it selects the mainland host.
  const std::string& host = variant == "code-intl" ? hosts.kimi_code_intl : hosts.kimi_code_cn;
  return host + std::string(kCodingPath);
}

// Never reports an error: an empty result is how fetch() learns that the reply is not in this
// layout. A wallet on its own is enough to count as a match.
std::vector<Window> parse_new(const json& value) {
  std::vector<Window> windows;
  if (const json* usages = member(value, "usages"); usages && usages->is_object()) {
    for (const auto& [name, label] : kNewWindows) {
      const json* limit = member(*usages, name);
      if (!limit || !limit->is_object()) continue;
      // The ratio is a fraction of one, so 0.42 becomes 42 percent. An entry without a readable
      // ratio is left out and not shown as zero.
      const auto ratio = numeric_field(*limit, "used_ratio");
      if (!ratio) continue;
      windows.push_back(
          Window{WindowLabel::of(label), PercentKind{}, clamp_percent(*ratio * 100.0), reset_time(*limit, "reset_time")});
    }
  }
  if (auto wallet = booster(value)) windows.push_back(std::move(*wallet));
  return windows;
}

// Builds a counted window from "limit" and either "used" or "remaining", preferring "used". A
// limit of 200 with 50 remaining gives 150 used and 75 percent. The counts are stored as received
// while the percentage is clamped, so 250 of 200 shows 100 percent.
std::optional<Window> detail(const json& object, WindowLabel label) {
  const auto limit = numeric_field(object, "limit");
  // The limit is the divisor below, so zero and negative limits give no window.
  if (!limit || *limit <= 0) return std::nullopt;
  std::optional<double> used = numeric_field(object, "used");
  if (!used) {
    const auto remaining = numeric_field(object, "remaining");
    if (!remaining) return std::nullopt;
    used = *limit - *remaining;
  }
  return Window{label, CountKind{*used, *limit}, clamp_percent(*used / *limit * 100.0), reset_time(object, "resetTime")};
}

// Collects the windows of the older layout, the individual limits first and the overall usage
// last, along with the plan name if the reply carries a level. Empty windows tell fetch() that
// this layout does not match either.
std::pair<std::optional<std::string>, std::vector<Window>> parse_old(const json& value) {
  std::vector<Window> windows;
  if (const json* limits = member(value, "limits"); limits && limits->is_array()) {
    for (const auto& limit : *limits) {
      WindowLabel label = WindowLabel::of(WindowLabel::Name::Plan);
      // Windows that are undescribed or shorter than a minute keep the Plan label; 30 seconds is
      // 0.5 minutes and falls here, while 5 hours is labelled from 300 minutes.
      if (const auto minutes = window_minutes(limit); minutes && *minutes >= 1) {
        label = label_from_minutes(minutes_count(*minutes));
      }
      if (const json* d = member(limit, "detail")) {
        if (auto window = detail(*d, label)) windows.push_back(std::move(*window));
      }
    }
  }
  if (const json* usage = member(value, "usage")) {
    if (auto window = detail(*usage, WindowLabel::of(WindowLabel::Name::Plan))) windows.push_back(std::move(*window));
  }
  std::optional<std::string> plan;
  const json* user = member(value, "user");
  const json* membership = user ? member(*user, "membership") : nullptr;
  if (const auto level = membership ? str_of(member(*membership, "level")) : std::nullopt) plan = plan_name(*level);
  return {std::move(plan), std::move(windows)};
}

// Both kinds of credential end with the same four values set: base, authorization, refusal and
// reply. From there on the code no longer cares which kind it was. The new layout is tried first,
// then the old one.
ProbeResult<Probed> fetch(http::Http& http, const Credential& credential, bool interactive, const Hosts& hosts) {
  std::string base;
  core::SecretBytes authorization;
  std::string refusal;
  // A placeholder: both branches below either assign reply or return, so this error is never read.
  ProbeResult<http::Reply> reply = std::unexpected(ProbeError{});

  if (const auto* source = std::get_if<LocalSource>(&credential)) {
    if (*source != LocalSource::KimiCode) return std::unexpected(local_only("Kimi Code", "Kimi Code CLI"));
    refusal = local::rejected_hint(*source);
    // The callback may run twice with different logins, so the base URL and the header are rebuilt
    // from the login it is given and not captured from outside.
    auto sent = with_local(*source, interactive, http, [&](http::Http& client, const local::LocalToken& login) {
      const auto login_base = base_url(login.base_url, std::nullopt, hosts);
      const auto header = bearer(login.token_text());
      const http::Header headers[] = {{"Authorization", header.view()}};
      return client.get(login_base + "/usages", headers);
    });
    if (!sent) return std::unexpected(sent.error());
    // The membership request goes with the login that produced this reply.
    base = base_url(sent->second.base_url, std::nullopt, hosts);
    authorization = bearer(sent->second.token_text());
    reply = std::move(sent->first);
  } else {
    // std::get throws if the credential holds anything else, so a new kind of credential needs its
    // own branch before this one.
    const auto& key = std::get<KeyCredential>(credential);
    // Keys of these variants are turned away before any request is sent, with a message saying
    // which kind of key is needed.
    if (key.variant == "cn" || key.variant == "intl") return std::unexpected(ProbeError::missing(pay_as_you_go_message()));
    refusal = kKeyRefused;
    base = base_url(key.base_url, key.variant, hosts);
    authorization = bearer(key.key.view());
    const http::Header headers[] = {{"Authorization", authorization.view()}};
    reply = http.get(base + "/usages", headers);
    if (!reply) return std::unexpected(reply.error());
  }

  // Has to come before json(), which gives up the reply; here a 404 means an account without
  // membership.
  if (reply->status == 404) return std::unexpected(ProbeError::upstream(404, std::string(kNoMembership)));
  auto value = std::move(*reply).json(refusal);
  if (!value) return std::unexpected(value.error());

  Probed out;
  out.windows = parse_new(*value);
  if (!out.windows.empty()) {
    out.plan = membership_level(http, base, authorization.view());
    return out;
  }
  auto [plan, windows] = parse_old(*value);
  // A plan without any window is still a failure, since there is no quota to show.
  if (windows.empty()) return std::unexpected(decoding("新旧两套结构都对不上", *value));
  out.windows = std::move(windows);
  // The extra "/me" request is made here only when the reply itself named no level.
  out.plan = plan ? std::move(plan) : membership_level(http, base, authorization.view());
  return out;
}

}  // namespace zq::quota::providers::kimi
