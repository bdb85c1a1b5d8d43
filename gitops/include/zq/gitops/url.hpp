#pragma once
// Remote addresses of git repositories: their parts, the comparison form that
// makes two spellings of one repository equal, the credential scope of an
// HTTP(S) remote, and safe folder names. Pure functions: no disk, no git, no
// network; an address that does not read gives an absent result.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zq::gitops::url {

// A parsed remote address.
struct RemoteParts {
  std::string host;  // lower-cased; user, password and port removed
  std::string path;  // letter case kept; no leading or trailing "/", no final ".git"

  // All segments of `path` but the last ("a/b" for "a/b/c"); empty without "/".
  std::string_view owner() const;
  // The last segment of `path`.
  std::string_view name() const;

  friend bool operator==(const RemoteParts&, const RemoteParts&) = default;
};

// "scheme://[user@]host[:port]/path" (not file://) or scp-like "[user@]host:path".
std::optional<RemoteParts> parse(std::string_view address);

// The comparison form: "host/path" lower-cased for an address that parses,
// otherwise the trimmed, lower-cased text without trailing "/" "\" and ".git".
std::string canonical(std::string_view address);

// True when both addresses name the same repository (equal comparison forms).
bool same_repo(std::string_view a, std::string_view b);

// True for an http:// or https:// address (any letter case).
bool is_http(std::string_view address);

// "scheme://host[:port]" of an HTTP(S) address, lower-cased, without user,
// password or path: the origin the one-shot credential helper answers for.
std::optional<std::string> credential_scope(std::string_view address);

// The text with the credentials of every address in it removed: the
// user-info of http(s):// addresses and the password of ssh:// addresses
// ("https://u:tok@h/x" → "https://h/x", "ssh://git:pw@h/x" → "ssh://git@h/x").
// Used wherever an address is shown or logged; git gets the address unchanged.
std::string redact(std::string_view text);

// True for ".git" in any letter case: the name git looks for to find a
// repository, so a folder of that name turns its parent into one.
bool names_git_dir(std::string_view component) noexcept;

// One folder-name component made safe: reserved and control characters
// become "_", white space and trailing dots trimmed; "", ".", ".." and
// ".git" (any letter case) give none.
std::optional<std::string> sanitize(std::string_view component);

// The folder of a repository group below `root`: each "/"- or "\"-separated
// piece of the group name sanitized; pieces that give nothing are skipped,
// so the result never leaves `root`.
std::filesystem::path group_dir(const std::filesystem::path& root, std::string_view group);

// group_dir(root, group) / sanitize(name); none when the name gives none.
std::optional<std::filesystem::path> target_path(const std::filesystem::path& root,
                                                 std::string_view group, std::string_view name);

}  // namespace zq::gitops::url
