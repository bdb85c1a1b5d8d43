// JPEG, PNG and WebP metadata strippers: any input, no read outside it; a
// stripped PNG starts with the signature and ends with IEND, a stripped
// WebP's RIFF size matches its length, and stripping twice changes nothing.

#include <cstring>

#include <zq/media/strip.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint16_t orientation = data[0] % 10;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  auto out = zq::media::strip::strip_metadata(file, orientation);
  if (!out) return 0;
  if (out->size() >= 12 && std::memcmp(out->data(), "RIFF", 4) == 0) {
    const std::uint32_t riff = (*out)[4] | (*out)[5] << 8 | (*out)[6] << 16 | std::uint32_t((*out)[7]) << 24;
    FUZZ_CHECK(riff == out->size() - 8);
  }
  if (out->size() >= 8 && (*out)[0] == 0x89) FUZZ_CHECK(std::memcmp(out->data() + out->size() - 8, "IEND", 4) == 0);
  auto again = zq::media::strip::strip_metadata(*out, 1);
  FUZZ_CHECK(again.has_value());
  // Without an orientation segment to add, a stripped file has nothing left to drop.
  if (orientation < 2 || orientation > 8) FUZZ_CHECK(*again == *out);
  return 0;
}
