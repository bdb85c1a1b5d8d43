// The small file routines the file commands share, the scan and the
// records the import commands exchange.

#include <zq/app/files.hpp>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <zq/app/json_read.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/text_case.hpp>
#include <zq/core/vault.hpp>
#include <zq/media/sniff.hpp>

namespace zq::app::files {

namespace fs = std::filesystem;

namespace {

// UTF-8 with every invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const std::uint8_t c = b[i];
    // Sequence length from the lead byte: 0xE4 gives 3, while a continuation byte such as 0x80
    // gives 0 and is invalid here.
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The bounds test comes before the span is formed, so a sequence cut off at the end is never
    // read past. ASCII bytes skip text_like and are copied as they are, control characters
    // included.
    if (len != 0 && i + len <= s.size() && (len == 1 || media::text_like(std::span(b + i, len)))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Advances one byte only, so that valid text after a bad byte survives: E4 41 becomes U+FFFD
      // followed by "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string_view default_category(media::FileKind kind) noexcept {
  switch (kind) {
    case media::FileKind::web_image:
    case media::FileKind::image:
    case media::FileKind::heic: return "photo";
    case media::FileKind::pdf:
    case media::FileKind::text: return "document";
    case media::FileKind::other: break;
  }
  return "other";
}

std::expected<std::vector<std::uint8_t>, std::error_code> head(const fs::path& path) {
  // Non-blocking: a FIFO put in the file's place must not hold the thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<std::uint8_t> buf(kHeadSize);
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until the buffer is full or the file ends; an
  // interrupted read is retried.
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts the buffer to what was read. An empty file gives an empty vector, not an error.
  buf.resize(got);
  return buf;
}

std::string file_name(std::string_view path) {
  // The last component, as the path would be read with its trailing
  // separators and "." components set aside.
  std::string_view rest = path;
  // Repeats because removing one ending can expose another: "/a/b/./" becomes "/a/b/.", then
  // "/a/b", and the name is "b". The size test keeps a lone "/" from becoming empty.
  for (;;) {
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest.size() >= 2 && rest.ends_with("/.")) {
      rest.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // Paths without a usable last component, such as "/" or "a/..", are returned whole, so the
  // result is empty only for an empty path.
  if (last.empty() || last == ".." || last == "." || last == "/") return lossy_utf8(path);
  return lossy_utf8(last);
}

std::string with_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot is not taken as the start of an extension: ".scan" becomes ".scan.jpg", while
  // "a.b.png" becomes "a.b.jpg".
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".jpg";
  return std::string(name.substr(0, dot)) + ".jpg";
}

std::string_view kind_of(std::string_view mime) noexcept {
  if (mime == "image/png" || mime == "image/gif" || mime == "image/bmp" || mime == "image/jpeg" || mime == "image/webp")
    return "web_image";
  if (mime == "image/tiff") return "image";
  // The prefix takes in both image/heic and image/heif.
  if (mime.size() >= 9 && mime.starts_with("image/hei")) return "heic";
  if (mime == "application/pdf") return "pdf";
  if (mime == "application/xml" || mime == "application/json" || mime.starts_with("text/")) return "text";
  return "other";
}

CmdResult<FileBasic> basic(AppState& state, std::string_view item_id) {
  auto item = with_vault(state, [&](vault::Vault& v) { return v.get_item(item_id); });
  if (!item) return std::unexpected(std::move(item.error()));
  // An item of another type is reported as not found, just like an unknown id.
  if (item->type != vault::ItemType::File) return std::unexpected(from_vault(vault::VaultError::NotFound()));
  const auto& body = item->data;
  // A field that is absent or not a string counts as unset, so a malformed body yields the
  // fallbacks below instead of an exception.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto object = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_object();
  };
  FileBasic out;
  out.filename = text("filename").value_or("文件");
  out.kind = kind_of(text("mime").value_or(""));
  if (auto it = body.find("sensitive"); it != body.end() && it->is_boolean()) out.sensitive = it->get<bool>();
  out.has_thumb = object("thumb");
  out.has_preview = object("preview");
  return out;
}

// Appends regular files depth first, up to kMaxScan entries in out, which the whole recursion
// shares. Paths that cannot be examined are skipped silently.
void expand(const std::string& path, std::vector<std::string>& out) {
  if (out.size() >= kMaxScan) return;
  std::error_code ec;
  // Does not follow links, so a link to a parent folder cannot send the recursion in circles.
  const auto st = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_regular_file(st)) {
    out.push_back(path);
    return;
  }
  if (!fs::is_directory(st)) return;  // links, devices, sockets, FIFOs
  std::vector<std::string> entries;
  fs::directory_iterator it(path, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the listing of this folder, but the entries already collected are still
    // used.
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Hidden names are skipped only inside a folder; a dot file passed in directly is still taken.
    if (name.starts_with('.')) continue;
    entries.push_back(it->path().string());
  }
  // Directory order is unspecified. Sorting makes the result repeatable, including which files fit
  // under the cap.
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    if (out.size() >= kMaxScan) return;
    expand(e, out);
  }
}

// Gives nothing when the size or the first bytes cannot be read. A file that is too large or has
// an unusable path still gets an entry, marked as such.
std::optional<ScanEntry> scan_entry(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  auto h = head(path);
  if (!h) return std::nullopt;
  ScanEntry e;
  e.name = file_name(path);
  // The reply is JSON text: a path that is not UTF-8 is shown by its
  // readable form and cannot be asked for again, so it is not importable.
  if (core::is_valid_utf8(path)) {
    e.path = path;
  } else {
    e.path = lossy_utf8(path);
    e.error = std::string(kUnnamablePath);
  }
  e.size = size;
  auto [mime, kind] = media::sniff(e.name, *h);
  e.mime = std::move(mime);
  e.kind = kind;
  // A file of exactly kMaxImport bytes is still accepted, the same limit import_one applies.
  e.too_large = size > kMaxImport;
  return e;
}

Json ScanEntry::to_json() const {
  Json o = Json::object();
  o["path"] = path;
  o["name"] = name;
  o["size"] = size;
  o["mime"] = mime;
  o["kind"] = std::string(media::kind_text(kind));
  o["default_category"] = std::string(default_category(kind));
  o["too_large"] = too_large;
  o["error"] = error ? Json(*error) : Json(nullptr);
  return o;
}

Json ImportOutcome::to_json() const {
  Json o = Json::object();
  o["path"] = path;
  o["name"] = name;
  o["id"] = id ? Json(*id) : Json(nullptr);
  o["error"] = error ? Json(*error) : Json(nullptr);
  o["metadata_removed"] = metadata_removed;
  o["metadata_kept"] = metadata_kept;
  o["warning"] = warning ? Json(*warning) : Json(nullptr);
  return o;
}

std::expected<ImportOptions, std::string> import_options_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct ImportOptions"));
  ImportOptions o;
  // Pairs each required key with the field it fills. The first one missing or not boolean, in this
  // order, decides the error.
  for (auto [key, field] : {std::pair{"sensitive", &o.sensitive}, std::pair{"strip_metadata", &o.strip_metadata},
                            std::pair{"compress", &o.compress}}) {
    auto it = v.find(key);
    if (it == v.end()) return std::unexpected(json_read::missing_field(key));
    auto b = json_read::boolean(*it);
    if (!b) return std::unexpected(b.error());
    *field = *b;
  }
  // Category and tags may be absent. The category's value is not checked here: import_one replaces
  // one it does not know with the default for the file's kind.
  if (auto it = v.find("category"); it != v.end()) {
    auto c = json_read::text_or_null(*it);
    if (!c) return std::unexpected(c.error());
    o.category = *c;
  }
  if (auto it = v.find("tags"); it != v.end()) {
    auto t = json_read::texts(*it);
    if (!t) return std::unexpected(t.error());
    o.tags = std::move(*t);
  }
  return o;
}

}  // namespace zq::app::files
