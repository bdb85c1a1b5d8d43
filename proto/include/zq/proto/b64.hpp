#pragma once
// Base64 text of byte fields: RFC 4648 section 4, standard alphabet, always
// padded. Decoding accepts only the canonical text of some byte string: no
// missing or extra pad characters, no URL-safe symbols, no white space, no
// nonzero bits left over in the last symbol.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq::proto {

namespace detail {
void wipe_memory(void* p, std::size_t len) noexcept;  // sodium_memzero
}

// Memory that held key material is wiped before it goes back to the heap, so
// byte fields (authentication keys among them) leave nothing behind when a
// record is dropped or a buffer grows.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    detail::wipe_memory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};

// The bytes of a byte field.
using Bytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

namespace b64 {

// Padded base64 of `bytes`; empty bytes give the empty text. Cannot fail.
std::string encode(std::span<const std::uint8_t> bytes);

// The bytes of a canonical padded base64 text; the empty text gives zero
// bytes. Any other text gives std::nullopt, with no reason.
std::optional<Bytes> decode(std::string_view text);

}  // namespace b64
}  // namespace zq::proto
