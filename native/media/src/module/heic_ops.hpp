#pragma once
// The table of the HEIC module (libzq_media_heic.so): libheif's side of
// zq_media_to_jpeg and zq_media_strip. The version changes with any change
// of the table's layout.

#include <cstdint>
#include <expected>
#include <string>

namespace zq::native::media::detail {

inline constexpr std::uint32_t kHeicOpsVersion = 1;
inline constexpr const char* kHeicOpsEntry = "zq_media_heic_ops";

struct HeicOps {
  std::uint32_t version;  // first, whatever the layout
  std::uint8_t* (*to_jpeg)(const std::uint8_t* bytes, std::int64_t len, std::int64_t max_edge, std::int64_t* out_len,
                           std::int64_t* out_w, std::int64_t* out_h, std::int64_t* src_w, std::int64_t* src_h);
  std::uint8_t* (*strip)(const std::uint8_t* bytes, std::int64_t len, std::int64_t* out_len);
};

// The table, the module opened on first use; or why it could not be.
const std::expected<const HeicOps*, std::string>& heic_ops();

}  // namespace zq::native::media::detail
