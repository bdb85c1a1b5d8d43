/*
 * Owns a byte string on the heap and overwrites it with zeros before the memory is freed.
 * Destruction and move assignment both go through release, and copy assignment reaches it by
 * moving from a temporary. An empty value has a null data_ and a size_ of 0, which is also the
 * state a moved-from object is left in.
 */
#include <zq/native/keychain/value.hpp>

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace zq::keystore {

Value::Value(std::span<const std::uint8_t> bytes)
    : data_(bytes.empty() ? nullptr : new std::uint8_t[bytes.size()]), size_(bytes.size()) {
  if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
}

Value Value::from_text(std::string_view text) {
  return Value(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Value::Value(const Value& other) : Value(other.bytes()) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying first means a failed allocation leaves this object's old bytes in place.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value::Value(Value&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  other.size_ = 0;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

Value::~Value() { release(); }

void Value::release() noexcept {
  // The wipe needs both the pointer and the length, so it precedes the two resets; unlike a plain
  // memset, sodium_memzero is not optimised away.
  if (data_) sodium_memzero(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0) return true;
  // Compares in constant time for a given length; only the length check above returns early.
  return sodium_memcmp(a.data_.get(), b.data_.get(), a.size_) == 0;
}

}  // namespace zq::keystore
