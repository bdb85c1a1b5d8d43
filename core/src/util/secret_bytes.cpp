/*
 * Keeps secret bytes in a heap block that is wiped before it is given up. Constructors and appends
 * all grow through reserve, which moves the contents and clears the old block; release clears the
 * current one for the destructor and for move assignment. Throughout, size_ stays within
 * capacity_, the length of the block.
 */
#include <zq/core/secret_bytes.hpp>

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace zq::core {

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

// Differing lengths return at once; only the contents of equally long inputs are compared in
// constant time.
bool secure_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes::SecretBytes(std::size_t n) { resize(n); }

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }

SecretBytes SecretBytes::from_string(std::string_view text) {
  SecretBytes out;
  out.append(text);
  return out;
}

SecretBytes::SecretBytes(const SecretBytes& other) { append(other.span()); }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    clear();
    append(other.span());
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  // Moving empties the pointer but not the counters; a stale capacity would let a later append
  // write through null.
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::release() noexcept {
  // The whole block, not only the used part: shrinking leaves old bytes behind.
  secure_wipe(data_.get(), capacity_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void SecretBytes::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // Allocating first means a throwing new leaves the object as it was. The old block is wiped only
  // after its bytes are copied.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
  if (size_ != 0) std::memcpy(block.get(), data_.get(), size_);
  secure_wipe(data_.get(), capacity_);
  data_ = std::move(block);
  capacity_ = n;
}

void SecretBytes::resize(std::size_t n) {
  // Grows by at least half: going from capacity 100 to size 110 reserves 150. The added bytes are
  // zeroed because new leaves them uninitialized.
  if (n > capacity_) reserve(std::max(n, capacity_ + capacity_ / 2));
  if (n > size_) {
    std::memset(data_.get() + size_, 0, n - size_);
  } else if (n < size_) {
    secure_wipe(data_.get() + n, size_ - n);
  }
  size_ = n;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t old = size_;
  // Doubling keeps repeated push_back calls from reallocating, copying and wiping each time.
  if (old + bytes.size() > capacity_) reserve(std::max(old + bytes.size(), capacity_ * 2));
  std::memcpy(data_.get() + old, bytes.data(), bytes.size());
  size_ = old + bytes.size();
}

void SecretBytes::append(std::string_view text) {
  append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size()));
}

void SecretBytes::push_back(std::uint8_t b) { append(std::span<const std::uint8_t>(&b, 1)); }

// Keeps the block and its capacity for reuse, unlike release.
void SecretBytes::clear() noexcept {
  secure_wipe(data_.get(), size_);
  size_ = 0;
}

}  // namespace zq::core
