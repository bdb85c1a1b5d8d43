// BMP files: the reader must refuse what runs past the end and never
// allocate beyond the limits it is given.

#include <string>

#include <zq/media/bmp.hpp>
#include <zq/media/image.hpp>

#include "fuzz_check.hpp"

namespace {
std::string limits(std::uint64_t w, std::uint64_t h, std::uint64_t b) {
  auto why = zq::media::check_limits(w, h, b);
  return why ? *why : std::string();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  auto header = zq::media::bmp::read_header(file);
  auto px = zq::media::bmp::read(file, limits);
  if (px) {
    FUZZ_CHECK(header.has_value());
    FUZZ_CHECK(px->data.size() == std::size_t(px->header.width) * px->header.height * px->bands);
  }
  return 0;
}
