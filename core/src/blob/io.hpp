#pragma once
// Small POSIX helpers shared by the blob code.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zq::files::detail {

// Runs `fn` on a new thread; when no thread can be started, runs it when its
// result is first waited for. Either way the future yields what `fn` returns.
template <class F>
auto start_task(F fn) -> std::future<decltype(fn())> {
  try {
    return std::async(std::launch::async, fn);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, fn);
  }
}

// errno as an error code.
std::error_code last_error();

// Writes every byte, retrying interrupted and short writes.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);

// Owns a file descriptor; closes it on destruction unless close() ran.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const noexcept { return fd_; }
  // Closes now and reports the error (a delayed write error shows up here).
  std::expected<void, std::error_code> close();

 private:
  int fd_;
};

}  // namespace zq::files::detail

#include <zq/core/blob.hpp>

namespace zq::files::detail {

// Batched blob writes for a whole original: write_part writes
// "<id>.part" (folders and modes as write_blob) and starts its write-back
// without waiting for it; commit_parts then waits until every part's data
// is on the device, renames each part to its blob name and flushes the
// folders that gained entries. A blob is thus durable before commit_parts
// returns, at the cost of one flush per blob waited for together instead of
// one after another. remove_part deletes a part file (errors ignored).
std::expected<void, std::error_code> write_part(const std::filesystem::path& dir, std::string_view id,
                                                std::span<const std::uint8_t> sealed);
std::expected<void, std::error_code> commit_parts(const std::filesystem::path& dir,
                                                  const std::vector<std::string>& ids);
void remove_part(const std::filesystem::path& dir, std::string_view id) noexcept;

// Reads a file of at most `max_size` bytes into `out`, reusing its memory
// (ciphertext only: not wiped). A larger file is std::errc::file_too_large,
// found from its size before anything is read or allocated (and, should it
// grow meanwhile, from what the reading finds).
std::expected<void, std::error_code> read_file_into(const std::filesystem::path& path,
                                                    std::vector<std::uint8_t>& out,
                                                    std::size_t max_size);

// Opens the chunks of one part one after another with the same two buffers,
// so a whole file costs two allocations rather than two per chunk. The
// plaintext of the last chunk opened stays valid until the next call and is
// wiped when the opener goes away.
class ChunkOpener {
 public:
  // The plaintext of chunk `index` with the padding cut (see open_one).
  std::expected<std::span<const std::uint8_t>, FileError> open(const std::filesystem::path& dir,
                                                               const FileHandle& handle,
                                                               std::size_t index);
  // The same for chunk `index` already in memory as `sealed`.
  std::expected<std::span<const std::uint8_t>, FileError> unseal(const FileHandle& handle, std::size_t index,
                                                                 std::span<const std::uint8_t> sealed);
  // Chunk `index` opened into `dest` (at least its share of the part): a
  // chunk other than the last straight into `dest`, the last one (its
  // padding cut) by way of the opener's own buffer. Returns the part of
  // `dest` written; same errors as open, with `dest` wiped on a failed open.
  std::expected<std::span<const std::uint8_t>, FileError> open_to(const std::filesystem::path& dir,
                                                                  const FileHandle& handle, std::size_t index,
                                                                  std::span<std::uint8_t> dest);
  // Wipes the plaintext of the last chunk, keeping the buffer and its size
  // (so the next chunk of the same size neither allocates nor zeroes).
  void wipe() noexcept { core::secure_wipe(plain_.data(), plain_.size()); }
  // Hands the buffer of the last chunk to the caller.
  core::SecretBytes take() { return std::move(plain_); }

 private:
  // Reads the sealed file of chunk `index` into sealed_.
  std::expected<void, FileError> read_sealed(const std::filesystem::path& dir, const FileHandle& handle,
                                             std::size_t index);
  std::vector<std::uint8_t> sealed_;
  core::SecretBytes plain_;
};

}  // namespace zq::files::detail
