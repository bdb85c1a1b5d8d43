#pragma once
// UUID generation and formatting (RFC 9562). Every id is handled as its
// canonical text: 36 characters, lower-case hexadecimal, hyphenated 8-4-4-4-12.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zq::core {

using UuidBytes = std::array<std::uint8_t, 16>;

// Version 7: 48-bit Unix time in milliseconds, then random bits. Ids made in
// the same process are strictly increasing (the random tail is bumped when the
// clock does not move), so they sort by creation.
std::string uuid_v7();

// Version 4: 122 random bits.
std::string uuid_v4();

// Version 5: SHA-1 of the namespace's 16 bytes followed by `name`.
std::string uuid_v5(const UuidBytes& ns, std::span<const std::uint8_t> name);
std::string uuid_v5(const UuidBytes& ns, std::string_view name);

// Canonical text of 16 bytes.
std::string uuid_to_string(const UuidBytes& bytes);

// Parses hyphenated hexadecimal text (either case); nothing for anything else.
std::optional<UuidBytes> uuid_parse(std::string_view text);

// True when `text` is exactly a hyphenated UUID text (either case). Safe to
// use as a single path component.
bool is_uuid_text(std::string_view text);

}  // namespace zq::core
