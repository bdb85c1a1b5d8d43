#pragma once
// Test support: programs run as child processes — a tool run to its end
// with its output dropped, and a loopback stand-in server that prints
// "PORT <n>" as its first line once it listens, ended with SIGTERM when the
// object goes.
//
// Every child a test starts is tied to it (die_with_parent): a test process
// that ends without its destructors (a crash, _exit, a kill by the test
// runner at its timeout) takes its children along instead of leaving them
// running under init.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zq::test {

// Call in a child right after fork(), with the parent's pid as read before
// the fork: the kernel sends the child `signal` when the parent goes, and a
// parent already gone ends the child at once (it may have died between the
// fork and this call). Async-signal-safe; survives exec (unless the program
// is set-user-ID or has file capabilities) but not a change of user or group,
// so call it again after setuid().
// The signal follows the *thread* that forked, not the process: fork from
// the test's main thread (or one that lives as long as the child should).
inline void die_with_parent(pid_t parent, int signal = SIGKILL) noexcept {
  if (::prctl(PR_SET_PDEATHSIG, signal) != 0 || ::getppid() != parent) ::_exit(127);
}

// posix_spawn with the child tied to this process: forks, ties the child
// (die_with_parent with `signal`), runs `setup` in it (descriptor plumbing:
// async-signal-safe calls only) and executes `args` (args[0] looked up in
// PATH when it has no slash) with `envp`. The child's pid, or -1 with errno
// set when the fork or the exec failed.
template <class Setup>
pid_t spawn_tied(const std::vector<std::string>& args, Setup&& setup, char* const* envp = environ,
                 int signal = SIGKILL) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The exec's outcome: nothing arrives (the pipe closes on exec) or errno.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    die_with_parent(parent, signal);
    ::close(report[0]);
    setup();
    ::execvpe(argv[0], argv.data(), envp);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    errno = fork_error;
    return -1;
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    errno = error;
    return -1;
  }
  return pid;
}

inline pid_t spawn_tied(const std::vector<std::string>& args) {
  return spawn_tied(args, [] {});
}

// Runs a program (looked up in PATH) with its output discarded; its exit
// status, -1 when it did not exit normally.
inline int run_quiet(const std::vector<std::string>& args) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    die_with_parent(parent);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PortChild {
 public:
  // `args[0]` is an absolute path. Throws when no port is reported within
  // `wait_ms`.
  explicit PortChild(std::vector<std::string> args, int wait_ms = 60'000) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      die_with_parent(parent);
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, wait_ms) > 0) {
      char buffer[64];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!line.starts_with("PORT ")) {
      stop();
      throw std::runtime_error(args.size() > 1 ? args[1] + " did not start" : "the stand-in did not start");
    }
    port_ = std::stoi(line.substr(5));
  }
  PortChild(const PortChild&) = delete;
  PortChild& operator=(const PortChild&) = delete;
  ~PortChild() { stop(); }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zq::test
