#pragma once
// The SSH wire encoding (RFC 4251 §5): big-endian 32-bit integers, strings
// with a 32-bit length, and mpints. The reader never reads past its input;
// the writer collects into a buffer that is wiped when released, since
// private key fields go through it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <zq/core/secret_bytes.hpp>

namespace zq::ssh::wire {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) noexcept : rest_(data) {}

  std::optional<std::uint8_t> byte() noexcept;
  std::optional<std::uint32_t> u32() noexcept;
  // A length-prefixed string; none when the length runs past the input.
  std::optional<std::span<const std::uint8_t>> string() noexcept;
  // A string read as text (any bytes).
  std::optional<std::string_view> text() noexcept;
  // A non-negative mpint: the magnitude bytes without the sign byte; none for
  // a negative value or a needless leading zero byte.
  std::optional<std::span<const std::uint8_t>> mpint() noexcept;
  // `n` raw bytes.
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) noexcept;

  std::span<const std::uint8_t> rest() const noexcept { return rest_; }
  bool empty() const noexcept { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

class Writer {
 public:
  void byte(std::uint8_t b) { out_.push_back(b); }
  void u32(std::uint32_t v);
  void string(std::span<const std::uint8_t> s);
  void string(std::string_view s);
  // An mpint of the unsigned big-endian magnitude `m` (leading zeros dropped,
  // a sign byte added when the top bit is set).
  void mpint(std::span<const std::uint8_t> m);
  void raw(std::span<const std::uint8_t> s) { out_.append(s); }

  const core::SecretBytes& bytes() const noexcept { return out_; }
  core::SecretBytes take() noexcept { return std::move(out_); }

 private:
  core::SecretBytes out_;
};

}  // namespace zq::ssh::wire
