// File types by binary signature, extension and text content.

#include <zq/media/sniff.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace zq::media {

// The switch has no default label, so a compiler that checks enum switches can point out a new
// kind.
std::string_view kind_text(FileKind kind) noexcept {
  switch (kind) {
    case FileKind::web_image: return "web_image";
    case FileKind::image: return "image";
    case FileKind::heic: return "heic";
    case FileKind::pdf: return "pdf";
    case FileKind::text: return "text";
    case FileKind::other: break;
  }
  return "other";
}

namespace {

using Bytes = std::span<const std::uint8_t>;

// The size test comes first, so memcmp never reads past a short head. The length comes from the
// view, so NUL bytes inside a signature are compared too.
bool starts(Bytes b, std::size_t at, std::string_view sig) noexcept {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// ISO base media files: the major brand of the leading "ftyp" box.
std::optional<std::string_view> ftyp_mime(Bytes b) noexcept {
  // Bytes 0 to 3 hold the box size, which is not looked at; "ftyp" is at 4 and the brand fills 8
  // to 11, hence the 12 bytes.
  if (!starts(b, 4, "ftyp") || b.size() < 12) return std::nullopt;
  const std::string_view brand(reinterpret_cast<const char*>(b.data() + 8), 4);
  struct Row {
    std::string_view brand, mime;
  };
  static constexpr std::array<Row, 19> rows = {{
      {"heic", "image/heic"}, {"heix", "image/heic"}, {"heim", "image/heic"}, {"heis", "image/heic"},
      {"hevc", "image/heic-sequence"}, {"hevx", "image/heic-sequence"},
      {"hevm", "image/heic-sequence"}, {"hevs", "image/heic-sequence"},
      {"mif1", "image/heif"}, {"msf1", "image/heif-sequence"},
      {"avif", "image/avif"}, {"avis", "image/avif"},
      {"isom", "video/mp4"}, {"iso2", "video/mp4"}, {"mp41", "video/mp4"}, {"mp42", "video/mp4"},
      {"M4V ", "video/x-m4v"}, {"M4A ", "audio/x-m4a"}, {"qt  ", "video/quicktime"},
  }};
  for (const auto& r : rows)
    if (r.brand == brand) return r.mime;
  // An unlisted brand is no error: sniff_signature() goes on to its other checks.
  return std::nullopt;
}

// A pattern expected `at` bytes from the start of the file. Patterns with a NUL need the sv
// literal, as a plain C string would end there and match too much.
struct Signature {
  std::size_t at;
  std::string_view bytes;
  std::string_view mime;
};

using namespace std::string_view_literals;

// Binary formats only; the first match wins.
constexpr std::array<Signature, 23> kSignatures = {{
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    {0, "II*\0"sv, "image/tiff"},
    {0, "MM\0*"sv, "image/tiff"},
    {0, "%PDF-"sv, "application/pdf"},
    {0, "PK\x03\x04"sv, "application/zip"},
    {0, "PK\x05\x06"sv, "application/zip"},
    {0, "PK\x07\x08"sv, "application/zip"},
    {0, "\x1F\x8B\x08"sv, "application/gzip"},
    {0, "BZh"sv, "application/x-bzip2"},
    {0, "\xFD" "7zXZ\0"sv, "application/x-xz"},
    {0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    {0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    {0, "\x7F" "ELF"sv, "application/x-executable"},
    {0, "\0asm"sv, "application/wasm"},
    {0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
    {0, "OggS"sv, "audio/ogg"},
    {0, "fLaC"sv, "audio/x-flac"},
    {0, "ID3"sv, "audio/mpeg"},
    {0, "\x1A\x45\xDF\xA3"sv, "video/x-matroska"},
    {0, "wOF2"sv, "font/woff2"},
}};

// Two letters alone would also match plain text such as "BMW", so the header size has to fit as
// well.
bool is_bmp(Bytes b) noexcept {
  // "BM", then a header size the BMP readers know at offset 14.
  if (!starts(b, 0, "BM") || b.size() < 18) return false;
  // Little-endian: 28 00 00 00 gives 40. The top byte is made unsigned before the shift, because
  // shifting an int by 24 could run into the sign bit.
  const std::uint32_t dib = b[14] | (b[15] << 8) | (b[16] << 16) | (static_cast<std::uint32_t>(b[17]) << 24);
  return dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
}

// Changes A to Z only and ignores the locale, so the bytes of UTF-8 names pass through untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Text after the last dot, in lower case: "a.tar.GZ" gives "gz" and ".env" gives "env". Without a
// dot, or with nothing after it, the result is empty. The tables below are compared exactly, so
// their entries must be lower case.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lower_ascii(name.substr(dot + 1));
}

struct OfficeRow {
  std::string_view ext, mime;
};
// "key" is also in kTextExt. sniff() settles it by content: a zip is a Keynote file, readable text
// is a text file, and other unrecognised bytes are Keynote again.
constexpr std::array<OfficeRow, 11> kOffice = {{
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"pages", "application/vnd.apple.pages"},
    {"numbers", "application/vnd.apple.numbers"},
    {"key", "application/vnd.apple.keynote"},
    {"rtf", "application/rtf"},
    {"odt", "application/vnd.oasis.opendocument.text"},
}};

std::optional<std::string_view> office_mime(std::string_view ext) noexcept {
  for (const auto& r : kOffice)
    if (r.ext == ext) return r.mime;
  return std::nullopt;
}

constexpr std::array<std::string_view, 24> kTextExt = {
    "md", "sh", "txt", "log", "csv", "tsv", "yml", "ini", "cfg", "env", "xml", "htm",
    "pem", "key", "pub", "asc", "ps1", "bat", "json", "yaml", "toml", "conf", "html", "markdown"};

// Meant for extensions already found in kTextExt; those without a type of their own, such as "log"
// or "yaml", become text/plain.
std::string_view text_mime(std::string_view ext) noexcept {
  if (ext == "md" || ext == "markdown") return "text/markdown";
  if (ext == "csv") return "text/csv";
  if (ext == "htm" || ext == "html") return "text/html";
  if (ext == "xml") return "application/xml";
  if (ext == "json") return "application/json";
  return "text/plain";
}

// The strings must match the signature tables letter for letter. A type not named here, image/avif
// for instance, ends as other.
FileKind kind_of_sniffed(std::string_view mime) noexcept {
  if (mime == "image/png" || mime == "image/gif" || mime == "image/bmp" || mime == "image/jpeg" ||
      mime == "image/webp")
    return FileKind::web_image;
  if (mime == "image/tiff") return FileKind::image;
  if (mime == "image/heif" || mime == "image/heic" || mime == "image/heif-sequence" ||
      mime == "image/heic-sequence")
    return FileKind::heic;
  if (mime == "application/pdf") return FileKind::pdf;
  return FileKind::other;
}

}  // namespace

// RIFF is a shared container, so the form name at offset 8 tells the types apart; an unknown form
// falls through to the checks below.
std::optional<std::string_view> sniff_signature(Bytes head) noexcept {
  if (starts(head, 0, "RIFF") && head.size() >= 12) {
    if (starts(head, 8, "WEBP")) return "image/webp";
    if (starts(head, 8, "WAVE")) return "audio/x-wav";
    if (starts(head, 8, "AVI ")) return "video/x-msvideo";
  }
  if (auto m = ftyp_mime(head)) return m;
  if (is_bmp(head)) return "image/bmp";
  for (const auto& s : kSignatures)
    if (starts(head, s.at, s.bytes)) return s.mime;
  return std::nullopt;
}

// Accepts strict UTF-8 without NUL bytes. An empty head passes as well, so a caller that cares
// must test for it.
bool text_like(Bytes head) noexcept {
  // NUL is valid UTF-8, but here it marks binary data.
  if (std::find(head.begin(), head.end(), 0) != head.end()) return false;
  std::size_t i = 0;
  const std::size_t n = head.size();
  while (i < n) {
    const std::uint8_t c = head[i];
    std::size_t len;
    // The smallest code point that needs `len` bytes; anything below it is an overlong form, as C0
    // 80 would be for 0.
    std::uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    } else {
      return false;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // E4 B8 AD starts with 4, grows to 0x138 and ends as 0x4E2D.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return true;  // a character cut off by the end of the head
      if ((head[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (head[i + k] & 0x3F);
    }
    // Well-formed bytes can still encode no character: overlong forms, values past U+10FFFF, and
    // surrogates such as ED A0 80, which gives 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Content outranks the name: a PNG called "a.txt" stays image/png. The name only refines a zip or
// decides where no signature matched.
std::pair<std::string, FileKind> sniff(std::string_view name, Bytes head) {
  const std::string ext = extension_of(name);
  if (auto mime = sniff_signature(head)) {
    // Newer office documents are zip files, so only the extension separates a docx from an
    // ordinary archive.
    if (*mime == "application/zip") {
      if (auto office = office_mime(ext)) return {std::string(*office), FileKind::other};
    }
    return {std::string(*mime), kind_of_sniffed(*mime)};
  }
  const bool text = text_like(head);
  // Both must agree: a "txt" holding binary bytes is not text. An empty file with a listed
  // extension does count as text.
  if (text && std::find(kTextExt.begin(), kTextExt.end(), ext) != kTextExt.end())
    return {std::string(text_mime(ext)), FileKind::text};
  // Comes after the text test so that a PEM "key" stays text, and before the fallback so that an
  // RTF, itself readable text, keeps its own type.
  if (auto office = office_mime(ext)) return {std::string(*office), FileKind::other};
  // A short unknown extension is taken to name a real format: readable "a.foo" becomes
  // application/octet-stream, while "a.backup", with six letters, is text/plain.
  if (!head.empty() && text && (ext.empty() || ext.size() >= 6)) return {"text/plain", FileKind::text};
  return {"application/octet-stream", FileKind::other};
}

}  // namespace zq::media
