// The key-derivation parameters of an account, read from the account row or
// from a server record. Whatever reads must write back to text and JSON that
// read as the same parameters, and the JSON reader must accept what the text
// reader accepts: the text is read by the strict reader of outside JSON.

#include <zq/core/crypto/kdf.hpp>
#include <zq/core/json_read.hpp>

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

  // Whatever the text reader takes, the strict reader of outside JSON takes.
  const auto value = zq::core::json_read::parse(text);
  FUZZ_CHECK(value.has_value());
  const auto same = KdfParams::from_json(*value);
  FUZZ_CHECK(same && *same == *params);
  return 0;
}
