#pragma once
// Programs a repository's own configuration could make git start on our
// behalf. A folder handed to us (a copied or unpacked work tree) carries its
// `.git/config`, so its settings must never choose a program that our git
// runs start: every run turns off fsmonitor and hooks, and status pins the
// remaining program settings to the user's own values. The runs that reach
// the network or carry a credential (fetch, pull) go further: of what the
// repository sets, only a short list of keys is kept (`kept`); every other
// key gets the user's own value or git's default, or the run is refused.

#include <expected>
#include <optional>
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
  bool no_value = false;  // written without "=" (a boolean's true)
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

// A key (as `git config --list` prints it) that a repository may set for our
// network runs: its remotes, refspecs and branch tracking, and what git
// writes at init about the repository's layout.
bool kept(std::string_view key);

// What the caller knows beyond the configuration.
struct NetworkRun {
  // The proxy git would take from the environment (https_proxy, all_proxy …),
  // given back where a repository's proxy is overridden and the user's
  // configuration has none: an empty http.proxy would turn that one off too.
  std::string env_proxy;
  // The run carries a credential: TLS verification is forced on for every
  // address, whoever turned it off.
  bool verify_tls = false;
};

// The "-c" arguments of a network run: every key the repository sets (its
// own files and what they include) that is not `kept` gets the user's last
// value, else git's default, else an empty value; lists that an empty value
// clears are cleared and given the user's own values again. The error is the
// key that cannot be overridden from the command line (`url.<base>.insteadof`,
// `core.worktree`, a key holding "=", a certificate or key file the user has
// no value of their own for, …): the run must not start.
std::expected<Pins, std::string> vetted(const std::vector<Entry>& entries, const NetworkRun& run);

}  // namespace zq::gitops::repo_config
