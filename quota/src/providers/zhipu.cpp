// GLM Coding Plan: the quota limits of a Zhipu / Z.ai key, wrapped in the
// provider's success flag and error codes.

#include <cmath>
#include <limits>

#include <zq/core/unicode.hpp>
#include <zq/quota/redact.hpp>
#include <zq/quota/time.hpp>

#include "../text.hpp"
#include "probes.hpp"

namespace zq::quota::providers::zhipu {
namespace {

constexpr std::string_view kPath = "/api/monitor/usage/quota/limit";
constexpr std::string_view kRefused = "智谱的 API Key 无效或已失效";
constexpr std::string_view kUnknownError = "未知错误";
// host() looks for these two domains inside a key's base URL to tell the regions apart.
constexpr std::string_view kIntlDomain = "z.ai";
constexpr std::string_view kMainlandDomain = "bigmodel.cn";

// The provider's error code: a number or numeric text, truncated and
// saturated to 64 bits; −1 when there is none.
std::int64_t error_code(const json& value) {
  const json* code = member(value, "code");
  std::optional<double> number;
  if (code && code->is_number()) {
    number = code->get<double>();
  } else if (code && code->is_string()) {
    number = parse_decimal(core::trim_white_space(code->get_ref<const std::string&>()));
  }
  if (!number || !std::isfinite(*number)) return -1;
  const double truncated = std::trunc(*number);
  // The literal rounds up to 2^63 as a double, the first value that does not fit, so >= catches
  // exactly the range where the cast below would be undefined.
  if (truncated >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (truncated <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

// The provider's message: "msg" when present, else "message". It reaches the
// user and the worker's log, so it is redacted and cut like any reply text.
std::string error_message(const json& value) {
  const json* message = member(value, "msg");
  // Presence alone decides: when "msg" exists but is blank or not a string, the text becomes
  // kUnknownError and "message" is not consulted.
  if (!message) message = member(value, "message");
  const auto text = str_of(message);
  if (!text) return std::string(kUnknownError);
  // Redaction comes before the cut, because a long token cut short could fall below the length at
  // which it is recognised.
  return redact::cut(redact::redact_text(*text));
}

// Minutes of a limit's unit and number: 1 days, 3 hours, 5 minutes, 6 weeks.
std::optional<std::uint32_t> limit_minutes(const json& limit) {
  // Multiplies the unit's minutes by the count: unit 3 with number 5 gives 60 * 5 = 300. A missing
  // field or an unlisted unit gives nullopt, and the window then gets the Plan label.
  const auto unit = numeric_field(limit, "unit");
  const auto number = numeric_field(limit, "number");
  if (!unit || !number || *number <= 0) return std::nullopt;
  std::uint32_t unit_minutes = 0;
  // Clamping keeps the cast in range for huge values; both bounds, -1 and 100, land in the default
  // case. A fractional unit is truncated, so 3.7 counts as 3.
  switch (static_cast<std::int64_t>(std::trunc(std::clamp(*unit, -1.0, 100.0)))) {
    case 1: unit_minutes = 1440; break;
    case 3: unit_minutes = 60; break;
    case 5: unit_minutes = 1; break;
    case 6: unit_minutes = 10080; break;
    default: return std::nullopt;
  }
  // Capped before the cast, since a larger double has no defined conversion to 32 bits.
  const double n = std::min(std::trunc(*number), 4294967295.0);
  return static_cast<std::uint32_t>(unit_minutes * static_cast<std::uint32_t>(n));  // wraps as a 32-bit product
}

// The used amount and the total of a limit entry, when both are known.
struct Usage {
  double used;
  double total;
};

// In this reply "usage" is the total and "currentValue" the spent part. Without "currentValue" the
// spent part is derived: a usage of 1000 with 250 remaining gives 750 used. The total must be
// positive because callers divide by it.
std::optional<Usage> usage_of(const json& limit) {
  const auto total = numeric_field(limit, "usage");
  if (!total || *total <= 0) return std::nullopt;
  if (const auto current = numeric_field(limit, "currentValue")) return Usage{*current, *total};
  if (const auto remaining = numeric_field(limit, "remaining")) return Usage{*total - *remaining, *total};
  return std::nullopt;
}

// A TIME_LIMIT entry becomes the Mcp window with real counts and is dropped when the counts are
// unknown. Other types become percentage windows labelled by their length.
std::optional<Window> limit_window(const json& limit) {
  const auto reset = reset_time(limit, "nextResetTime");
  const auto usage = usage_of(limit);
  if (str_of(member(limit, "type")) == "TIME_LIMIT") {
    if (!usage) return std::nullopt;
    return Window{WindowLabel::of(WindowLabel::Name::Mcp), CountKind{usage->used, usage->total},
                  clamp_percent(usage->used / usage->total * 100.0), reset};
  }
  // Counts win over the reply's own "percentage": a total of 800 with 200 used gives 25, whatever
  // that field says.
  const auto percent = usage ? std::optional<double>(usage->used / usage->total * 100.0)
                             : numeric_field(limit, "percentage");
  if (!percent) return std::nullopt;
  const auto minutes = limit_minutes(limit);
  const WindowLabel label = minutes ? label_from_minutes(*minutes) : WindowLabel::of(WindowLabel::Name::Plan);
  return Window{label, PercentKind{}, clamp_percent(*percent), reset};
}

}  // namespace

// Chooses between the two configured hosts; the key's base URL serves as a hint about the region
// and is never contacted itself. The reference points into hosts, which must outlive it.
const std::string& host(const KeyCredential& credential, const Hosts& hosts) {
  const std::string_view base = credential.base_url ? std::string_view(*credential.base_url) : std::string_view();
  const bool intl_variant = credential.variant && credential.variant->starts_with("intl");
  // A base naming the international domain decides at once. An "intl" variant counts only if the
  // base does not name the mainland domain, so "intl" without a base goes abroad, while "intl"
  // with a mainland base stays there. With neither hint the mainland host is used.
  const bool intl = base.find(kIntlDomain) != std::string_view::npos ||
                    (intl_variant && base.find(kMainlandDomain) == std::string_view::npos);
  return intl ? hosts.glm_intl : hosts.glm_cn;
}

// The body's own success flag decides the outcome: if it is missing, not a boolean or false, the
// reply is an error and no limits are read.
ProbeResult<Probed> parse(const json& value) {
  const json* success = member(value, "success");
  if (!success || !success->is_boolean() || !success->get<bool>()) {
    const std::int64_t code = error_code(value);
    const std::string message = error_message(value);
    // Codes 1000 to 1004 are reported as a rejected key, with the provider's message in brackets
    // after the fixed text.
    if (code >= 1000 && code <= 1004) return std::unexpected(ProbeError::rejected(text::format("{}（{}）", {kRefused, message})));
    // The status field has 16 bits, so codes outside it become 0 and do not wrap: 1113 is kept,
    // while 70000 and the -1 for a missing code both give 0.
    const auto status = code >= 0 && code <= 65535 ? static_cast<std::uint16_t>(code) : std::uint16_t{0};
    return std::unexpected(ProbeError::upstream(status, message));
  }
  const json* data = member(value, "data");
  const json* limits = data ? member(*data, "limits") : nullptr;
  if (!limits || !limits->is_array()) return std::unexpected(ProbeError::decoding("没有 data.limits"));
  Probed out;
  for (const auto& limit : *limits) {
    if (auto window = limit_window(limit)) out.windows.push_back(std::move(*window));
  }
  if (out.windows.empty()) return std::unexpected(ProbeError::decoding("没有认得的用量窗口"));
  // data cannot be null here, since a null data leaves limits null and has already returned above.
  if (const auto level = str_of(member(*data, "level"))) out.plan = plan_name(*level);
  return out;
}

ProbeResult<Probed> fetch(http::Http& http, const KeyCredential& credential, const Hosts& hosts) {
  // GLM takes the key itself, without "Bearer ".
  const std::string_view key = core::trim_white_space(credential.key.view());
  const http::Header headers[] = {{"Authorization", key}};
  auto reply = http.get(host(credential, hosts) + std::string(kPath), headers);
  if (!reply) return std::unexpected(reply.error());
  auto value = std::move(*reply).json(kRefused);
  if (!value) return std::unexpected(value.error());
  return parse(*value);
}

}  // namespace zq::quota::providers::zhipu
