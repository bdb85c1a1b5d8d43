#pragma once
// Child processes for the runner and the OpenSSH tools: an environment built
// in wiped buffers, posix_spawn with a new session, pipe readers on threads of
// their own and a wait with a time limit that kills the child's group.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <zq/core/secret_bytes.hpp>

namespace zq::gitops::detail {

using Clock = std::chrono::steady_clock;

// A child's environment: the application's, with variables set or removed.
// Every "NAME=value" entry lives in a wiped buffer, because some carry secrets.
class Environment {
 public:
  // Starts from the application's own environment.
  static Environment inherited();

  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // The null-terminated pointer array for posix_spawn; valid until the next change.
  std::vector<char*> pointers();
  std::optional<std::string> get(std::string_view name) const;

 private:
  std::vector<core::SecretBytes> entries_;  // each "NAME=value\0"
};

// A descriptor closed when released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// One pipe drained by a thread: chunks of at most 8192 bytes appended to a
// buffer shared with the waiting caller under a mutex.
class Reader {
 public:
  // Takes ownership of `fd` and starts the thread.
  static Reader start(Fd fd);
  // Waits for the end of the pipe until `deadline`, then takes what was read;
  // later bytes are discarded.
  std::string finish(Clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Child {
  pid_t pid = -1;
  Fd stdin_fd;  // only when asked for a pipe
  Reader out;
  Reader err;
};

struct SpawnSpec {
  std::filesystem::path program;  // a bare name is looked up through PATH
  std::vector<std::string> args;  // after the program name
  std::optional<std::filesystem::path> cwd;
  bool stdin_pipe = false;  // otherwise the null device
};

// Starts the child in a new session (its process group id is its pid).
std::expected<Child, std::error_code> spawn(const SpawnSpec& spec, Environment& env);

// The outcome of waiting for a child.
struct Ended {
  int status = 0;  // as from waitpid
};
enum class WaitFailure { TimedOut, Io };
struct WaitError {
  WaitFailure what;
  std::error_code io;
};

// Waits for the child to end. At `limit`, SIGKILL goes to its process group
// and to the child, which is then reaped. No limit: waits as long as it takes.
std::expected<Ended, WaitError> wait_with_timeout(pid_t pid,
                                                  std::optional<Clock::duration> limit);

// Exit code of a wait status; absent when a signal ended the process.
std::optional<int> exit_code(int status);

// Bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zq::gitops::detail
