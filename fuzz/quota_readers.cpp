// The quota library's readers of outside input: the stored snapshot, the
// timestamp texts, the coding tools' credential files, each provider's reply
// and the reply judgement with its redacted excerpts. The first byte picks
// the reader (as a digit or letter, so seeds stay readable), the rest is the
// input.

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>
#include <zq/quota/http.hpp>
#include <zq/quota/local.hpp>
#include <zq/quota/model.hpp>
#include <zq/quota/providers.hpp>
#include <zq/quota/redact.hpp>
#include <zq/quota/time.hpp>

#include "fuzz_check.hpp"

namespace q = zq::quota;
namespace p = zq::quota::providers;

namespace {

bool finite_kinds(const q::Snapshot& s) {
  for (const auto& w : s.windows) {
    if (const auto* c = std::get_if<q::CountKind>(&w.kind); c && !(std::isfinite(c->used) && std::isfinite(c->limit))) {
      return false;
    }
    if (const auto* m = std::get_if<q::MoneyKind>(&w.kind); m && !std::isfinite(m->amount)) return false;
  }
  return true;
}

// A stored snapshot that reads writes out as one that reads back the same.
void snapshot(std::string_view text) {
  const auto read = q::snapshot_from_json(text);
  if (!read || !finite_kinds(*read)) return;
  const std::string written = q::to_json(*read);
  const auto again = q::snapshot_from_json(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(q::to_json(*again) == written);
}

void time_text(std::string_view text) {
  (void)q::parse_time_str(text);
  (void)q::parse_decimal(text);
}

void time_json(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) (void)q::parse_time(value);
}

void credentials(std::string_view text) {
  for (auto parse : {q::local::parse_claude, q::local::parse_codex, q::local::parse_kimi}) {
    const auto token = parse(text);
    if (token) FUZZ_CHECK(!token->token.empty());
  }
}

// Every provider's reply parser on a 2xx body.
void replies(std::string_view text) {
  auto value = q::http::Reply{200, std::string(text)}.json("refused");
  if (!value) return;
  (void)p::claude::parse(*value, std::nullopt);
  (void)p::codex::parse(*value, 1'700'000'000'000);
  (void)p::opencode::parse(*value);
  (void)p::deepseek::parse_reply(*value);
  (void)p::kimi::parse_new(*value);
  (void)p::kimi::parse_old(*value);
  const auto glm = p::zhipu::parse(*value);
  if (!glm) FUZZ_CHECK(glm.error().message.size() <= 600);
}

// Any status and body: the error texts are bounded excerpts.
void judgement(std::string_view input) {
  if (input.size() < 2) return;
  const auto status = static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) * 3);
  auto value = q::http::Reply{status, std::string(input.substr(1))}.json("refused");
  if (!value) FUZZ_CHECK(value.error().message.size() <= q::redact::kSnippetBytes + 32);
}

void excerpts(std::string_view text) {
  FUZZ_CHECK(q::redact::snippet(text).size() <= q::redact::kSnippetBytes + 3);
  (void)q::redact::redact_text(text);
  (void)p::plan_name(text);
}

void addresses(std::string_view text) {
  const q::Hosts hosts;
  const std::string base = p::kimi::base_url(text, std::nullopt, hosts);
  FUZZ_CHECK(q::http::allowed_url(base));
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {snapshot, time_text, time_json, credentials, replies, judgement, excerpts, addresses};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto pick = static_cast<std::size_t>(data[0]) % std::size(kReaders);
  kReaders[pick](zq::fuzz::as_text(data + 1, size - 1));
  return 0;
}
