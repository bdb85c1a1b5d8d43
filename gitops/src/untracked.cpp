// Work-tree candidates for secret files, git's ignore and tracking answers,
// and the repository's local exclude file.

#include <zq/gitops/untracked.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <zq/core/unicode.hpp>

#include "process.hpp"

namespace zq::gitops::untracked {

namespace fs = std::filesystem;

namespace {

// Goes into the options of each git run separately, so a question split into several chunks gets
// it anew for each chunk.
constexpr std::chrono::seconds kLimit{60};

// Compared with a folder's whole name, case included, at any depth below the root; the walk does
// not enter a folder that matches.
constexpr std::array<std::string_view, 21> kSkipped = {
    "out",         ".git",        "dist",         "venv",        "Pods",       "build",       ".next",
    ".nuxt",       ".venv",       "target",       ".turbo",      ".cache",     "vendor",      ".gradle",
    "coverage",    ".terraform",  ".pnpm-store",  "__pycache__", "DerivedData", "node_modules",
    "bower_components"};

// A file name with one of these endings is refused before any pattern is tried, so ".env.example"
// is no candidate even under the pattern ".env*".
constexpr std::array<std::string_view, 4> kExampleEndings = {".example", ".sample", ".template", ".dist"};

RunOptions options() { return RunOptions{kLimit, nullptr, false}; }

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Lossy UTF-8: every invalid byte becomes U+FFFD.
std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // The second byte rules out what the lead byte alone lets through: after E0 a value below A0
      // is an overlong form, after ED one from A0 up is a surrogate half.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    } else if (ok && len == 4) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // Likewise F0 followed by less than 90 is overlong, and F4 followed by 90 or more lies
      // beyond U+10FFFF.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so the bytes after a bad lead are judged afresh: E2 82 followed
      // by "a" yields two U+FFFD and then the "a".
      ++i;
    }
  }
  return out;
}

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// A folder still to be read, kept on the walk's stack with its descriptor open. rel is its path
// from the root, empty for the root itself.
struct Folder {
  int fd;  // owned until handed to fdopendir
  unsigned depth;
  std::string rel;
};

// The entry may be of any type, because linked work trees and submodules have a ".git" file where
// a plain clone has a folder. A link counts too, wherever it points.
bool has_git_entry(int dirfd) {
  struct stat st{};
  return ::fstatat(dirfd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts the paths to git in groups of at most kChunk, which keeps each command line bounded, and
// joins the answers in order. With ignore set it asks check-ignore, otherwise ls-files. The first
// real failure ends the whole query and drops what was found. An empty list returns before git is
// looked up.
GitResult<std::vector<std::string>> ask_in_chunks(const fs::path& root, std::span<const std::string> paths,
                                                  bool ignore) {
  std::vector<std::string> found;
  if (paths.empty()) return found;
  auto g = git();
  if (!g) return std::unexpected(g.error());
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, paths.size() - at);
    std::vector<std::string> args;
    // Without core.quotePath=false git would print non-ASCII bytes as octal escapes, and the
    // answers would not equal the paths that were asked about.
    if (ignore) args = {"-c", "core.quotePath=false", "check-ignore", "--"};
    else args = {"ls-files", "-z", "--"};
    args.insert(args.end(), paths.begin() + static_cast<std::ptrdiff_t>(at),
                paths.begin() + static_cast<std::ptrdiff_t>(at + n));
    auto out = g->run(root, args, options());
    if (!out) {
      const GitError& e = out.error();
      // check-ignore exits with 1 when no path of this chunk is ignored; later chunks may still
      // hold some, so the loop goes on.
      if (ignore && e.kind == GitError::Kind::Failed && e.code == 1) continue;  // none ignored
      return std::unexpected(e);
    }
    auto pieces = ignore ? parse_lines(out->stdout_text) : split_z(out->stdout_text);
    for (auto& p : pieces) found.push_back(std::move(p));
  }
  return found;
}

GitResult<void> io_error(int err) { return std::unexpected(GitError::Io(std::error_code(err, std::generic_category()))); }

}  // namespace

bool skipped_folder(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

// Matches the whole text: "?" stands for one character and "*" for any run of them, neither
// crossing a "/". Keeping one row of reachable positions per pattern character avoids
// backtracking, so the time grows with pattern length times text length, however many stars there
// are.
bool glob(std::string_view pattern, std::string_view text) {
  // ok[j]: pattern[0..i) matches text[0..j). Row by row over the pattern.
  std::vector<char> ok(text.size() + 1, 0), next(text.size() + 1, 0);
  ok[0] = 1;
  for (const char p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    if (p == '*') {
      for (std::size_t j = 0; j <= text.size(); ++j) {
        // A star may match nothing, which carries ok[j] down unchanged.
        if (ok[j]) next[j] = 1;
        else if (j > 0 && next[j - 1] && text[j - 1] != '/') next[j] = 1;
      }
    } else {
      for (std::size_t j = 1; j <= text.size(); ++j) {
        if (!ok[j - 1]) continue;
        const char t = text[j - 1];
        if (p == '?' ? t != '/' : t == p) next[j] = 1;
      }
    }
    ok.swap(next);
  }
  return ok[text.size()] != 0;
}

// A pattern without a slash is tried on the file name alone, one with k slashes on the last k+1
// components, so it fits at any depth. Leading slashes are dropped and do not tie a pattern to the
// root. Blank patterns match nothing.
bool matches(std::span<const std::string> patterns, std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (std::string_view end : kExampleEndings)
    if (name.ends_with(end)) return false;
  for (const std::string& raw : patterns) {
    std::string_view p = trim(raw);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    if (p.empty()) continue;
    const auto k = static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
    if (k == 0) {
      if (glob(p, name)) return true;
      continue;
    }
    // The last k+1 components of the path, or no match with fewer.
    std::size_t start = rel.size();
    std::size_t slashes = 0;
    bool enough = false;
    while (slashes < k) {
      const std::size_t s = start == 0 ? std::string_view::npos : rel.rfind('/', start - 1);
      if (s == std::string_view::npos) break;
      start = s;
      ++slashes;
    }
    if (slashes == k) {
      // One more slash back marks where the first wanted component begins: in that example the
      // slash at 3 gives start 4 and the text "config/a.key". With no further slash the whole path
      // is taken.
      const std::size_t s = start == 0 ? std::string_view::npos : rel.rfind('/', start - 1);
      start = s == std::string_view::npos ? 0 : s + 1;
      enough = true;
    }
    if (enough && glob(p, rel.substr(start))) return true;
  }
  return false;
}

std::vector<std::string> parse_lines(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    // A carriage return is dropped only as part of a line ending; at the end of unterminated
    // output it stays in the line.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return lines;
}

// NUL cannot occur in a path, so these pieces need no unquoting or trimming; empty ones are
// dropped.
std::vector<std::string> split_z(std::string_view out) {
  std::vector<std::string> pieces;
  while (!out.empty()) {
    const std::size_t z = out.find('\0');
    std::string_view piece = out.substr(0, z);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (z == std::string_view::npos) break;
    out.remove_prefix(z + 1);
  }
  return pieces;
}

GitResult<std::vector<std::string>> ignored_among(const fs::path& root, std::span<const std::string> paths) {
  return ask_in_chunks(root, paths, true);
}

GitResult<std::vector<std::string>> tracked_among(const fs::path& root, std::span<const std::string> paths) {
  return ask_in_chunks(root, paths, false);
}

GitResult<bool> is_ignored(const fs::path& root, const std::string& rel) {
  auto r = ignored_among(root, std::span<const std::string>(&rel, 1));
  if (!r) return std::unexpected(r.error());
  return !r->empty();
}

GitResult<bool> is_tracked(const fs::path& root, const std::string& rel) {
  auto r = tracked_among(root, std::span<const std::string>(&rel, 1));
  if (!r) return std::unexpected(r.error());
  return !r->empty();
}

// Walks the tree depth first through open descriptors, gathers the regular files whose paths
// match, then asks git about all of them at once. Tracked files are left out and the others marked
// as ignored or not. Folders that cannot be opened are passed over, and an unreadable root gives
// an empty list; only the git queries yield an error.
GitResult<std::vector<Candidate>> find_candidates(const fs::path& root, std::span<const std::string> patterns) {
  std::vector<Candidate> gathered;
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<Folder> stack;
  if (top >= 0) stack.push_back(Folder{top, 0, {}});
  std::size_t entries = 0;
  bool full = false;
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    // Once the entry limit is hit, the remaining folders are popped only to close their
    // descriptors.
    if (full) {
      ::close(folder.fd);
      continue;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folder.fd));
    // On success the DIR owns the descriptor and closes it; on failure it is still ours.
    if (!dir) {
      ::close(folder.fd);
      continue;
    }
    const int dfd = ::dirfd(dir.get());
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view raw(e->d_name);
      if (raw == "." || raw == "..") continue;
      // Counts every entry of all folders read, matching or not. Candidates gathered before the
      // limit are still returned.
      if (++entries > kMaxEntries) {
        full = true;
        break;
      }
      // The readable form serves for matching, git and the result; system calls below keep using
      // the raw d_name, which names the real file.
      const std::string name = lossy(raw);
      const std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
      unsigned char type = e->d_type;
      struct stat st{};
      bool have_stat = false;
      // Some file systems do not report a type. DT_LNK here stands for whatever is neither file
      // nor folder, and such entries are ignored below.
      if (type == DT_UNKNOWN) {
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      }
      if (type == DT_REG) {
        if (!matches(patterns, rel)) continue;
        // The file may have vanished since it was listed; it is kept with size 0.
        if (!have_stat && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_size = 0;
        gathered.push_back(Candidate{rel, static_cast<std::uint64_t>(st.st_size), false});
      } else if (type == DT_DIR) {
        const unsigned depth = folder.depth + 1;
        // The root has depth 0, so folders at depth kMaxDepth are not opened.
        if (depth >= kMaxDepth || skipped_folder(raw)) continue;
        // O_NOFOLLOW refuses a folder swapped for a link after it was listed, which could lead the
        // walk out of the tree.
        const int sub = ::openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        // A nested repository has its own tracking and ignore rules, so it is left out. The root
        // is not tested this way.
        if (has_git_entry(sub)) {
          ::close(sub);
          continue;
        }
        stack.push_back(Folder{sub, depth, rel});
      }
    }
  }
  std::sort(gathered.begin(), gathered.end(), [](const Candidate& a, const Candidate& b) {
    // Two names can become the same path once invalid bytes are replaced; the size then settles
    // their order.
    return a.path != b.path ? a.path < b.path : a.size < b.size;
  });
  if (gathered.empty()) return gathered;
  std::vector<std::string> paths;
  paths.reserve(gathered.size());
  for (const auto& c : gathered) paths.push_back(c.path);
  auto tracked = tracked_among(root, paths);
  if (!tracked) return std::unexpected(tracked.error());
  auto ignored = ignored_among(root, paths);
  if (!ignored) return std::unexpected(ignored.error());
  // The binary searches below need both answers in the byte order of std::string.
  std::sort(tracked->begin(), tracked->end());
  std::sort(ignored->begin(), ignored->end());
  std::vector<Candidate> out;
  for (auto& c : gathered) {
    if (std::binary_search(tracked->begin(), tracked->end(), c.path)) continue;
    c.ignored = std::binary_search(ignored->begin(), ignored->end(), c.path);
    out.push_back(std::move(c));
  }
  return out;
}

// Builds an exclude pattern for exactly this path. The leading slash ties it to the root, and the
// backslashes make special characters literal: "a*b.env" becomes "/a\*b.env".
std::string exclude_line(std::string_view rel) {
  std::string line = "/";
  for (const char c : rel) {
    if (c == '!' || c == '#' || c == '*' || c == '?' || c == '[' || c == '\\') line.push_back('\\');
    line.push_back(c);
  }
  return line;
}

// Adds rel to the repository's local exclude file by writing a full copy beside it and renaming
// that into place, so a reader sees either the old or the new content. Everything from "info" down
// is reached through descriptors, so the checks hold for the folder that is then written to.
GitResult<void> exclude_locally(const fs::path& root, const std::string& rel) {
  // A line break in the name would split the entry into two patterns.
  if (rel.find_first_of("\r\n") != std::string::npos) return io_error(EINVAL);
  auto ignored = is_ignored(root, rel);
  if (!ignored) return std::unexpected(ignored.error());
  // Also keeps a repeated call from adding the same line again.
  if (*ignored) return {};
  auto g = git();
  if (!g) return std::unexpected(g.error());
  auto out = g->run(root, {"rev-parse", "--git-path", "info/exclude"}, options());
  if (!out) return std::unexpected(out.error());
  const fs::path told(std::string(trim(out->stdout_text)));
  // git answers relative to the folder it ran in, which is root.
  const fs::path file = told.is_absolute() ? told : root / told;
  // Only ".../info/exclude" inside the git folder that git names; neither
  // "info" nor "exclude" may be a link, or the bytes of whatever it points
  // at (a key, say) would be copied into the repository or written elsewhere.
  if (file.filename() != "exclude" || file.parent_path().filename() != "info") return io_error(EINVAL);
  const detail::Fd git_dir(::open(file.parent_path().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (git_dir.get() < 0) return io_error(errno);
  // "info" may be absent. If the name already exists, the openat below decides whether it is a
  // real folder.
  if (::mkdirat(git_dir.get(), "info", 0755) != 0 && errno != EEXIST) return io_error(errno);
  const detail::Fd info(::openat(git_dir.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (info.get() < 0) return io_error(errno);

  // The existing bytes, kept exactly (they need not be UTF-8).
  std::string text;
  mode_t mode = 0644;
  {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses.
    const int fd = ::openat(info.get(), "exclude", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // No exclude file yet: the new one starts empty with mode 0644.
      if (errno != ENOENT) return io_error(errno);
    } else {
      struct stat st{};
      const bool read_stat = ::fstat(fd, &st) == 0;
      if (!read_stat || !S_ISREG(st.st_mode)) {
        const int err = read_stat ? EINVAL : errno;  // not a regular file
        ::close(fd);
        return io_error(err);
      }
      mode = st.st_mode & 07777;
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          const int err = errno;
          if (err == EINTR) continue;
          ::close(fd);
          return io_error(err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }
  // Without this the new pattern would be glued to an unterminated last line and spoil both.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += exclude_line(rel);
  text.push_back('\n');

  const std::string tmp = ".exclude.zq-" + std::to_string(::getpid()) + ".tmp";
  // O_EXCL makes an existing file of that name an error instead of overwriting it. The mode stays
  // 0600 until fchmod gives the copy the old file's permissions.
  const int fd = ::openat(info.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_error(errno);
  // Takes the error number as an argument because close and unlinkat may change errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlinkat(info.get(), tmp.c_str(), 0);
    return io_error(err);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes are flushed before the rename, so a crash should not leave "exclude" naming a
  // half-written file.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
  // The descriptor must not be closed a second time, even on failure, so this path does not go
  // through fail.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(info.get(), tmp.c_str(), 0);
    return io_error(err);
  }
  if (::renameat(info.get(), tmp.c_str(), info.get(), "exclude") != 0) {
    const int err = errno;
    ::unlinkat(info.get(), tmp.c_str(), 0);
    return io_error(err);
  }
  return {};
}

}  // namespace zq::gitops::untracked
