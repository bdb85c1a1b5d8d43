#pragma once
// The one way the module hands out bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace zq::native::media::detail {

// A malloc'ed copy of `data` with its length in *out_len; null (and *out_len
// untouched) for empty data or when memory runs out.
inline std::uint8_t* output(std::span<const std::uint8_t> data, std::int64_t* out_len) {
  if (data.empty()) return nullptr;
  auto* p = static_cast<std::uint8_t*>(std::malloc(data.size()));
  if (p == nullptr) return nullptr;
  std::memcpy(p, data.data(), data.size());
  *out_len = static_cast<std::int64_t>(data.size());
  return p;
}

}  // namespace zq::native::media::detail
