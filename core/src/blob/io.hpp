#pragma once
// Small POSIX helpers shared by the blob code.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace zq::files::detail {

// errno as an error code.
std::error_code last_error();

// Writes every byte, retrying interrupted and short writes.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);

// The whole content of a file (ciphertext only: not wiped).
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path);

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
