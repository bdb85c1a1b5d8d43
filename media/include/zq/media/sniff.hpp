#pragma once
// What type a file is, from its name and its leading bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <zq/media/types.hpp>

namespace zq::media {

// How many leading bytes callers pass.
inline constexpr std::size_t kSniffHead = 8192;

// The MIME of a binary signature at the start of `head`, or none. Text
// formats are never recognised here (they are told by name and content).
std::optional<std::string_view> sniff_signature(std::span<const std::uint8_t> head) noexcept;

// MIME text and kind of a file named `name` whose first bytes are `head`.
// Never fails: unknown data is "application/octet-stream", other.
std::pair<std::string, FileKind> sniff(std::string_view name, std::span<const std::uint8_t> head);

// No zero byte, and valid UTF-8 apart from at most 3 bytes of a character
// cut off at the end.
bool text_like(std::span<const std::uint8_t> head) noexcept;

}  // namespace zq::media
