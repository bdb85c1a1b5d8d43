// OpenCode Go: the rolling, weekly and monthly usage of the subscription.

#include "probes.hpp"

namespace zq::quota::providers::opencode {
namespace {

constexpr std::string_view kPath = "/zen/go/v1/usage";
constexpr std::string_view kRefused = "OpenCode 的 Key 无效或已失效";

struct Member {
  const char* name;
  WindowLabel::Name label;
};
// The rolling window carries the five-hour label. The order here is the order of the resulting
// windows.
constexpr Member kWindows[] = {
    {"rolling", WindowLabel::Name::FiveHour},
    {"weekly", WindowLabel::Name::Weekly},
    {"monthly", WindowLabel::Name::Monthly},
};

}  // namespace

// "percent" is already on a 0 to 100 scale, so 42 stays 42, unlike Kimi's ratio. An entry that is
// no object or lacks a readable percent is skipped, and the others still count.
ProbeResult<Probed> parse(const json& value) {
  const json* usage = member(value, "usage");
  // The windows may sit under "usage" or at the top level. A "usage" that is not an object is
  // ignored. Either way base refers into value without copying.
  const json& base = usage && usage->is_object() ? *usage : value;
  Probed out{"Go", {}};
  for (const auto& [name, label] : kWindows) {
    const json* window = member(base, name);
    if (!window || !window->is_object()) continue;
    const auto percent = numeric_field(*window, "percent");
    if (!percent) continue;
    // "resetsAt" decides when present, whatever its type.
    const auto resets = member(*window, "resetsAt") ? reset_time(*window, "resetsAt") : reset_time(*window, "resets_at");
    out.windows.push_back(Window{WindowLabel::of(label), PercentKind{}, clamp_percent(*percent), resets});
  }
  // With no window recognised, the reply is reported as undecodable with a redacted extract, so a
  // changed layout does not pass for an empty quota.
  if (out.windows.empty()) return std::unexpected(decoding("没有认得的用量窗口", value));
  return out;
}

ProbeResult<Probed> fetch(http::Http& http, const KeyCredential& credential, const Hosts& hosts) {
  // Has to outlive the request, because the header is built from a view of these bytes.
  const auto authorization = bearer(credential.key.view());
  const http::Header headers[] = {{"Authorization", authorization.view()}};
  auto reply = http.get(hosts.opencode + std::string(kPath), headers);
  if (!reply) return std::unexpected(reply.error());
  auto value = std::move(*reply).json(kRefused);
  if (!value) return std::unexpected(value.error());
  return parse(*value);
}

}  // namespace zq::quota::providers::opencode
