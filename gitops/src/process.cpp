#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

extern char** environ;

namespace zq::gitops::detail {

// ---- Environment ----------------------------------------------------------

namespace {

bool names(const core::SecretBytes& entry, std::string_view name) {
  const std::string_view text = entry.view();
  return text.size() > name.size() && text.substr(0, name.size()) == name &&
         text[name.size()] == '=';
}

}  // namespace

Environment Environment::inherited() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    core::SecretBytes entry = core::SecretBytes::from_string(*e);
    entry.push_back(0);
    env.entries_.push_back(std::move(entry));
  }
  return env;
}

void Environment::remove(std::string_view name) {
  std::erase_if(entries_, [&](const core::SecretBytes& e) { return names(e, name); });
}

void Environment::set(std::string_view name, std::string_view value) {
  remove(name);
  core::SecretBytes entry;
  entry.reserve(name.size() + value.size() + 2);
  entry.append(name);
  entry.push_back('=');
  entry.append(value);
  entry.push_back(0);
  entries_.push_back(std::move(entry));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (names(e, name)) {
      std::string_view v = e.view().substr(name.size() + 1);
      return std::string(v.substr(0, v.size() - 1));  // without the terminator
    }
  }
  return std::nullopt;
}

std::vector<char*> Environment::pointers() {
  std::vector<char*> out;
  out.reserve(entries_.size() + 1);
  for (auto& e : entries_) out.push_back(reinterpret_cast<char*>(e.data()));
  out.push_back(nullptr);
  return out;
}

// ---- Fd -------------------------------------------------------------------

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- Reader ---------------------------------------------------------------

struct Reader::State {
  std::mutex mutex;
  std::condition_variable done_signal;
  std::string buffer;
  bool done = false;
  bool taken = false;  // the caller took the text; later bytes are dropped
};

Reader Reader::start(Fd fd) {
  Reader r;
  r.state_ = std::make_shared<State>();
  auto drain = [state = r.state_](Fd pipe) {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(pipe.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of file, or a read error: keep what was read
      std::lock_guard lock(state->mutex);
      if (!state->taken) state->buffer.append(chunk, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->done_signal.notify_all();
  };
  try {
    std::thread(drain, std::move(fd)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the pipe is closed unread (the child then sees a
    // broken pipe) and the text stays empty.
    std::lock_guard lock(r.state_->mutex);
    r.state_->done = true;
  }
  return r;
}

std::string Reader::finish(Clock::time_point deadline) {
  if (!state_) return {};
  std::unique_lock lock(state_->mutex);
  state_->done_signal.wait_until(lock, deadline, [&] { return state_->done; });
  state_->taken = true;
  return lossy_utf8(std::exchange(state_->buffer, {}));
}

// ---- spawn ----------------------------------------------------------------

namespace {

std::expected<std::pair<Fd, Fd>, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<Child, std::error_code> spawn(const SpawnSpec& spec, Environment& env) {
  // Close-on-exec everywhere, so a child started in parallel never inherits
  // another run's pipe ends (its reader would then wait for that child too).
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  std::optional<std::pair<Fd, Fd>> in;
  if (spec.stdin_pipe) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    in = std::move(*p);
  }

  SpawnSetup setup;
  if (in) {
    posix_spawn_file_actions_adddup2(&setup.actions, in->first.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out->second.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->second.get(), 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd->c_str());
  // A session of its own: no controlling terminal to prompt on, and a
  // process group that a time-out can kill as a whole.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.reserve(spec.args.size() + 1);
  argv_text.push_back(spec.program.string());
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> envp = env.pointers();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv_text.front().c_str(), &setup.actions, &setup.attr,
                                argv.data(), envp.data());
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

  Child child;
  child.pid = pid;
  // Our copies of the child's ends go, so end of file shows when it exits.
  out->second.reset();
  err->second.reset();
  if (in) {
    in->first.reset();
    child.stdin_fd = std::move(in->second);
  }
  child.out = Reader::start(std::move(out->first));
  child.err = Reader::start(std::move(err->first));
  return child;
}

// ---- waiting --------------------------------------------------------------

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Reaps the child if it has ended: its status, nothing while it runs.
std::expected<std::optional<int>, std::error_code> try_reap(pid_t pid) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r == 0) return std::nullopt;
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // git and everything it started in its group
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<Ended, WaitError> wait_with_timeout(pid_t pid, std::optional<Clock::duration> limit) {
  if (!limit) {
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, 0) == pid) return Ended{status};
      if (errno != EINTR) return std::unexpected(WaitError{WaitFailure::Io, last_error()});
    }
  }
  const Clock::time_point deadline = Clock::now() + *limit;
  // A pidfd turns readable when the child ends, so the wait needs no steps;
  // without one (an old kernel) the wait polls with a doubling delay.
  // (glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the system call is made directly.)
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto delay = std::chrono::milliseconds(2);
  for (;;) {
    auto reaped = try_reap(pid);
    if (!reaped) return std::unexpected(WaitError{WaitFailure::Io, reaped.error()});
    if (*reaped) return Ended{**reaped};
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      kill_and_reap(pid);
      return std::unexpected(WaitError{WaitFailure::TimedOut, {}});
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      const auto ms = std::min<std::int64_t>(left.count(), 60'000);
      ::poll(&p, 1, static_cast<int>(ms));  // EINTR or an end: check again
    } else {
      std::this_thread::sleep_for(std::min<Clock::duration>(delay, left));
      delay = std::min(delay * 2, std::chrono::milliseconds(50));
    }
  }
}

std::optional<int> exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto n = static_cast<std::int64_t>(bytes.size());
  std::int64_t i = 0;
  while (i < n) {
    // ICU's macros index with int32_t; walk the text in windows that fit.
    const std::int32_t window = static_cast<std::int32_t>(std::min<std::int64_t>(n - i, 1 << 30));
    std::int32_t j = 0;
    while (j < window) {
      const std::int32_t start = j;
      UChar32 c;
      U8_NEXT(s + i, j, window, c);
      if (c < 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(reinterpret_cast<const char*>(s + i + start), static_cast<std::size_t>(j - start));
      }
    }
    i += window;
  }
  return out;
}

}  // namespace zq::gitops::detail
