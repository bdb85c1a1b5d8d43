#pragma once
// Operations on one repository folder: clone, fetch and pull with outcomes in
// the user's words, the working-tree status, inspection, the local state, the
// remote address, and the search for repositories below a folder. Every call
// blocks its caller; clone, fetch and pull never fail as calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zq/gitops/cmd.hpp>
#include <zq/gitops/status.hpp>

namespace zq::gitops::ops {

enum class SkipReason : std::uint8_t {
  dirty, diverged, detached, no_upstream, missing, not_repo, target_not_empty, busy, not_cloned,
};
std::string_view name(SkipReason r);

// The result of one clone, fetch or pull.
struct Outcome {
  enum class Kind : std::uint8_t { updated, up_to_date, fetched, cloned, linked, skipped, failed };

  Kind kind = Kind::failed;
  std::uint32_t commits = 0;              // updated
  SkipReason reason = SkipReason::dirty;  // skipped
  std::string message;                    // skipped, failed

  static Outcome updated(std::uint32_t commits) { return {Kind::updated, commits}; }
  static Outcome up_to_date() { return {Kind::up_to_date}; }
  static Outcome fetched() { return {Kind::fetched}; }
  static Outcome cloned() { return {Kind::cloned}; }
  static Outcome linked() { return {Kind::linked}; }
  static Outcome skipped(SkipReason r, std::string message) {
    return {Kind::skipped, 0, r, std::move(message)};
  }
  static Outcome failed(std::string message) { return {Kind::failed, 0, SkipReason::dirty, std::move(message)}; }
  static Outcome failed(const GitError& e) { return failed(e.message()); }

  // {"kind":…} followed by the variant's fields: "commits" (updated),
  // "reason" and "message" (skipped), "message" (failed).
  std::string to_json() const;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};
std::string_view name(Outcome::Kind k);

enum class LocalState : std::uint8_t { ok, missing, not_repo };
std::string_view name(LocalState s);

// A folder as the discovery commands see it.
struct Inspect {
  std::string path;
  bool is_repo = false;
  std::optional<std::string> remote_url;  // credentials removed (url::redact)
  std::optional<std::string> branch;

  std::string to_json() const;  // keys "path", "is_repo", "remote_url", "branch"
};

// What a batch hands to clone, fetch and pull.
struct Auth {
  const Credential* credential = nullptr;
  bool interactive = false;  // a person started the batch
};

// Asked once when a clone met an SSH host it does not know: whether the user
// trusted the host's key (and it was recorded), or an error text.
using OnUnknownHost = std::function<std::expected<bool, std::string>()>;

Outcome clone_impl(std::string_view url, const std::filesystem::path& target, const Auth& auth,
                   const OnUnknownHost& on_unknown_host = {});
Outcome fetch(const std::filesystem::path& folder, const Auth& auth);
// Fast-forward only, and only a clean work tree on a branch with an upstream.
Outcome pull(const std::filesystem::path& folder, const Auth& auth);

GitResult<status::RepoStatus> status(const std::filesystem::path& folder);
Inspect inspect(const std::filesystem::path& folder);
// The repository folders below `root` (the root alone when it is one),
// sorted; at most `max_depth` levels of folders are read.
std::vector<std::filesystem::path> scan(const std::filesystem::path& root, unsigned max_depth);
// The address of "origin", else of the first remote; git's text unchanged.
std::optional<std::string> remote_url(const std::filesystem::path& folder);
LocalState local_state(const std::filesystem::path& folder);
bool is_repo(const std::filesystem::path& folder);
// Git refused a pull because the branches went apart.
bool is_diverged(std::string_view git_stderr);
// A short query (60 s, no credential, not interactive): trimmed standard output.
GitResult<std::string> quiet(const std::filesystem::path& folder, std::initializer_list<std::string> args);

}  // namespace zq::gitops::ops
