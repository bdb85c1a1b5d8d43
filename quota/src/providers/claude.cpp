// Claude: the usage of a Claude subscription, with Claude Code's local login.

#include <cmath>

#include "probes.hpp"

namespace zq::quota::providers::claude {
namespace {

constexpr std::string_view kPath = "/api/oauth/usage";
constexpr std::string_view kBeta = "oauth-2025-04-20";

// Ties a member of the response to the label its window gets; parse walks the table in order.
struct Member {
  const char* name;
  WindowLabel::Name label;
};
constexpr Member kWindows[] = {
    {"five_hour", WindowLabel::Name::FiveHour},
    {"seven_day", WindowLabel::Name::Weekly},
    {"seven_day_opus", WindowLabel::Name::Opus},
};

}  // namespace

ProbeResult<Probed> parse(const json& value, std::optional<std::string> plan) {
  Probed out{std::move(plan), {}};
  for (const auto& [name, label] : kWindows) {
    const json* window = member(value, name);
    // A missing or malformed window is skipped, so the others still get through.
    if (!window || !window->is_object()) continue;
    const auto utilization = numeric_field(*window, "utilization");
    if (!utilization) continue;
    out.windows.push_back(
        Window{WindowLabel::of(label), PercentKind{}, clamp_percent(*utilization), reset_time(*window, "resets_at")});
  }
  if (const json* extra = member(value, "extra_usage"); extra && extra->is_object()) {
    const auto used = numeric_field(*extra, "used_cents");
    // Zero or negative spending adds no extra window, even when a limit is set.
    if (used && *used > 0) {
      // Amounts arrive in cents: 1234 becomes 12.34 USD.
      Window window = Window::money(WindowLabel::of(WindowLabel::Name::Extra), "USD", *used / 100.0);
      const auto limit = numeric_field(*extra, "limit_cents");
      if (limit && *limit > 0) {
        const double share = *used / *limit * 100.0;
        // Spending 2500 of 2000 cents gives 125 and is capped at 100. A limit so tiny that the
        // division overflows gives 0. Both operands are positive, so no lower bound is needed.
        window.used_percent = std::isfinite(share) ? std::min(share, 100.0) : 0.0;
      }
      out.windows.push_back(std::move(window));
    }
  }
  // A reply without one usable window counts as a decoding failure, not as an empty success.
  if (out.windows.empty()) return std::unexpected(decoding("没有认得的用量窗口", value));
  return out;
}

ProbeResult<Probed> fetch(http::Http& http, LocalSource source, bool interactive, const Hosts& hosts) {
  const std::string url = hosts.anthropic + std::string(kPath);
  auto sent = with_local(source, interactive, http, [&](http::Http& client, const local::LocalToken& login) {
    // Kept in a named object so that the view taken from it stays valid through client.get.
    const auto authorization = bearer(login.token_text());
    const http::Header headers[] = {{"Authorization", authorization.view()}, {"anthropic-beta", kBeta}};
    return client.get(url, headers);
  });
  if (!sent) return std::unexpected(sent.error());
  auto& [reply, login] = *sent;
  auto value = std::move(reply).json(local::rejected_hint(source));
  if (!value) return std::unexpected(value.error());
  // The plan comes from the login that with_local returned beside the reply, not from the response
  // body.
  return parse(*value, login.plan);
}

}  // namespace zq::quota::providers::claude
