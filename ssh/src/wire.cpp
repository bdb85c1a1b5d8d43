#include <zq/ssh/wire.hpp>

namespace zq::ssh::wire {

std::optional<std::span<const std::uint8_t>> Reader::take(std::size_t n) noexcept {
  if (n > rest_.size()) return std::nullopt;
  auto out = rest_.first(n);
  rest_ = rest_.subspan(n);
  return out;
}

std::optional<std::uint8_t> Reader::byte() noexcept {
  auto b = take(1);
  if (!b) return std::nullopt;
  return (*b)[0];
}

std::optional<std::uint32_t> Reader::u32() noexcept {
  auto b = take(4);
  if (!b) return std::nullopt;
  return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) | (std::uint32_t{(*b)[2]} << 8) |
         std::uint32_t{(*b)[3]};
}

std::optional<std::span<const std::uint8_t>> Reader::string() noexcept {
  auto saved = rest_;
  auto len = u32();
  if (!len) return std::nullopt;
  auto s = take(*len);
  if (!s) rest_ = saved;
  return s;
}

std::optional<std::string_view> Reader::text() noexcept {
  auto s = string();
  if (!s) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(s->data()), s->size());
}

std::optional<std::span<const std::uint8_t>> Reader::mpint() noexcept {
  auto saved = rest_;
  auto s = string();
  if (!s) return std::nullopt;
  if (!s->empty()) {
    if (((*s)[0] & 0x80) != 0) {  // negative
      rest_ = saved;
      return std::nullopt;
    }
    if ((*s)[0] == 0) {
      if (s->size() == 1 || ((*s)[1] & 0x80) == 0) {  // a zero byte that no sign needs
        rest_ = saved;
        return std::nullopt;
      }
      return s->subspan(1);
    }
  }
  return s;
}

void Writer::u32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out_.append(b);
}

void Writer::string(std::span<const std::uint8_t> s) {
  u32(static_cast<std::uint32_t>(s.size()));
  out_.append(s);
}

void Writer::string(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  out_.append(s);
}

void Writer::mpint(std::span<const std::uint8_t> m) {
  while (!m.empty() && m[0] == 0) m = m.subspan(1);
  const bool sign = !m.empty() && (m[0] & 0x80) != 0;
  u32(static_cast<std::uint32_t>(m.size() + (sign ? 1 : 0)));
  if (sign) out_.push_back(0);
  out_.append(m);
}

}  // namespace zq::ssh::wire
