// Output of `git check-ignore` (lines) and `git ls-files -z` (NUL pieces),
// and the secret-file patterns over any path. Every piece must be a
// non-empty part of the input without its separator, and matching must
// never fault.

#include <zq/gitops/untracked.hpp>

#include "fuzz_check.hpp"

namespace un = zq::gitops::untracked;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  for (const auto& line : un::parse_lines(text)) {
    FUZZ_CHECK(!line.empty() && line.find('\n') == std::string::npos);
    FUZZ_CHECK(text.find(line) != std::string_view::npos);
  }
  std::size_t total = 0;
  for (const auto& piece : un::split_z(text)) {
    FUZZ_CHECK(!piece.empty() && piece.find('\0') == std::string::npos);
    total += piece.size();
  }
  FUZZ_CHECK(total <= text.size());
  // First line: a pattern; the rest: a path.
  const std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos) {
    const std::vector<std::string> patterns{std::string(text.substr(0, nl))};
    const std::string_view path = text.substr(nl + 1);
    const bool m = un::matches(patterns, path);
    if (m) FUZZ_CHECK(!path.ends_with(".example"));
    un::glob(patterns[0], path);
  }
  FUZZ_CHECK(un::exclude_line(text).size() >= text.size() + 1);
  return 0;
}
