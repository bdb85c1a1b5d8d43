// Opening envelopes that come from disk or from the sync server. Bytes nobody
// sealed must fail with exactly the error the framing rules give (length,
// then version, then authentication), open and open_into must agree, and
// the input sealed as a plaintext must open to itself and to nothing once
// one of its bytes is changed.

#include <algorithm>
#include <array>
#include <vector>

#include <zq/core/crypto/envelope.hpp>

#include "fuzz_check.hpp"

using namespace zq::crypto;

namespace {

const Key32& fixed_key() {
  static const Key32 key = [] {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return Key32::from_bytes(bytes).value();
  }();
  return key;
}

CryptoError framing_error(std::span<const std::uint8_t> envelope) {
  if (envelope.size() <= kEnvelopeOverhead - 1) return CryptoError::Format;
  if (envelope[0] != kEnvelopeVersion) return CryptoError::UnsupportedVersion(envelope[0]);
  return CryptoError::Decrypt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Key32& key = fixed_key();
  const std::span<const std::uint8_t> input(data, size);
  const Aad aad = Aad::item("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "api_key");

  // Nobody sealed these bytes under this key: only the expected refusal.
  const auto opened = open(key, aad, input);
  FUZZ_CHECK(!opened && opened.error() == framing_error(input));
  std::vector<std::uint8_t> out(opened_size(size));
  const auto into = open_into(key, aad, input, out);
  FUZZ_CHECK(!into && into.error() == opened.error());

  // The input as a plaintext, bound to a chunk position taken from it.
  zq::fuzz::Input in(data, size);
  const std::uint64_t index = in.u64(2);
  const bool final_chunk = in.byte() & 1;
  const Aad chunk = Aad::chunk("fuzz-stream", index, final_chunk);
  auto sealed = seal(key, chunk, input);
  FUZZ_CHECK(sealed && sealed->size() == sealed_size(size));
  const auto back = open_chunk(key, "fuzz-stream", index, final_chunk, *sealed);
  FUZZ_CHECK(back && back->size() == size &&
             std::equal(back->begin(), back->end(), input.begin()));
  FUZZ_CHECK(!open_chunk(key, "fuzz-stream", index, !final_chunk, *sealed));

  const std::size_t at = 1 + (size == 0 ? 0 : data[0] % (sealed->size() - 1));
  (*sealed)[at] ^= 0x01;
  const auto damaged = open(key, chunk, *sealed);
  FUZZ_CHECK(!damaged && damaged.error() == CryptoError::Decrypt);
  return 0;
}
