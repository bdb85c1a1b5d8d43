#pragma once
// Test support: programs run as child processes — a tool run to its end
// with its output dropped, and a loopback stand-in server that prints
// "PORT <n>" as its first line once it listens, ended with SIGTERM when the
// object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zq::test {

// Runs a program (looked up in PATH) with its output discarded; its exit
// status, -1 when it did not exit normally.
inline int run_quiet(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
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
  explicit PortChild(std::vector<std::string> args, int wait_ms = 20'000) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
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
