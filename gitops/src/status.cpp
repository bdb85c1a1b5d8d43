/*
 * Parses the text of git's porcelain v2 status into a RepoStatus and writes such a record out as
 * JSON. parse cuts the text into lines and sends those starting with "# " to read_header, which
 * fills in the branch data, and the rest to read_entry, which raises the counters. Both change the
 * same RepoStatus in place, and a line they do not recognise leaves it as it was, so malformed
 * text is passed over without an error.
 */
#include <zq/gitops/status.hpp>

#include <nlohmann/json.hpp>

#include <zq/core/text_case.hpp>

namespace zq::gitops::status {
namespace {

// An unsigned 32-bit decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v stays below 2^32 before the next multiplication and 64 bits
    // cannot wrap: 4294967295 passes, 4294967296 fails at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

void read_header(std::string_view rest, RepoStatus& s) {
  const auto space = rest.find(' ');
  const std::string_view key = rest.substr(0, space);
  const std::string_view value = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  if (key == "branch.oid") {
    // Before the first commit there is no object name; the field stays unset and to_json writes
    // null.
    if (value != "(initial)") s.oid = std::string(value);
  } else if (key == "branch.head") {
    if (value != "(detached)") s.branch = std::string(value);
  } else if (key == "branch.upstream") {
    s.upstream = std::string(value);
  } else if (key == "branch.ab") {
    // "+2 -1" gives ahead 2 and behind 1; a count that read_u32 refuses becomes 0.
    for (const std::string& piece : core::split_white_space(value)) {
      if (piece.starts_with('+')) s.ahead = read_u32(std::string_view(piece).substr(1)).value_or(0);
      else if (piece.starts_with('-')) s.behind = read_u32(std::string_view(piece).substr(1)).value_or(0);
    }
  }
}

void read_entry(std::string_view line, RepoStatus& s) {
  const auto space = line.find(' ');
  const std::string_view kind = line.substr(0, space);
  if (kind.size() != 1) return;
  std::string_view xy;
  if (space != std::string_view::npos) {
    const std::string_view rest = line.substr(space + 1);
    xy = rest.substr(0, rest.find(' '));
  }
  switch (kind[0]) {
    case '1':
    case '2':
      // The first character is the index side, the second the work tree side, and "." means
      // unchanged. "M." counts as staged, ".M" as modified, and "MM" raises both counters for one
      // path.
      if (xy.size() >= 1 && xy[0] != '.') ++s.staged;
      if (xy.size() >= 2 && xy[1] != '.') ++s.modified;
      break;
    case 'u':
      ++s.conflicted;
      break;
    case '?':
      ++s.untracked;
      break;
    default:  // "!" (ignored) and anything else
      break;
  }
}

}  // namespace

RepoStatus parse(std::string_view text) {
  RepoStatus s;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 2 && line.starts_with("# ")) read_header(line.substr(2), s);
    else read_entry(line, s);
    start = end + 1;
  }
  return s;
}

std::string to_json(const RepoStatus& s) {
  auto text = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["branch"] = text(s.branch);
  j["oid"] = text(s.oid);
  j["upstream"] = text(s.upstream);
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["staged"] = s.staged;
  j["modified"] = s.modified;
  j["conflicted"] = s.conflicted;
  j["untracked"] = s.untracked;
  // Branch names are bytes from git; never let one make the dump throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zq::gitops::status
