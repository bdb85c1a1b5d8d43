// AI subscriptions as the quota module reads them: the item body into Sub,
// the next renewal date, the probe credential behind a subscription and the
// list's description of that credential.

#include <zq/app/quota.hpp>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <limits>

#include <zq/app/white_space.hpp>
#include <zq/core/vault.hpp>
#include <zq/quota/time.hpp>

namespace zq::app::quota {

namespace {

using nlohmann::json;
using namespace std::chrono;

// Stands in whenever text_of finds no usable "name": missing, not a string, or only white space.
constexpr std::string_view kUnnamed = "未命名订阅";
constexpr double kDefaultThreshold = 20;

constexpr std::string_view kKeyDeleted = "关联的 API Key 已删除，请重新选择";
constexpr std::string_view kKeyEmpty = "关联的 API Key 没有填写 Key";
constexpr std::string_view kDeletedKeyLabel = "已删除的 API Key";

// Answers null for a body that is not an object, so the readers below accept any JSON value. The
// pointer aims into body and is good only while body lives and is not changed.
const json* member(const json& body, std::string_view name) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

// A JSON string trimmed; empty after trimming counts as absent.
std::optional<std::string> text_of(const json& body, std::string_view name) {
  const json* v = member(body, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = trim_white_space(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A JSON number, or a string that is a decimal number once trimmed.
std::optional<double> number_of(const json& body, std::string_view name) {
  const json* v = member(body, name);
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return zq::quota::parse_decimal(trim_white_space(v->get_ref<const std::string&>()));
  return std::nullopt;
}

// The range is checked before the cast because converting an out-of-range double to an integer is
// undefined. 15.9 gives 15, -3 and NaN give 0, and 1e12 gives the largest value, which Sub::parse
// then refuses as a day.
std::uint32_t truncate_u32(double x) {
  if (std::isnan(x) || x <= 0) return 0;
  if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

// Reads year-month-day and must consume the whole text: %n stores how many characters were
// matched, so "2025-03-01x" fills all three numbers but stops at 10 of 11 and is refused.
std::optional<Date> parse_date(std::string_view s) {
  int y = 0;
  unsigned m = 0, d = 0;
  int used = 0;
  std::string text(s);
  if (std::sscanf(text.c_str(), "%d-%u-%u%n", &y, &m, &d, &used) != 3 || used != static_cast<int>(text.size()))
    return std::nullopt;
  // sscanf skips blanks and takes a plus sign before a number, so "2025-+3-01" gets past the match
  // above and is refused here.
  if (text.find_first_of("+ ") != std::string::npos) return std::nullopt;
  Date date{year{y}, month{m}, day{d}};
  // Refuses days the calendar does not have, such as 2025-02-30.
  if (!date.ok()) return std::nullopt;
  return date;
}

// Day `d` of the month, the month's last day when it is shorter.
Date clamped(year_month ym, unsigned d) {
  // For d = 31 the last day wins in a short month: 30 April, 28 February 2025, 29 February 2024.
  const unsigned last = static_cast<unsigned>(year_month_day_last{ym.year(), month_day_last{ym.month()}}.day());
  return Date{ym.year(), ym.month(), day{std::min(d, last)}};
}

// Folds only A to Z and ignores the locale; other bytes must match exactly.
bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Never refuses a body: each unusable member falls back on its own, so a damaged subscription
// still appears in the list.
Sub Sub::parse(std::string_view id, const json& body) {
  Sub s;
  s.id = std::string(id);
  s.name = text_of(body, "name").value_or(std::string(kUnnamed));
  s.provider = text_of(body, "provider").value_or("");
  s.provider_id = zq::quota::parse_provider(s.provider);
  s.credential_ref = text_of(body, "credential_ref");
  s.plan = text_of(body, "plan");
  s.monthly_price = text_of(body, "monthly_price");
  // Zero is accepted. A negative, infinite or unreadable threshold leaves the value Sub starts
  // with.
  if (auto t = number_of(body, "alert_threshold"); t && std::isfinite(*t) && *t >= 0) s.alert_threshold = *t;
  if (auto d = number_of(body, "billing_day")) {
    // Truncation comes before the range check, so 31.9 counts as day 31 while 0.5 becomes 0 and is
    // dropped.
    std::uint32_t day = truncate_u32(*d);
    if (day >= 1 && day <= 31) s.billing_day = day;
  }
  // An unreadable date leaves renew_at empty, and next_renewal then goes by billing_day.
  if (auto r = text_of(body, "renew_at")) s.renew_at = parse_date(*r);
  return s;
}

// An explicit renewal date wins while it is today or later. Once it has passed, the billing day
// decides, and without one there is no date.
std::optional<Date> Sub::next_renewal(Date today) const {
  if (renew_at && sys_days(*renew_at) >= sys_days(today)) return renew_at;
  if (!billing_day) return std::nullopt;
  const year_month ym{today.year(), today.month()};
  Date candidate = clamped(ym, *billing_day);
  // A renewal falling today still counts as the next one.
  if (sys_days(candidate) >= sys_days(today)) return candidate;
  // Adding a month carries into the next year after December. The clamp starts again from
  // billing_day: with day 30 on 31 January 2025, 30 January has passed and the answer is 28
  // February.
  return clamped(ym + months{1}, *billing_day);
}

// Changes only with the provider text or the credential reference, not with name, price or dates.
// Without a reference it ends in the bar, as in "kimi|".
std::string Sub::signature() const { return provider + "|" + credential_ref.value_or(""); }

// All or nothing: one item that cannot be read fails the whole call instead of shortening the
// list.
vault::VaultResult<std::vector<Sub>> subs(vault::Vault& vault) {
  auto rows = vault.list(vault::ItemType::AiSubscription);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Sub> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto item = vault.get_item(row.id);
    if (!item) return std::unexpected(item.error());
    out.push_back(Sub::parse(item->id, item->data));
  }
  return out;
}

// sub.credential_ref must be set, since value() throws on an empty optional. A reference to a
// local login is recognised first and never looked up in the vault.
ProbeResult<Credential> credential(vault::Vault& vault, const Sub& sub, ProviderId provider) {
  const std::string& ref = sub.credential_ref.value();
  if (auto local = zq::quota::local::from_ref(ref)) return Credential{*local};

  auto item = vault.get_item(ref);
  if (!item) return std::unexpected(ProbeError::missing(std::string(kKeyDeleted)));
  if (item->deleted || item->type != vault::ItemType::ApiKey) {
    // The refused item's body may still hold a key text, so it is wiped on this way out too.
    vault::wipe_text_member(item->data, "key");
    return std::unexpected(ProbeError::missing(std::string(kKeyDeleted)));
  }
  const json& body = item->data;
  // The key moves into wiped memory at once; the body's copy is wiped too.
  std::optional<core::SecretBytes> key;
  // Casting const away is allowed here because body only refers to item->data, which is not const
  // itself.
  if (auto* k = const_cast<json*>(member(body, "key")); k != nullptr && k->is_string()) {
    auto& s = k->get_ref<std::string&>();
    std::string_view t = trim_white_space(s);
    // t views the bytes of s, so the copy must be made before s is wiped on the next line.
    if (!t.empty()) key = core::SecretBytes::from_string(t);
    core::secure_wipe(s.data(), s.size());
  }
  // A missing, non-string or blank key all end here.
  if (!key) return std::unexpected(ProbeError::missing(std::string(kKeyEmpty)));
  // For Claude and Codex the key's own provider is not compared. For the others a mismatch is
  // refused, while a key that names no provider passes.
  if (provider != ProviderId::Claude && provider != ProviderId::Codex) {
    if (auto p = text_of(body, "provider"); p && !same_ascii(*p, zq::quota::provider_id(provider))) {
      std::string msg = "关联的 API Key 不是 ";
      msg += zq::quota::provider_display_name(provider);
      msg += " 的";
      return std::unexpected(ProbeError::missing(std::move(msg)));
    }
  }
  return Credential{zq::quota::KeyCredential{std::move(*key), text_of(body, "variant"), text_of(body, "base_url")}};
}

// The provider is compared without regard to ASCII case, the variant exactly. "Kimi" with
// "code-cn" gives Kimi, with another variant nothing; "deepseek" needs no variant.
std::optional<ProviderId> subscription_provider(std::string_view provider, std::string_view variant) {
  const std::string p = ascii_lower(provider);
  if (p == "kimi" && (variant == "code-cn" || variant == "code-intl")) return ProviderId::Kimi;
  if (p == "zhipu" && (variant == "cn-coding" || variant == "intl-coding")) return ProviderId::Zhipu;
  if (p == "opencode" && variant == "go") return ProviderId::OpenCode;
  if (p == "deepseek") return ProviderId::DeepSeek;
  return std::nullopt;
}

nlohmann::ordered_json SourceView::to_json() const {
  nlohmann::ordered_json j;
  j["kind"] = kind;
  j["label"] = label;
  j["local"] = local ? nlohmann::ordered_json(std::string(zq::quota::local::id(*local))) : nullptr;
  return j;
}

// Empty only when no credential is chosen. A reference whose item is gone still gives a view,
// labelled as deleted, so the list can show the broken link.
std::optional<SourceView> source_view(vault::Vault& vault, const Sub& sub) {
  if (!sub.credential_ref) return std::nullopt;
  if (auto local = zq::quota::local::from_ref(*sub.credential_ref)) {
    std::string label = "本机 ";
    label += zq::quota::local::display_name(*local);
    label += " 登录";
    return SourceView{"local", std::move(label), local};
  }
  std::string label(kDeletedKeyLabel);
  if (auto item = vault.get_item(*sub.credential_ref); item && !item->deleted) {
    if (auto name = text_of(item->data, "name")) label = "API Key · " + *name;
    // Only the name is needed here, but the fetched body carries the key as well, so it is wiped
    // before the item goes.
    vault::wipe_text_member(item->data, "key");
  }
  return SourceView{"key", std::move(label), std::nullopt};
}

// The day in the system's time zone, so the same instant can give different dates on two devices.
// tm counts years from 1900 and months from 0, hence the corrections.
Date local_date(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
              day{static_cast<unsigned>(tm.tm_mday)}};
}

// Zero padding makes 1 March 2025 "2025-03-01", a form parse_date reads back.
std::string date_text(Date date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

}  // namespace zq::app::quota
