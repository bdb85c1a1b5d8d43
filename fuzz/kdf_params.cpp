// The key-derivation parameters of an account, read from the account row or
// from a server record. Whatever reads must write back to text and JSON that
// read as the same parameters, and the JSON reader must accept what the text
// reader accepts.

#include <nlohmann/json.hpp>

#include <zq/core/crypto/kdf.hpp>

#include "fuzz_check.hpp"

using zq::crypto::KdfParams;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const auto params = KdfParams::from_text(text);
  if (!params) return 0;

  const std::string stored = params->to_text();
  const auto reread = KdfParams::from_text(stored);
  FUZZ_CHECK(reread && *reread == *params);
  FUZZ_CHECK(reread->to_text() == stored);

  const auto from_record = KdfParams::from_json(params->to_json());
  FUZZ_CHECK(from_record && *from_record == *params);

  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!value.is_discarded());
  const auto same = KdfParams::from_json(value);
  FUZZ_CHECK(same && *same == *params);
  return 0;
}
