// The dispatch from provider to probe, the local-login retry, the API-key
// check and the reading rules the probes share.

#include <zq/quota/providers.hpp>

#include <cmath>
#include <limits>

#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>
#include <zq/quota/redact.hpp>
#include <zq/quota/time.hpp>

#include "../text.hpp"
#include "probes.hpp"

namespace zq::quota::providers {

namespace {
constexpr std::string_view kLocalOnly = "{} 只能借用本机 {} 的登录";
constexpr std::string_view kNeedsKey = "{} 要关联一条 API Key";
constexpr std::string_view kEmptyKey = "关联的 API Key 没有填写 Key";

// The Local credential when it names `wanted`.
std::optional<LocalSource> local_of(const Credential& credential, LocalSource wanted) {
  // get_if gives null when the credential holds a key, so a key and a login of some other tool
  // both end as nullopt, and the caller turns either into the local-only error.
  const auto* source = std::get_if<LocalSource>(&credential);
  if (!source || *source != wanted) return std::nullopt;
  return *source;
}
}  // namespace

ProbeError local_only(std::string_view provider_name, std::string_view tool_name) {
  return ProbeError::missing(text::format(kLocalOnly, {provider_name, tool_name}));
}

// Checks that the credential suits the provider before any request goes out. Claude and Codex need
// the login of their own tool, and OpenCode, Zhipu and DeepSeek need a filled-in key. Kimi takes
// either kind, so it receives the credential unchecked and sorts it out itself.
ProbeResult<Probed> fetch(ProviderId provider, http::Http& http, const Credential& credential, bool interactive,
                          const Hosts& hosts) {
  switch (provider) {
    case ProviderId::Claude: {
      const auto source = local_of(credential, LocalSource::ClaudeCode);
      if (!source) return std::unexpected(local_only("Claude", "Claude Code"));
      return claude::fetch(http, *source, interactive, hosts);
    }
    case ProviderId::Codex: {
      const auto source = local_of(credential, LocalSource::Codex);
      if (!source) return std::unexpected(local_only("ChatGPT / Codex", "Codex CLI"));
      return codex::fetch(http, *source, interactive, hosts);
    }
    case ProviderId::Kimi: return kimi::fetch(http, credential, interactive, hosts);
    case ProviderId::OpenCode:
    case ProviderId::Zhipu:
    case ProviderId::DeepSeek: {
      // On success k wraps a pointer into credential, hence the double dereference below; the
      // first star opens the expected, the second follows the pointer.
      const auto k = key(credential, provider);
      if (!k) return std::unexpected(k.error());
      if (provider == ProviderId::OpenCode) return opencode::fetch(http, **k, hosts);
      if (provider == ProviderId::Zhipu) return zhipu::fetch(http, **k, hosts);
      return deepseek::fetch(http, **k, hosts);
    }
  }
  // Each case above returns, so this is reached just for a value outside the listed enumerators,
  // such as one cast from an integer.
  return std::unexpected(ProbeError::missing("未知的服务商"));
}

// Reads the login, sends the request, and on a 401 reads the login once more and resends if the
// token changed. The reply comes back paired with the login that produced it, so that follow-up
// requests can use the same token and base URL. Other statuses, error ones included, are returned
// as ordinary replies for the caller to judge.
ProbeResult<std::pair<http::Reply, local::LocalToken>> with_local(LocalSource source, bool interactive,
                                                                  http::Http& http, const LocalRequest& request,
                                                                  const LoginReader& reader) {
  auto first = reader(source, interactive);
  if (!first) return std::unexpected(first.error());
  auto reply = request(http, *first);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 401) return std::pair{std::move(*reply), std::move(*first)};

  // The tool may have refreshed its token since the first read.
  auto second = reader(source, interactive);
  // When the second read fails, its error replaces the 401 reply.
  if (!second) return std::unexpected(second.error());
  // An unchanged token would be sending the same login again, so the first 401 is handed back and
  // the caller reports it.
  if (second->token == first->token) return std::pair{std::move(*reply), std::move(*first)};
  // There is no loop here: the second reply is returned whatever its status, so a tool with a dead
  // login costs two requests at most.
  auto retried = request(http, *second);
  if (!retried) return std::unexpected(retried.error());
  return std::pair{std::move(*retried), std::move(*second)};
}

// The returned pointer refers into the caller's credential and is valid only as long as that
// object lives.
ProbeResult<const KeyCredential*> key(const Credential& credential, ProviderId provider) {
  const auto* k = std::get_if<KeyCredential>(&credential);
  if (!k) return std::unexpected(ProbeError::missing(text::format(kNeedsKey, {provider_display_name(provider)})));
  // A key of nothing but white space counts as empty. The trimming serves this test alone and
  // leaves the stored key as it is, so code that sends the key has to trim again, as bearer()
  // does.
  if (core::trim_white_space(k->key.view()).empty()) return std::unexpected(ProbeError::missing(std::string(kEmptyKey)));
  return k;
}

// Built in SecretBytes instead of a plain string. The result owns the bytes, so it has to stay
// alive while a view of it is in use.
core::SecretBytes bearer(std::string_view secret) {
  core::SecretBytes out;
  out.append(std::string_view("Bearer "));
  out.append(core::trim_white_space(secret));
  return out;
}

// Turns a level constant into a readable name: "LEVEL_PRO_MAX" loses its prefix, "PRO_MAX" has no
// lower-case letter and becomes "pro_max", and the pieces join as "Pro Max". Text that already has
// a lower-case letter keeps its inner capitals, so "proMax" becomes "ProMax".
std::string plan_name(std::string_view input) {
  std::string_view trimmed = core::trim_white_space(input);
  if (trimmed.size() > 5 && trimmed.starts_with("LEVEL_")) trimmed.remove_prefix(6);
  const std::string rest = text::has_lower(trimmed) ? std::string(trimmed) : core::to_lower(trimmed);
  std::string out;
  std::string_view pieces = rest;
  while (!pieces.empty()) {
    const auto underscore = pieces.find('_');
    const std::string_view piece = pieces.substr(0, underscore);
    // Leading, trailing and doubled underscores produce empty pieces; skipping them keeps stray
    // spaces out of the name.
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += text::upper_first(piece);
    }
    if (underscore == std::string_view::npos) break;
    pieces.remove_prefix(underscore + 1);
  }
  return out;
}

// Accepts a null pointer so that the result of member() can be passed straight in. A blank string
// counts as absent.
std::optional<std::string> str_of(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ProbeError decoding(std::string_view message, const json& value) {
  // The replace handler matters: with the default one, dump() throws on ill-formed UTF-8, and this
  // runs while an error is already being reported.
  const std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return ProbeError::decoding(text::format("{}：{}", {message, redact::snippet(compact)}));
}

// Null means that the name is absent or that the value is no object. A member holding JSON null
// still gives a non-null pointer. The pointer refers into object, which must outlive it.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Takes 12.5 and "12.5" alike. Booleans, null, unparsable text and non-finite values all count as
// absent, so callers can do arithmetic on the result without further checks.
std::optional<double> numeric_field(const json& object, std::string_view name) {
  const json* value = member(object, name);
  if (!value) return std::nullopt;
  std::optional<double> number;
  if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    number = parse_decimal(core::trim_white_space(value->get_ref<const std::string&>()));
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<std::int64_t> reset_time(const json& object, std::string_view name) {
  const json* value = member(object, name);
  return value ? parse_time(*value) : std::nullopt;
}

double clamp_percent(double value) noexcept {
  // NaN would pass through std::clamp unchanged, so it is caught first. Infinities also become 0
  // here, not 100.
  if (!std::isfinite(value)) return 0.0;
  return std::clamp(value, 0.0, 100.0);
}

// Ties move away from zero: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double value) noexcept { return std::round(value); }

std::uint32_t minutes_count(double minutes) noexcept {
  const double n = round_half_away(minutes);
  // The negated comparison is also true for NaN, which a plain n <= 0 would let through to the
  // cast.
  if (!(n > 0)) return 0;
  // Converting a double beyond the target's range is undefined behaviour, so large values saturate
  // before the cast.
  if (n >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n);
}

}  // namespace zq::quota::providers
