// Keeps the vault's files to their owner. The database holds no secret in
// the clear, but the e-mail, the server address, the item types and times
// are nobody else's business on a shared machine: the vault's folder is
// 0700 and its files 0600, and files made by an older version are narrowed
// when the vault is opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.hpp"

namespace zq::vault {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

// Narrows a file the process owns to `mode`; never follows a link.
void narrow_file(const std::filesystem::path& path, mode_t mode) noexcept {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 07777) != mode && st.st_uid == ::geteuid()) (void)::chmod(path.c_str(), mode);
}

}  // namespace

void make_private_before_open(const std::filesystem::path& db_path) noexcept {
  try {
    // The folder that holds vault.db is the vault's own. A folder shared by
    // design (sticky, like /tmp), one of another user, or the file system's
    // root is never narrowed.
    if (const auto folder = db_path.parent_path(); !folder.empty()) {
      struct stat st{};
      if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_ISVTX) &&
          st.st_uid == ::geteuid() && folder != folder.root_path() && (st.st_mode & 07777) != kPrivateDir) {
        (void)::chmod(folder.c_str(), kPrivateDir);
      }
    }
    // SQLite creates a missing database with 0644, and gives its -wal and
    // -shm files the database's mode: a new file is made private first.
    const int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (fd >= 0) {
      ::close(fd);
    } else {
      narrow_file(db_path, kPrivateFile);
    }
  } catch (...) {
    // Path handling can only fail on allocation; the modes are best effort.
  }
}

void make_private_after_open(const std::filesystem::path& db_path) noexcept {
  try {
    // Companions an older version left behind keep their mode when SQLite
    // reuses them.
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::path companion = db_path;
      companion += suffix;
      narrow_file(companion, kPrivateFile);
    }
  } catch (...) {
  }
}

}  // namespace zq::vault
