// HEIF metadata items: every located item lies inside the file.

#include <zq/media/heif_boxes.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (auto items = zq::media::heif::metadata_items(file)) {
    for (const auto& item : *items) {
      // Comparing offset first keeps size - offset from wrapping, and no sum can overflow: with
      // size 100 and offset 90, length may be at most 10.
      FUZZ_CHECK(item.offset <= size && item.length <= size - item.offset);
      // subspan needs the bounds just checked; outside them its behaviour is undefined.
      if (auto tiff = zq::media::heif::exif_tiff(file.subspan(item.offset, item.length)))
        FUZZ_CHECK(tiff->data() + tiff->size() <= data + size);
    }
  }
  return 0;
}
