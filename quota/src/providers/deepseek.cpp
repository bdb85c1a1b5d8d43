// DeepSeek: the account balances, one money window per currency entry.

#include <zq/core/unicode.hpp>

#include "probes.hpp"

namespace zq::quota::providers::deepseek {
namespace {
constexpr std::string_view kPath = "/user/balance";
constexpr std::string_view kRefused = "DeepSeek 的 API Key 无效或已失效";
}  // namespace

// An entry without a readable total is dropped, while a zero or negative balance still makes a
// window.
std::optional<Window> parse(const json& entry) {
  const auto balance = numeric_field(entry, "total_balance");
  if (!balance) return std::nullopt;
  const std::string currency = str_of(member(entry, "currency")).value_or("CNY");
  return Window::money(WindowLabel::of(WindowLabel::Name::Balance), currency, *balance);
}

// Fails only when balance_infos is missing or not an array. An empty array, or one whose entries
// are all unreadable, is a success with no windows.
ProbeResult<Probed> parse_reply(const json& value) {
  const json* infos = member(value, "balance_infos");
  if (!infos || !infos->is_array()) return std::unexpected(decoding("没有 balance_infos", value));
  Probed out;
  for (const auto& entry : *infos) {
    if (auto window = parse(entry)) out.windows.push_back(std::move(*window));
  }
  return out;
}

ProbeResult<Probed> fetch(http::Http& http, const KeyCredential& credential, const Hosts& hosts) {
  // Kept in a local so that the bytes behind view() last until the request has returned.
  const auto authorization = bearer(credential.key.view());
  const http::Header headers[] = {{"Authorization", authorization.view()}};
  auto reply = http.get(hosts.deepseek + std::string(kPath), headers);
  if (!reply) return std::unexpected(reply.error());
  // The reply is given up here, so its status and body must not be read after this line.
  auto value = std::move(*reply).json(kRefused);
  if (!value) return std::unexpected(value.error());
  return parse_reply(*value);
}

}  // namespace zq::quota::providers::deepseek
