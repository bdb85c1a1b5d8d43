#pragma once
// What the secret-file subsystem needs of a work tree: files that look like
// secrets and that git does not track, git's answer on whether paths are
// ignored or tracked, and a line in the repository's local exclude file.
//
// Paths are relative to the work tree with "/" between components, the form
// git takes after "--". Every call blocks and holds no lock.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zq/gitops/cmd.hpp>

namespace zq::gitops::untracked {

struct Candidate {
  std::string path;
  std::uint64_t size = 0;  // 0 when the metadata could not be read
  bool ignored = false;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Bounds of the walk.
inline constexpr std::size_t kMaxEntries = 50000;
inline constexpr unsigned kMaxDepth = 8;
inline constexpr std::size_t kChunk = 100;

// Files of the work tree that match `patterns` and that git does not track,
// sorted by path. Folders named in skipped_folder, folders holding ".git"
// and links are never entered; unreadable entries are skipped silently.
GitResult<std::vector<Candidate>> find_candidates(const std::filesystem::path& root,
                                                  std::span<const std::string> patterns);

GitResult<bool> is_ignored(const std::filesystem::path& root, const std::string& rel);
GitResult<bool> is_tracked(const std::filesystem::path& root, const std::string& rel);
// The paths git ignores / tracks, asked in chunks of kChunk.
GitResult<std::vector<std::string>> ignored_among(const std::filesystem::path& root,
                                                  std::span<const std::string> paths);
GitResult<std::vector<std::string>> tracked_among(const std::filesystem::path& root,
                                                  std::span<const std::string> paths);

// Makes git ignore `rel` on this machine only: an anchored, escaped line in
// the repository's exclude file, unless git ignores the path already. The
// file is replaced through a temporary beside it (its mode kept) and its
// existing bytes stay as they are. A path with a line break is refused (it
// would add rules of its own).
GitResult<void> exclude_locally(const std::filesystem::path& root, const std::string& rel);

// The exclude line for `rel`: "/" + rel with ! # * ? [ \ escaped, no "\n".
std::string exclude_line(std::string_view rel);

// Whether a work-tree path looks like a secret file by `patterns`.
bool matches(std::span<const std::string> patterns, std::string_view rel);
// Byte-wise glob: "*" any run without "/", "?" one byte that is not "/".
bool glob(std::string_view pattern, std::string_view text);
// Folder names the walk never enters.
bool skipped_folder(std::string_view name);

// Parsers of git's answers: check-ignore's lines (a carriage return before
// the line feed dropped, empty lines skipped) and ls-files -z's NUL pieces.
std::vector<std::string> parse_lines(std::string_view out);
std::vector<std::string> split_z(std::string_view out);

}  // namespace zq::gitops::untracked
