// What the PDF thumbnail child sends back: the child parses hostile PDFs, so
// its output is as untrusted as they are. A thumbnail comes back only for a
// well-formed answer, and never larger than the edge asked for.

#include <zq/native/media/pdf_helper.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kEdge = 64;
  auto thumb = zq::native::media::thumb_from_output(std::span(data, size), kEdge);
  if (thumb) {
    FUZZ_CHECK(thumb->width >= 1 && thumb->width <= kEdge);
    FUZZ_CHECK(thumb->height >= 1 && thumb->height <= kEdge);
    FUZZ_CHECK(size == 12 + std::size_t(thumb->width) * thumb->height * 3);
    FUZZ_CHECK(thumb->bytes.size() > 2 && thumb->bytes[0] == 0xFF && thumb->bytes[1] == 0xD8);
  }
  return 0;
}
