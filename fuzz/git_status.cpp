// Output of `git status --porcelain=v2 --branch` read into a RepoStatus. Any
// bytes must parse without fault, every count must come from a line of its
// own, and the JSON form must always be one readable object.

#include <algorithm>

#include <nlohmann/json.hpp>

#include <zq/gitops/status.hpp>

#include "fuzz_check.hpp"

namespace st = zq::gitops::status;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const st::RepoStatus s = st::parse(text);
  const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  FUZZ_CHECK(std::uint64_t{s.staged} <= lines && s.modified <= lines);
  FUZZ_CHECK(std::uint64_t{s.staged} + s.conflicted + s.untracked <= lines);
  for (const auto& v : {s.branch, s.oid, s.upstream})
    if (v) FUZZ_CHECK(text.find(*v) != std::string_view::npos);
  const auto json = nlohmann::json::parse(st::to_json(s), nullptr, false);
  FUZZ_CHECK(json.is_object() && json.size() == 9);
  FUZZ_CHECK(json["untracked"].get<std::uint64_t>() == s.untracked);
  return 0;
}
