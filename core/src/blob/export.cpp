// Writing the plaintext of a part to a file the user chose.

#include <zq/core/blob.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <zq/core/hex.hpp>
#include <zq/core/text_case.hpp>

#include "io.hpp"

namespace zq::files {

namespace fs = std::filesystem;

namespace {

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// ".<name>.<16 random hex>.zq-export" in the destination's folder. The random
// part keeps the name unguessable, so nothing can be planted there in
// advance; the name is shortened when the whole would exceed a file name's
// 255 bytes.
fs::path temp_path_for(const fs::path& dest) {
  const std::string file = dest.filename().string();
  std::string name = !file.empty() && core::is_valid_utf8(file) ? file : "file";
  std::uint8_t rnd[8];
  randombytes_buf(rnd, sizeof rnd);
  const std::string tail = "." + core::to_hex(rnd) + ".zq-export";
  const std::size_t room = 255 - 1 - tail.size();
  std::string temp = "." + std::string(cut_utf8(name, room)) + tail;
  fs::path folder = dest.parent_path();
  if (folder.empty()) folder = ".";
  return folder / temp;
}

// The process's file-creation mask, read from /proc so that no thread ever
// sees a changed mask (umask() can only be read by setting it). Where /proc
// cannot tell, the usual 022 is assumed.
mode_t current_umask() {
  constexpr mode_t kUsual = 022;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kUsual;
  detail::Fd guard(fd);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  const auto at = text.find("\nUmask:");
  if (at == std::string::npos) return kUsual;
  const char* p = text.c_str() + at + 7;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(p, &end, 8);
  if (end == p || mask > 0777) return kUsual;
  return static_cast<mode_t>(mask);
}

}  // namespace

std::expected<void, FileError> export_file(const fs::path& dir, const FileHandle& handle,
                                           const fs::path& dest) {
  // The temporary file holds decrypted content: create it new (never reuse
  // or follow anything already at that name), readable by the user only.
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    temp = temp_path_for(dest);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(FileError::Io(detail::last_error()));
  detail::Fd file(fd);

  auto fail = [&](FileError e) -> std::expected<void, FileError> {
    (void)file.close();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };

  // Two chunks in flight: while one is hashed and written (on other
  // threads), the next is read and decrypted into the other buffer.
  Sha256 sha;
  std::uint64_t total = 0;
  std::array<detail::ChunkOpener, 2> openers;
  std::future<void> hashed;
  std::future<std::expected<void, std::error_code>> written;
  auto settle = [&]() -> std::expected<void, std::error_code> {
    if (hashed.valid()) hashed.get();
    if (written.valid()) return written.get();
    return {};
  };
  for (std::size_t i = 0; i < handle.blob_ids.size(); ++i) {
    auto chunk = openers[i % 2].open(dir, handle, i);
    if (!chunk) {
      (void)settle();
      return fail(chunk.error());
    }
    if (auto w = settle(); !w) return fail(FileError::Io(w.error()));
    const std::span<const std::uint8_t> plain = *chunk;
    hashed = detail::start_task([&sha, plain] { sha.update(plain); });
    // Chunks go straight to the file (4 MiB writes, no staging copy to wipe).
    written = detail::start_task([fd, plain] { return detail::write_all(fd, plain); });
    total += plain.size();
  }
  if (auto w = settle(); !w) return fail(FileError::Io(w.error()));
  if (auto v = verify(handle, total, sha); !v) return fail(v.error());
  // Verified and complete: from now on it is the user's file like any other
  // they save, so it gets the mode a new file gets (0666 less the umask)
  // rather than the temporary's owner-only one. A file it replaces keeps its
  // read and write bits (a private 0600 stays private), never execute or
  // set-id bits: the content is new.
  struct stat existing {};
  const bool replaces = ::fstatat(AT_FDCWD, dest.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  const mode_t mode = replaces ? (existing.st_mode & 0666) : (0666 & ~current_umask());
  if (::fchmod(fd, mode) != 0) return fail(FileError::Io(detail::last_error()));
  if (::fsync(fd) != 0) return fail(FileError::Io(detail::last_error()));
  if (auto c = file.close(); !c) return fail(FileError::Io(c.error()));
  if (::rename(temp.c_str(), dest.c_str()) != 0) return fail(FileError::Io(detail::last_error()));
  return {};
}

}  // namespace zq::files
