// Codex: the rate limits and credits of a ChatGPT plan, with Codex CLI's login.

#include <cmath>
#include <limits>

#include "probes.hpp"

namespace zq::quota::providers::codex {
namespace {

constexpr std::string_view kPath = "/backend-api/wham/usage";

// now + seconds, truncated toward zero and kept inside the 64-bit range.
std::int64_t after_seconds(std::int64_t now_ms, double seconds) {
  // The product is truncated before the addition: 1.9996 seconds adds 1999 ms.
  const double at = static_cast<double>(now_ms) + std::trunc(seconds * 1000.0);
  // As a double this constant rounds to 2^63, one past the largest int64, so >= catches each value
  // too big for the cast, which would be undefined. The low end relies on the caller passing no
  // negative seconds.
  if (at >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(at);
}

std::optional<Window> rate_window(const json& window, std::int64_t now_ms) {
  const auto used = numeric_field(window, "used_percent");
  if (!used) return std::nullopt;
  // Fallback when the window length is missing or under a minute. 18000 seconds gives 300 minutes
  // and so FiveHour; 5400 gives a 90-minute label.
  WindowLabel label = WindowLabel::of(WindowLabel::Name::Plan);
  if (const auto seconds = numeric_field(window, "limit_window_seconds"); seconds && *seconds >= 60) {
    label = label_from_minutes(minutes_count(*seconds / 60.0));
  }
  std::optional<std::int64_t> resets = reset_time(window, "reset_at");
  // An absolute reset_at wins; the relative delay is used only when there is none.
  if (!resets) {
    if (const auto after = numeric_field(window, "reset_after_seconds"); after && *after >= 0) {
      resets = after_seconds(now_ms, *after);
    }
  }
  return Window{label, PercentKind{}, clamp_percent(*used), resets};
}

}  // namespace

ProbeResult<Probed> parse(const json& value, std::int64_t now_ms) {
  Probed out;
  if (const json* limits = member(value, "rate_limit")) {
    // Primary and secondary only set the order of insertion. The label comes from the reported
    // length, not from the slot name.
    for (const char* name : {"primary_window", "secondary_window"}) {
      const json* window = member(*limits, name);
      if (!window || !window->is_object()) continue;
      if (auto w = rate_window(*window, now_ms)) out.windows.push_back(std::move(*w));
    }
  }
  if (const json* credits = member(value, "credits"); credits && credits->is_object()) {
    const json* has = member(*credits, "has_credits");
    const json* unlimited = member(*credits, "unlimited");
    // The type is tested first because get<bool> throws on a non-boolean. A missing or mistyped
    // flag counts as false.
    const bool has_credits = has && has->is_boolean() && has->get<bool>();
    const bool is_unlimited = unlimited && unlimited->is_boolean() && unlimited->get<bool>();
    const auto balance = numeric_field(*credits, "balance");
    // An unlimited account gets no credits window, while a balance of 0 does, since only its
    // presence is tested.
    if (has_credits && !is_unlimited && balance) {
      out.windows.push_back(Window::money(WindowLabel::of(WindowLabel::Name::Credits), "USD", *balance));
    }
  }
  // Credits alone are enough to succeed; a recognised plan type without any window is not.
  if (out.windows.empty()) return std::unexpected(decoding("没有认得的用量窗口", value));
  if (const auto plan = str_of(member(value, "plan_type"))) out.plan = plan_name(*plan);
  return out;
}

ProbeResult<Probed> fetch(http::Http& http, LocalSource source, bool interactive, const Hosts& hosts) {
  const std::string url = hosts.chatgpt + std::string(kPath);
  auto sent = with_local(source, interactive, http, [&](http::Http& client, const local::LocalToken& login) {
    const auto authorization = bearer(login.token_text());
    std::vector<http::Header> headers{{"Authorization", authorization.view()}};
    // The account header is sent only if the login has an id, hence a vector rather than a fixed
    // array.
    if (login.account_id) headers.push_back({"ChatGPT-Account-Id", *login.account_id});
    return client.get(url, headers);
  });
  if (!sent) return std::unexpected(sent.error());
  auto value = std::move(sent->first).json(local::rejected_hint(source));
  if (!value) return std::unexpected(value.error());
  // The clock is read after the reply has arrived, so relative resets count from that moment.
  return parse(*value, now_ms());
}

}  // namespace zq::quota::providers::codex
