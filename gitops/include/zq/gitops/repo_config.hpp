#pragma once
// Programs a repository's own configuration could make git start on our
// behalf. A folder handed to us (a copied or unpacked work tree) carries its
// `.git/config`, so its settings must never choose a program that our git
// runs start: every run turns off fsmonitor and hooks, and the runs that can
// start more (status, fetch, pull) pin the remaining program settings to the
// user's own values.

#include <string>
#include <string_view>
#include <vector>

namespace zq::gitops::repo_config {

// The settings whose value is a program git may start during status, fetch or
// pull, as a `git config --get-regexp` pattern (keys as git prints them).
inline constexpr std::string_view kProgramKeys =
    R"(^(core\.(sshcommand|askpass|gitproxy)|credential\.(.*\.)?helper|filter\..*\.(clean|smudge|process|required))$)";

// One entry of `git config --show-scope --null --get-regexp`.
struct Entry {
  std::string scope;  // "system", "global", "local", "worktree", "command", …
  std::string key;
  std::string value;  // empty for a key given without "="
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Reads that output: "scope\0key\nvalue\0" per entry ("scope\0key\0" for a
// key without value). A cut-off last entry is dropped.
std::vector<Entry> parse(std::string_view text);

// True for the scopes that belong to the repository itself.
bool from_repository(std::string_view scope);

struct Pins {
  // "-c" arguments: a single-valued setting the repository sets gets the
  // user's last value or a harmless one; when the repository names a
  // credential helper, the list is cleared and the user's own given again.
  std::vector<std::string> args;
  // False when the repository names a proxy command for git:// (that list is
  // first-match, so it cannot be overridden): the protocol is then refused.
  bool git_protocol = true;
  friend bool operator==(const Pins&, const Pins&) = default;
};

// What leaves every program setting as the user's own configuration has it.
Pins pinned(const std::vector<Entry>& entries);

}  // namespace zq::gitops::repo_config
