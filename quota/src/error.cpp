/*
 * Maps providers and probe errors to text. One table holds each provider's id and display name:
 * parsing searches it by id, while the two name getters index it by enumerator value. Error kinds
 * are named by position in a second table, so reordering either enum without its table would hand
 * out wrong names.
 */
#include <zq/quota/error.hpp>

#include <array>

#include <zq/core/unicode.hpp>

namespace zq::quota {
namespace {

struct ProviderRow {
  ProviderId provider;
  std::string_view id;
  std::string_view display_name;
};

constexpr std::array<ProviderRow, 6> kProviders{{
    {ProviderId::Claude, "claude", "Claude"},
    {ProviderId::Codex, "codex", "ChatGPT / Codex"},
    {ProviderId::OpenCode, "opencode", "OpenCode Go"},
    {ProviderId::Kimi, "kimi", "Kimi Code"},
    {ProviderId::Zhipu, "zhipu", "GLM Coding Plan"},
    {ProviderId::DeepSeek, "deepseek", "DeepSeek"},
}};

constexpr std::array<std::string_view, 7> kKindNames{
    "missing", "rejected", "expired", "authorization", "network", "upstream", "decoding"};

}  // namespace

// Trims, folds ASCII capitals and needs an exact id, so " Claude " gives Claude while "chatgpt"
// gives nothing, because display names are not searched.
std::optional<ProviderId> parse_provider(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string folded(trimmed);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : kProviders) {
    if (row.id == folded) return row.provider;
  }
  return std::nullopt;
}

std::string_view provider_id(ProviderId provider) noexcept {
  return kProviders[static_cast<std::size_t>(provider)].id;
}

std::string_view provider_display_name(ProviderId provider) noexcept {
  return kProviders[static_cast<std::size_t>(provider)].display_name;
}

// Only these three kinds get a prefix; the others carry a message that already reads as a full
// sentence.
std::string ProbeError::display() const {
  switch (kind) {
    case Kind::Network: return "连不上服务：" + message;
    case Kind::Upstream: return "服务返回错误 " + std::to_string(status) + "：" + message;
    case Kind::Decoding: return "无法解析返回的数据：" + message;
    default: return message;
  }
}

std::string_view ProbeError::kind_name() const noexcept {
  return kKindNames[static_cast<std::size_t>(kind)];
}

}  // namespace zq::quota
