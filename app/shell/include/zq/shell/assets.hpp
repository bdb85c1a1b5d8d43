#pragma once
// The embedded front end: every file of the built web/ output, each stored
// as one Brotli stream in a read-only table compiled into the executable
// (generated at build time by tools/pack_assets.cpp). Nothing is read from
// the disk and nothing is decompressed until a page asks for the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq::shell {

struct AssetEntry {
  std::string_view path;                    // absolute URL path, "/index.html"
  std::span<const std::uint8_t> compressed;  // one Brotli stream
  std::size_t size;                          // bytes once decompressed
};

// The generated table, sorted by path.
std::span<const AssetEntry> asset_table();

// Finds an entry of a path-sorted table by its exact absolute path.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path);

// The entry a request for `url_path` is answered with, following the asset
// rules: drop one trailing "/", decode percent-escapes, an empty path is the
// page; then try the path, the path + ".html", the path + "/index.html" and
// at last "/index.html". Nothing only when the table has no page either.
const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view url_path);

// The entry's bytes, decompressed; nothing when the stream is damaged or
// does not decode to the recorded size.
std::optional<std::vector<std::uint8_t>> decompress(const AssetEntry& entry);

// The content type for a file name, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace zq::shell
