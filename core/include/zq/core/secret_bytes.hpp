#pragma once
// Owners of secret bytes that wipe their memory when released.
//
// `SecretBytes` is a growable byte buffer for plaintext secrets (decrypted item
// bodies, normalised passwords, key material of variable length). Every buffer
// it ever held is overwritten with zeros (sodium_memzero, which the optimiser
// may not remove) before the memory goes back to the allocator: on destruction,
// on assignment and when growing moves the bytes to a larger block.
//
// `FixedSecret<N>` is the fixed-size counterpart, held by value; the key types
// of the crypto library are built on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

namespace zq::core {

// Overwrites `n` bytes at `p` with zeros in a way the compiler keeps.
void secure_wipe(void* p, std::size_t n) noexcept;

// Constant-time comparison of two equally long byte ranges; false when the
// lengths differ (the length itself is not secret).
bool secure_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

class SecretBytes {
 public:
  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  SecretBytes() noexcept = default;
  // `n` zero bytes.
  explicit SecretBytes(std::size_t n);
  // A copy of `bytes`.
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  // A copy of the bytes of `text` (no terminator).
  static SecretBytes from_string(std::string_view text);

  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  iterator begin() noexcept { return data_.get(); }
  iterator end() noexcept { return data_.get() + size_; }
  const_iterator begin() const noexcept { return data_.get(); }
  const_iterator end() const noexcept { return data_.get() + size_; }

  std::span<std::uint8_t> span() noexcept { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_.get(), size_}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }  // NOLINT
  // The bytes read as text (for UTF-8 plaintexts such as JSON bodies).
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_.get()), size_};
  }

  // Grows or shrinks to `n` bytes; new bytes are zero. Growing past the
  // capacity moves the bytes to a new block and wipes the old one.
  void resize(std::size_t n);
  // Makes room for `n` bytes without changing the size.
  void reserve(std::size_t n);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void push_back(std::uint8_t b);
  // Wipes the contents and sets the size to 0 (the block is kept).
  void clear() noexcept;

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return secure_equal(a.span(), b.span());
  }

 private:
  void release() noexcept;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

template <std::size_t N>
class FixedSecret {
 public:
  static constexpr std::size_t size_bytes = N;

  FixedSecret() noexcept { bytes_.fill(0); }
  FixedSecret(const FixedSecret&) noexcept = default;
  FixedSecret& operator=(const FixedSecret&) noexcept = default;
  ~FixedSecret() { secure_wipe(bytes_.data(), N); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> bytes() noexcept { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> bytes() const noexcept {
    return std::span<const std::uint8_t, N>(bytes_);
  }

  friend bool operator==(const FixedSecret& a, const FixedSecret& b) noexcept {
    return secure_equal(a.bytes(), b.bytes());
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace zq::core
