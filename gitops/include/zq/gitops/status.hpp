#pragma once
// The working-tree status of one repository, read from the output of
// `git status --porcelain=v2 --branch`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zq::gitops::status {

struct RepoStatus {
  std::optional<std::string> branch;    // absent on a detached HEAD
  std::optional<std::string> oid;       // absent before the first commit
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t staged = 0;      // entries with a change in the index
  std::uint32_t modified = 0;    // entries with a change in the work tree
  std::uint32_t conflicted = 0;  // unmerged entries (counted nowhere else)
  std::uint32_t untracked = 0;

  friend bool operator==(const RepoStatus&, const RepoStatus&) = default;
};

// Never fails: unknown lines are skipped and unreadable numbers count as 0.
RepoStatus parse(std::string_view porcelain_v2);

// Compact JSON, keys in field order, every key present:
// {"branch":null,"oid":null,"upstream":null,"ahead":0,...,"untracked":0}.
std::string to_json(const RepoStatus& s);

}  // namespace zq::gitops::status
