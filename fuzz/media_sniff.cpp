// File types from a name and leading bytes: any bytes, any name. The first
// input byte says how long the name is; the rest after it is the head.
// Never fails; the kind always agrees with the MIME it reports.

#include <string>

#include <zq/media/sniff.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t name_len = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string name(reinterpret_cast<const char*>(data + 1), name_len);
  const std::span<const std::uint8_t> head(data + 1 + name_len, size - 1 - name_len);
  const auto [mime, kind] = zq::media::sniff(name, head);
  FUZZ_CHECK(!mime.empty());
  if (kind == zq::media::FileKind::text) FUZZ_CHECK(zq::media::text_like(head));
  if (kind == zq::media::FileKind::heic) FUZZ_CHECK(mime.starts_with("image/hei"));
  return 0;
}
