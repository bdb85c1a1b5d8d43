// EXIF blocks and the containers that carry them (JPEG, PNG, WebP, TIFF,
// HEIF): the strict reader must stay inside the block, and the in-place
// scrub must keep the length and leave nothing identifying when it succeeds.

#include <vector>

#include <zq/media/exif.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (auto block = zq::media::exif_block(file)) {
    FUZZ_CHECK(block->data() >= data && block->data() + block->size() <= data + size);
    if (auto exif = zq::media::ExifData::parse(*block)) {
      for (const auto& f : exif->fields()) {
        FUZZ_CHECK(std::uint64_t(f.value_at) + f.value_len <= block->size());
        (void)zq::media::exif_string(*exif, f.tag, f.ifd);
      }
    }
  }
  (void)zq::media::has_xmp(file);
  std::vector<std::uint8_t> copy(data, data + size);
  if (zq::media::scrub_private(copy)) {
    FUZZ_CHECK(copy.size() == size);
    FUZZ_CHECK(!zq::media::holds_private(copy));
  }
  return 0;
}
