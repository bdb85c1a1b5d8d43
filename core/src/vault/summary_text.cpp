// Summaries straight to JSON text, without a JSON tree per row.
#include <charconv>

#include "zq/core/summary.hpp"
#include "zq/core/text_case.hpp"

namespace zq::vault {
namespace {

// The escaping nlohmann's serializer applies with ensure_ascii off: quote,
// backslash and the C0 controls; everything else (UTF-8 included) verbatim.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  if (!core::is_valid_utf8(text)) {
    // Not reachable from parsed bodies; take the serializer's replacing path.
    const std::string dumped =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dumped text is a complete literal with its own quotes, while this function writes both
    // quotes itself, so the first and last byte are skipped. A lone 0xFF byte dumps as five bytes,
    // of which the middle three (U+FFFD in UTF-8) are copied.
    out.append(dumped, 1, dumped.size() - 2);
    out += '"';
    return;
  }
  // Start of the run not copied yet; runs that need no escape are appended in one piece. For a"b,
  // the quote at index 1 flushes a and moves this to 2, and the append after the loop adds b.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative, fail the 0x20 test and be
    // escaped; unsigned, they pass through as they are.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

template <class Int>
void append_integer(std::string& out, Int value) {
  // Room for any 64-bit value (at most 20 characters with the sign), which is why the error code
  // of to_chars is not looked at. No terminator is written; the returned pointer marks the end.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

// An empty string that is present still gives "", not null.
void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value)
    append_escaped(out, *value);
  else
    out += "null";
}

void append_optional(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value)
    append_integer(out, *value);
  else
    out += "null";
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_file(std::string& out, const FileSummary& f) {
  out += "{\"mime\":";
  append_escaped(out, f.mime);
  out += ",\"size\":";
  append_integer(out, f.size);
  out += ",\"category\":";
  append_escaped(out, f.category);
  out += ",\"sensitive\":";
  append_bool(out, f.sensitive);
  out += ",\"width\":";
  append_optional(out, f.width);
  out += ",\"height\":";
  append_optional(out, f.height);
  out += ",\"has_thumb\":";
  append_bool(out, f.has_thumb);
  out += ",\"has_preview\":";
  append_bool(out, f.has_preview);
  out += '}';
}

void append_note(std::string& out, const NoteSummary& n) {
  out += "{\"format\":";
  append_escaped(out, n.format);
  out += ",\"accounts\":[";
  bool first = true;
  // With no accounts the loop writes nothing and the array stays [].
  for (const auto& a : n.accounts) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":";
    append_escaped(out, a.id);
    out += ",\"title\":";
    append_escaped(out, a.title);
    out += ",\"username\":";
    append_escaped(out, a.username);
    out += ",\"host\":";
    append_escaped(out, a.host);
    out += '}';
  }
  out += "]}";
}

void append_summary(std::string& out, const ItemSummary& s) {
  out += "{\"id\":";
  append_escaped(out, s.id);
  out += ",\"type\":";
  append_escaped(out, item_type_name(s.type));
  out += ",\"title\":";
  append_escaped(out, s.title);
  out += ",\"subtitle\":";
  append_escaped(out, s.subtitle);
  out += ",\"provider\":";
  append_optional(out, s.provider);
  out += ",\"expires_at\":";
  append_optional(out, s.expires_at);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < s.tags.size(); ++i) {
    if (i > 0) out += ',';
    append_escaped(out, s.tags[i]);
  }
  out += "],\"group_id\":";
  append_optional(out, s.group_id);
  // Unlike provider, expires_at and group_id, which are written as null when absent, file and note
  // leave out their key altogether. Each brings its own leading comma, so the text stays valid
  // with either, both or neither.
  if (s.file) {
    out += ",\"file\":";
    append_file(out, *s.file);
  }
  if (s.note) {
    out += ",\"note\":";
    append_note(out, *s.note);
  }
  out += ",\"updated_at\":";
  append_integer(out, s.updated_at);
  out += ",\"deleted\":";
  append_bool(out, s.deleted);
  out += '}';
}

}  // namespace

std::string to_json_text(const std::vector<ItemSummary>& summaries) {
  std::string out;
  // Typical rows take a little over 200 bytes; one reservation saves the
  // repeated doubling of a multi-megabyte string.
  out.reserve(2 + summaries.size() * 256);
  // No summaries give [], since the separator is written only before the second and later rows.
  out += '[';
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (i > 0) out += ',';
    append_summary(out, summaries[i]);
  }
  out += ']';
  return out;
}

}  // namespace zq::vault
