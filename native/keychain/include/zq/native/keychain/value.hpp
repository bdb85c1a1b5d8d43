#pragma once
// `keystore::Value`: the bytes of a keychain entry, held in memory that is
// overwritten with zeros (sodium_memzero) when the value is released or
// replaced. Entries hold Secret Keys, device tokens and sealed keys, so every
// copy the store makes lives in one of these.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zq::keystore {

class Value {
 public:
  Value() noexcept = default;
  explicit Value(std::span<const std::uint8_t> bytes);
  // The UTF-8 bytes of `text`, without a terminator.
  static Value from_text(std::string_view text);

  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
  // The bytes read as text, for callers that stored UTF-8.
  std::string_view text() const noexcept {
    return {reinterpret_cast<const char*>(data_.get()), size_};
  }

  // Constant time in the contents.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  void release() noexcept;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

}  // namespace zq::keystore
