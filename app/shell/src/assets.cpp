/*
 * Finds an embedded, Brotli-compressed file for a request path, unpacks it and names its media
 * type. Lookups are binary searches, so the table must be sorted by path in byte order.
 * resolve_asset tries several spellings of a path before it settles for the start page, so a
 * caller should take the type from the entry it gets back, not from the path it asked for.
 */
#include <zq/shell/assets.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>
#include <glib.h>

namespace zq::shell {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound gives the first entry not below the path, which may be a different name, so
  // equality is checked as well.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

namespace {

std::string percent_decode(std::string_view s) {
  std::string raw(s);
  // NULL for a broken escape: the path is then looked up as it came.
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  if (decoded == nullptr) return raw;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

}  // namespace

const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view url_path) {
  std::string_view p = url_path;
  // One trailing slash goes before decoding, so an escaped %2F at the end stays part of the name.
  // "/" ends up as "/index.html", while "/help/" tries "/help", "/help.html" and
  // "/help/index.html" in that order.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  path.insert(0, "/");

  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const AssetEntry* e = find_asset(table, candidate)) return e;
  }
  g_debug("asset %s not found; serving the page", path.c_str());
  // Null comes back only when the table has no "/index.html" either.
  return find_asset(table, "/index.html");
}

std::optional<std::vector<std::uint8_t>> decompress(const AssetEntry& entry) {
  std::vector<std::uint8_t> out(entry.size);
  std::size_t out_size = out.size();
  // One extra byte of room would show a stream longer than recorded; the
  // decoder reports it as an error because the buffer is exactly the size.
  BrotliDecoderResult r = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(),
                                                  &out_size, out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".gif", "image/gif"},
      {".txt", "text/plain"},
      {".map", "application/json"},
      {".pfb", "application/x-font-type1"},
      {".bcmap", "application/octet-stream"},
  }};
  // The name keeps its slash and drops the folders, so their dots do not count: "/v1.2/readme"
  // leaves "/readme", which has no extension.
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/'));
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    // Only the path's letters are lowered (".PNG" matches ".png"), so extensions in the table must
    // be lower case.
    for (const auto& [e, type] : types)
      if (e.size() == ext.size() &&
          std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) { return a == g_ascii_tolower(b); }))
        return type;
  }
  return "application/octet-stream";
}

}  // namespace zq::shell
