#pragma once
// The provider probes and the reading rules they share. Each probe sends its
// request(s) through the probe's `Http` and turns the reply into a plan name
// and usage windows; the reply parsers are exposed for their tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <zq/quota/quota.hpp>

namespace zq::quota::providers {

using nlohmann::json;

// What a probe produces; the frame adds `fetched_at` and runs `finish`.
struct Probed {
  std::optional<std::string> plan;
  std::vector<Window> windows;
};

// The dispatch from provider to probe, with the credential checks.
ProbeResult<Probed> fetch(ProviderId provider, http::Http& http, const Credential& credential, bool interactive,
                          const Hosts& hosts);

// Reads a local login; `with_local` reads it a second time after a 401.
using LoginReader = std::function<ProbeResult<local::LocalToken>(LocalSource, bool)>;
using LocalRequest = std::function<ProbeResult<http::Reply>(http::Http&, const local::LocalToken&)>;

// Sends `request` with the source's login; on 401 reads the login again and,
// only when the access token changed, sends once more with the fresh one.
ProbeResult<std::pair<http::Reply, local::LocalToken>> with_local(LocalSource source, bool interactive,
                                                                  http::Http& http, const LocalRequest& request,
                                                                  const LoginReader& reader = local::read);

// The `Key` credential, or `missing` for a local login or an empty key.
ProbeResult<const KeyCredential*> key(const Credential& credential, ProviderId provider);

// "Bearer " and the trimmed secret, in a wiped buffer.
core::SecretBytes bearer(std::string_view secret);

// LEVEL_ prefix dropped, all-capital text lowered, "_"-separated words capitalised.
std::string plan_name(std::string_view text);
// A string member trimmed of white space, when that leaves something.
std::optional<std::string> str_of(const json* value);
// `decoding` "{message}：{snippet of the value}".
ProbeError decoding(std::string_view message, const json& value);

// The shared reading rules.
std::optional<double> numeric_field(const json& object, std::string_view name);
std::optional<std::int64_t> reset_time(const json& object, std::string_view name);
double clamp_percent(double value) noexcept;          // 0..100; a non-finite value gives 0
double round_half_away(double value) noexcept;
std::uint32_t minutes_count(double minutes) noexcept;  // rounded, limited to 0..2^32−1
const json* member(const json& object, std::string_view name);

namespace claude {
ProbeResult<Probed> parse(const json& value, std::optional<std::string> plan);
}
namespace codex {
ProbeResult<Probed> parse(const json& value, std::int64_t now_ms);
}
namespace opencode {
ProbeResult<Probed> parse(const json& value);
}
namespace deepseek {
std::optional<Window> parse(const json& entry);
ProbeResult<Probed> parse_reply(const json& value);
}
namespace kimi {
// The Kimi Code API base: a usable configured base normalised to end in
// /coding/v1, else the default of the variant (overseas for "code-intl").
std::string base_url(std::optional<std::string_view> configured, std::optional<std::string_view> variant,
                     const Hosts& hosts);
std::vector<Window> parse_new(const json& value);
std::pair<std::optional<std::string>, std::vector<Window>> parse_old(const json& value);
std::optional<Window> detail(const json& object, WindowLabel label);
}
namespace zhipu {
// The GLM origin for the credential's base URL and variant.
const std::string& host(const KeyCredential& credential, const Hosts& hosts);
ProbeResult<Probed> parse(const json& value);
}

}  // namespace zq::quota::providers
