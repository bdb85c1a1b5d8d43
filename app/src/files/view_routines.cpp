// The routines of the commands that show, edit and write out file items:
// the metadata patch, name handling, the save dialog and shredding.

#include <zq/app/file_view.hpp>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zq/app/app.hpp>
#include <zq/app/dialogs.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/white_space.hpp>
#include <zq/app/windows.hpp>
#include <zq/core/secret_bytes.hpp>

namespace zq::app::files {

namespace jr = json_read;

namespace {

// apply_patch accepts these names and no others, compared exactly, so "Photo" is refused.
constexpr std::array<std::string_view, 4> kCategories = {"photo", "document", "id_document", "other"};

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How a UTF-8 sequence starting with `lead` goes on: its length (0 for a
// byte that cannot lead) and the range of its second byte.
struct Lead {
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};
// The narrowed second-byte ranges shut out encodings that look complete but are not valid. After
// E0 or F0 a smaller second byte would be an overlong form, and after F4 a larger one would pass
// U+10FFFF. C0, C1 and F5 to FF can never lead and, like a stray continuation byte, give length 0.
Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1};
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (c >= 0xE1 && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  return {};
}

// The bytes at `i` that belong to one sequence (at least 1), and whether
// they form a complete, well-formed character.
std::pair<std::size_t, bool> utf8_step(std::string_view s, std::size_t i) {
  const Lead l = lead_of(static_cast<unsigned char>(s[i]));
  if (l.len <= 1) return {1, l.len == 1};
  std::size_t k = 1;
  for (; k < l.len && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? l.lo : 0x80, hi = k == 1 ? l.hi : 0xBF;
    if (b < lo || b > hi) break;
  }
  return {k, k == l.len};
}

std::size_t utf8_at(std::string_view s, std::size_t i) {
  auto [n, ok] = utf8_step(s, i);
  return ok ? n : 0;
}

// Every ill-formed part (a maximal prefix of a sequence) as one U+FFFD.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [n, ok] = utf8_step(s, i);
    if (ok)
      out.append(s.substr(i, n));
    else
      out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

// Counts the bytes that are not continuation bytes, which is the number of characters in
// well-formed text: "é" is C3 A9 and counts as 1.
std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Gives, for example, "No such file or directory (os error 2)".
std::string os_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

ShredError os_error(int err) {
  std::error_code ec(err, std::generic_category());
  return ShredError{ec, os_text(ec)};
}

}  // namespace

// ---- MetaPatch ----------------------------------------------------------------

std::expected<MetaPatch, std::string> meta_patch_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(jr::invalid_type(v, "struct MetaPatch"));
  MetaPatch p;
  // A missing key and a null are the same: the field stays unset and apply_patch leaves the stored
  // value alone. To empty the notes or the tags, a caller sends "" or [] instead.
  auto member = [&](const char* key) -> const Json* {
    auto it = v.find(key);
    return it == v.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* m = member("tags")) {
    auto t = jr::texts(*m);
    if (!t) return std::unexpected(t.error());
    p.tags = std::move(*t);
  }
  if (const Json* m = member("sensitive")) {
    auto b = jr::boolean(*m);
    if (!b) return std::unexpected(b.error());
    p.sensitive = *b;
  }
  // The three text fields share one loop through pointers to their members. The first value of a
  // wrong type ends the reading with its error, so no partly filled patch is returned.
  for (auto [key, field] : {std::pair{"notes", &p.notes}, std::pair{"filename", &p.filename},
                            std::pair{"category", &p.category}}) {
    if (const Json* m = member(key)) {
      auto s = jr::text(*m);
      if (!s) return std::unexpected(s.error());
      *field = std::move(*s);
    }
  }
  return p;
}

// Trims, drops blanks, stops at kMaxTags, and then folds equal neighbours. The input " a", "a",
// "", "b", "a" becomes "a", "b", "a": order is kept, and a repeat further along stays. The limit
// is applied before the folding, so the result can be shorter than kMaxTags even when more tags
// were given.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& t : tags) {
    const std::string_view trimmed = trim_white_space(t);
    if (trimmed.empty()) continue;
    if (kept.size() == kMaxTags) break;
    kept.emplace_back(trimmed);
  }
  std::vector<std::string> out;
  for (auto& t : kept)
    if (out.empty() || out.back() != t) out.push_back(std::move(t));
  return out;
}

// Starts from a copy of the body, so keys the patch does not know, such as the thumbnail record,
// are carried over. A refused field returns an error and the copy is dropped with the changes made
// so far.
CmdResult<Json> apply_patch(const Json& body, const MetaPatch& patch) {
  Json out = body.is_object() ? body : Json::object();
  if (patch.filename) {
    const std::string_view name = trim_white_space(*patch.filename);
    // The length is counted in characters, not bytes, after trimming. Separators are refused here,
    // unlike in plain_name, which keeps only the part after the last one.
    if (name.empty() || scalar_count(name) > kMaxNameChars || name.find_first_of("/\\") != std::string_view::npos)
      return std::unexpected(CmdError::make(code::bad_request, std::string(kBadName)));
    out["filename"] = std::string(name);
  }
  if (patch.category) {
    if (std::find(kCategories.begin(), kCategories.end(), *patch.category) == kCategories.end())
      return std::unexpected(CmdError::make(code::bad_request, std::string(kUnknownCategory)));
    out["category"] = *patch.category;
  }
  if (patch.sensitive) out["sensitive"] = *patch.sensitive;
  if (patch.tags) out["tags"] = clean_tags(*patch.tags);
  if (patch.notes) out["notes"] = *patch.notes;
  return out;
}

// ---- Names ------------------------------------------------------------------------

std::string lossy_text(std::string_view bytes) { return lossy(bytes); }

// Decodes to raw bytes first and repairs the UTF-8 at the end, because one character may be spread
// over several escapes: %C3%A9 gives the two bytes of "é". A broken escape such as "%zz" or a
// trailing "%" stays as written, and decoded text is not decoded again: "%2541" gives "%41".
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return lossy(bytes);
}

// Falls back to the default name when the header is missing, holds anything but tabs and printable
// ASCII, or decodes to nothing but white space. The result may still contain separators or control
// characters; save_dialog passes it through plain_name.
std::string copy_name(const std::optional<std::string>& header) {
  if (!header) return std::string(kDefaultCopyName);
  for (unsigned char c : *header)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::string(kDefaultCopyName);
  std::string decoded = percent_decode(*header);
  if (trim_white_space(decoded).empty()) return std::string(kDefaultCopyName);
  return decoded;
}

namespace {

// U+061C, U+200E, U+200F, U+202A..U+202E and U+2066..U+2069 as UTF-8.
bool bidi_control(std::string_view ch) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(ch[k]); };
  if (ch.size() == 2) return b(0) == 0xD8 && b(1) == 0x9C;
  if (ch.size() != 3 || b(0) != 0xE2) return false;
  if (b(1) == 0x80) return b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE);
  return b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9;
}

}  // namespace

std::string plain_name(std::string_view name) {
  // Repairing the text first means the loop below meets whole characters only, and removing or
  // cutting cannot split one.
  const std::string text = lossy(name);
  // The last component by either separator, so "a\..\b" cannot climb either.
  const auto sep = text.find_last_of("/\\");
  const std::string_view last = sep == std::string::npos ? std::string_view(text) : std::string_view(text).substr(sep + 1);
  std::string out;
  out.reserve(last.size());
  for (std::size_t i = 0; i < last.size();) {
    const std::size_t n = utf8_at(last, i);
    const auto c = static_cast<unsigned char>(last[i]);
    bool control = c < 0x20 || c == 0x7F;
    // C1 controls: U+0080..U+009F, encoded C2 80..C2 9F.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(last[i + 1]) <= 0x9F) control = true;
    // Bidirectional controls, which make "exe.txt" show for "txt.exe".
    if (n >= 2 && bidi_control(last.substr(i, n))) control = true;
    if (!control) out.append(last.substr(i, n == 0 ? 1 : n));
    i += n == 0 ? 1 : n;
  }
  // Tested after the controls are gone, because removing them can leave an empty name or one of
  // the two folder names.
  if (out.empty() || out == "." || out == "..") return std::string(kUnnamedFile);
  if (out.size() > kMaxNameBytes) {
    // A file name holds at most 255 bytes: shorten the stem, never a
    // character, and keep a short extension.
    auto cut = [](std::string_view t, std::size_t max) {
      if (t.size() <= max) return t;
      std::size_t end = max;
      while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
      return t.substr(0, end);
    };
    const auto dot = out.rfind('.');
    // A leading dot starts a hidden name and not an extension, hence dot > 0. The length compared
    // includes the dot, so ".jpg" counts as 4; a longer ending than allowed is treated as part of
    // the stem.
    const bool keep = dot != std::string::npos && dot > 0 && out.size() - dot <= kMaxKeptExtension;
    const std::string ext = keep ? out.substr(dot) : std::string();
    const std::string_view stem = std::string_view(out).substr(0, keep ? dot : out.size());
    // The stem gets what the extension leaves free, so the two together stay within kMaxNameBytes:
    // with ".jpg" kept, the stem may take kMaxNameBytes - 4 bytes.
    out = std::string(cut(stem, kMaxNameBytes - ext.size())) + ext;
  }
  return out;
}

// Returns nullopt when the user chose nothing and also when the answer is not a local file;
// callers treat both as a cancelled dialog.
std::optional<std::string> save_dialog(App& app, std::string_view title, std::string_view name) {
  PickRequest request;
  request.title = std::string(title);
  request.save = true;
  request.multiple = false;
  request.name = plain_name(name);
  auto* windows = app.registry().get<WindowHost>();
  // The dialog belongs to the window the user is working in, so it is attached to the preview only
  // while that has the focus.
  request.parent = std::string(windows != nullptr && windows->has_focus(kPreviewLabel) ? kPreviewLabel : kMainLabel);
  const std::vector<std::string> chosen = app.require<Dialogs>().pick(request);
  if (chosen.empty()) return std::nullopt;
  const std::string& entry = chosen.front();
  if (entry.starts_with('/')) return entry;
  // A URL answer: its path when it names a local file.
  constexpr std::string_view scheme = "file://";
  if (!entry.starts_with(scheme)) return std::nullopt;
  const std::string_view rest = std::string_view(entry).substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string path;
  const std::string_view p = rest.substr(slash);
  // "/tmp/a%20b" becomes "/tmp/a b". The bytes are not repaired as percent_decode would do,
  // because a file name on disk need not be valid UTF-8 and a changed byte would name another
  // file.
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex_value(p[i + 1]) >= 0 && hex_value(p[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2])));
      i += 2;
    } else {
      path.push_back(p[i]);
    }
  }
  return path;
}

// ---- Shredding ----------------------------------------------------------------------

std::expected<Shredded, ShredError> shred(const std::string& path) {
  // Everything goes through one handle on the parent folder, so a folder on
  // the path swapped for a link midway cannot lead the unlink elsewhere.
  const auto slash = path.rfind('/');
  // "a" splits into "." and "a", "/a" into "/" and "a", and "/x/a" into "/x" and "a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    // A path ending in a slash or a dot name cannot be a regular file. The look only decides which
    // error to give: the system's own for a missing path, kNotRegular for one that exists.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    return std::unexpected(ShredError{{}, std::string(kNotRegular)});
  }
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(os_error(errno));
  // Closes its descriptor on each way out of the function, including the many early returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } dir_closer{dfd};

  struct stat first {};
  if (::fstatat(dfd, name.c_str(), &first, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(first.st_mode)) return std::unexpected(ShredError{{}, std::string(kNotRegular)});

  // The name may change between the look and the open: never follow a link,
  // never wait on a FIFO, and go on only with the very file first seen.
  const int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP means the name is now a link, and ENXIO a FIFO without a reader, so both get the same
    // answer as any other thing that is not a regular file.
    if (errno == ELOOP || errno == ENXIO) return std::unexpected(ShredError{{}, std::string(kNotRegular)});
    return std::unexpected(os_error(errno));
  }
  Closer closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return std::unexpected(os_error(errno));
  // Device and inode number together identify a file, so a different file put under the same name
  // since the first look is refused before a byte is written.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != first.st_dev || opened.st_ino != first.st_ino)
    return std::unexpected(ShredError{{}, std::string(kNotRegular)});

  // Another name for the same content (a hard link, perhaps the user's only
  // copy elsewhere) would be overwritten with it: remove just this name.
  const bool shared = opened.st_nlink > 1;
  // A shared file gets length 0, which skips the overwriting loop and goes straight to removing
  // the name.
  const auto length = shared ? 0 : static_cast<std::uint64_t>(first.st_size);
  core::SecretBytes block(kShredBlock);
  std::uint64_t written = 0;
  while (written < length) {
    // Each block is filled with fresh random bytes, in pieces because getentropy refuses more than
    // 256 bytes per call.
    for (std::size_t at = 0; at < kShredBlock; at += kEntropyPiece)
      if (::getentropy(block.data() + at, kEntropyPiece) != 0)
        return std::unexpected(ShredError{{}, std::string(kNoRandom)});
    // The last block is cut to the remaining length, so the file does not grow: one byte more than
    // kShredBlock takes two rounds, and the second writes a single byte.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kShredBlock, length - written));
    std::size_t done = 0;
    while (done < want) {
      const ssize_t n = ::pwrite(fd, block.data() + done, want - done, static_cast<off_t>(written + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // The file keeps its name on such an error, though part of its content may already be
        // overwritten.
        return std::unexpected(os_error(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    written += want;
  }
  // The random data has to reach the disk before the name goes; once unlinked, the system could
  // discard the pending writes and leave the old content in place.
  while (!shared && ::fsync(fd) != 0)
    if (errno != EINTR) return std::unexpected(os_error(errno));
  // Unlink only if the name still holds the file just overwritten.
  struct stat last {};
  if (::fstatat(dfd, name.c_str(), &last, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(last.st_mode) || last.st_dev != first.st_dev || last.st_ino != first.st_ino)
    return std::unexpected(ShredError{{}, std::string(kNotRegular)});
  if (::unlinkat(dfd, name.c_str(), 0) != 0) return std::unexpected(os_error(errno));
  return shared ? Shredded::NameOnly : Shredded::Overwritten;
}

// The error key is present in each row, null on success, while the note key appears only when
// there is something to say.
Json ShredResult::to_json() const {
  Json o = Json::object();
  o["path"] = path;
  o["error"] = error ? Json(*error) : Json(nullptr);
  if (note) o["note"] = *note;
  return o;
}

}  // namespace zq::app::files
