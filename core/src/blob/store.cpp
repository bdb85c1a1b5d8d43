// Blob folder layout, blob files, byte sources and the running SHA-256.

#include <zq/core/blob.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <zq/core/hex.hpp>
#include <zq/core/uuid.hpp>

#include "io.hpp"

namespace zq::files {

namespace fs = std::filesystem;

std::string aad_id(Part part, std::string_view item_id) {
  std::string id(item_id);
  switch (part) {
    case Part::Original:
      break;
    case Part::Thumb:
      id += ":thumb";
      break;
    case Part::Preview:
      id += ":preview";
      break;
  }
  return id;
}

// ---- Layout ----------------------------------------------------------------

bool is_blob_id(std::string_view id) noexcept {
  // Exactly 8-4-4-4-12 hexadecimal digits: no separators, dots or NULs can
  // get through, so the id is always one harmless path component.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string shard_of(std::string_view id) {
  // The third byte must begin a UTF-8 character (not a continuation byte 10xxxxxx).
  if (id.size() < 2) return "00";
  if (id.size() > 2 && (static_cast<unsigned char>(id[2]) & 0xC0) == 0x80) return "00";
  return std::string(id.substr(0, 2));
}

std::optional<fs::path> blob_path(const fs::path& dir, std::string_view id) {
  if (!is_blob_id(id)) return std::nullopt;
  return dir / shard_of(id) / std::string(id);
}

std::string new_blob_id() { return core::uuid_v4(); }

// ---- Raw file helpers ------------------------------------------------------------

namespace detail {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> read_file_into(const fs::path& path,
                                                    std::vector<std::uint8_t>& out,
                                                    std::size_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_size) return std::unexpected(too_large);
  // The size is a hint (one byte more to see the end in one pass); the loop
  // reads to the end whatever it turns out to be, but never past max_size + 1
  // bytes, which is enough to tell a file that grew.
  const std::size_t limit = max_size + 1;
  const std::size_t hint =
      S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024;
  if (out.size() < std::min(hint, limit)) out.resize(std::min(hint, limit));
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used >= limit) return std::unexpected(too_large);
      out.resize(std::min(out.size() * 2, limit));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_size) return std::unexpected(too_large);
  out.resize(used);
  return {};
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> Fd::close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

}  // namespace detail

// ---- Blob files ----------------------------------------------------------------

namespace {

// Blobs are sealed, but their number, sizes and times are the owner's
// business only.
constexpr mode_t kBlobDirMode = 0700;
constexpr mode_t kBlobFileMode = 0600;

std::expected<void, std::error_code> make_dir(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  return std::unexpected(detail::last_error());
}

// The blob folder and the shard folder, private; the folder around them
// (the vault's own) with the default mode when it is missing.
std::expected<void, std::error_code> make_private_dirs(const fs::path& dir, const fs::path& shard) {
  if (const auto parent = dir.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  if (auto r = make_dir(dir, kBlobDirMode); !r) return r;
  return make_dir(shard, kBlobDirMode);
}

}  // namespace

std::expected<void, std::error_code> write_blob(const fs::path& dir, std::string_view id,
                                                std::span<const std::uint8_t> sealed) {
  const auto path = blob_path(dir, id);
  if (!path) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (auto made = make_private_dirs(dir, path->parent_path()); !made) return made;

  // A temporary name of this write's own ("<id>.<pid>-<n>.part"): two writers
  // of the same blob (the file hub and a command) never truncate each other's
  // file, and each renames only a complete one into place.
  static std::atomic<std::uint64_t> counter{0};
  fs::path part = *path;
  part += "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kBlobFileMode);
  if (fd < 0) return std::unexpected(detail::last_error());
  auto written = [&]() -> std::expected<void, std::error_code> {
    detail::Fd file(fd);
    if (auto w = detail::write_all(fd, sealed); !w) return w;
    if (::fsync(fd) != 0) return std::unexpected(detail::last_error());
    if (auto c = file.close(); !c) return c;
    if (::rename(part.c_str(), path->c_str()) != 0) return std::unexpected(detail::last_error());
    return {};
  }();
  if (!written) {
    std::error_code ec;
    fs::remove(part, ec);
  }
  return written;
}

namespace detail {

std::expected<void, std::error_code> write_part(const fs::path& dir, std::string_view id,
                                                std::span<const std::uint8_t> sealed) {
  const auto path = blob_path(dir, id);
  if (!path) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (auto made = make_private_dirs(dir, path->parent_path()); !made) return made;
  fs::path part = *path;
  part += ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kBlobFileMode);
  if (fd < 0) return std::unexpected(last_error());
  Fd file(fd);
  if (::fchmod(fd, kBlobFileMode) != 0) return std::unexpected(last_error());
  if (auto w = write_all(fd, sealed); !w) return w;
  // Start the write-back now, so that the flush in commit_parts finds
  // most of the data already on its way.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return file.close();
}

std::expected<void, std::error_code> commit_parts(const fs::path& dir, const std::vector<std::string>& ids) {
  std::vector<fs::path> folders;
  std::vector<fs::path> parts;
  for (const auto& id : ids) {
    const auto path = blob_path(dir, id);
    if (!path) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    fs::path part = *path;
    part += ".part";
    parts.push_back(std::move(part));
    if (std::find(folders.begin(), folders.end(), path->parent_path()) == folders.end())
      folders.push_back(path->parent_path());
  }
  // The flushes run side by side, so the file system can serve them with
  // one journal commit instead of one per blob.
  constexpr std::size_t kFlushers = 8;
  auto flush_every = [&parts](std::size_t first) -> std::expected<void, std::error_code> {
    for (std::size_t i = first; i < parts.size(); i += kFlushers) {
      const int fd = ::open(parts[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(last_error());
      Fd file(fd);
      if (::fdatasync(fd) != 0) return std::unexpected(last_error());
      if (auto c = file.close(); !c) return c;
    }
    return {};
  };
  std::vector<std::future<std::expected<void, std::error_code>>> flushing;
  for (std::size_t t = 1; t < std::min(kFlushers, parts.size()); ++t)
    flushing.push_back(start_task([&flush_every, t] { return flush_every(t); }));
  auto flushed = flush_every(0);
  for (auto& f : flushing) {
    auto r = f.get();
    if (flushed && !r) flushed = r;
  }
  if (!flushed) return flushed;
  for (const auto& id : ids) {
    const auto path = *blob_path(dir, id);
    fs::path part = path;
    part += ".part";
    if (::rename(part.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  }
  // The renames, and shard folders that may be new, reach the disk too.
  folders.push_back(dir);
  for (const auto& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    Fd file(fd);
    if (::fsync(fd) != 0) return std::unexpected(last_error());
  }
  return {};
}

void remove_part(const fs::path& dir, std::string_view id) noexcept {
  try {
    const auto path = blob_path(dir, id);
    if (!path) return;
    fs::path part = *path;
    part += ".part";
    std::error_code ec;
    fs::remove(part, ec);
  } catch (...) {
  }
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, FileError> read_blob(const fs::path& dir, std::string_view id) {
  const auto path = blob_path(dir, id);
  if (!path) return std::unexpected(FileError::Integrity());
  std::vector<std::uint8_t> bytes;
  if (auto r = detail::read_file_into(*path, bytes, kMaxBlobFile); !r) {
    const auto& ec = r.error();
    if (ec == std::errc::file_too_large) return std::unexpected(FileError::Integrity());
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return std::unexpected(FileError::NotLocal());
    }
    return std::unexpected(FileError::Io(ec));
  }
  return bytes;
}

void remove_blob(const fs::path& dir, std::string_view id) noexcept {
  try {
    const auto path = blob_path(dir, id);
    if (!path) return;
    std::error_code ec;
    fs::remove(*path, ec);
  } catch (...) {
    // Path building can only fail on allocation; removal is best effort.
  }
}

bool delete_blob(const fs::path& dir, std::string_view id) noexcept {
  try {
    const auto path = blob_path(dir, id);
    if (!path) return false;
    std::error_code ec;
    fs::remove(*path, ec);  // false without error when nothing was there
    return !ec;
  } catch (...) {
    return false;
  }
}

// ---- Sources --------------------------------------------------------------------

std::expected<FileSource, std::error_code> FileSource::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(detail::last_error());
  // Whole-file sequential reads: let the kernel read ahead generously.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileSource(fd);
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::error_code> FileSource::read(std::span<std::uint8_t> buf) {
  const ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n < 0) return std::unexpected(detail::last_error());
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, std::error_code> MemorySource::read(std::span<std::uint8_t> buf) {
  const std::size_t n = std::min(buf.size(), rest_.size());
  if (n != 0) std::memcpy(buf.data(), rest_.data(), n);
  rest_ = rest_.subspan(n);
  return n;
}

std::expected<std::size_t, std::error_code> read_full(ByteSource& src, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = src.read(buf.subspan(got));
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

// ---- SHA-256 ----------------------------------------------------------------------

// OpenSSL's SHA-256 uses the CPU's SHA instructions where present, several
// times faster than a portable implementation; hashing runs over every byte
// of every file, so it sets the pace of import and export.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  std::uint8_t digest[32] = {};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, digest, &len);
  return core::to_hex(std::span<const std::uint8_t>(digest, 32));
}

}  // namespace zq::files
