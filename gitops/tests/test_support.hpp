#pragma once
// Shared by the git tests: temporary folders, a private HOME with its own git
// configuration (the user's ~/.gitconfig and ~/.ssh are never read or
// written), and small helpers to build repositories with the real git.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace zq::gitops::testing {
namespace fs = std::filesystem;

// A folder removed with everything in it when released.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zq-gitops-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets or clears variables of this process's environment for one scope and
// puts back what was there before: every test in the one process sees the
// environment it started with, whichever way the test ends.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Gives this test process a HOME of its own with a git identity; once per process.
inline void use_private_home() {
  static TempDir home;  // removed when the test process ends
  static const bool ready = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_SSH_COMMAND");
    ::unsetenv("GIT_ASKPASS");
    ::unsetenv("SSH_ASKPASS");
    write_file(home.path() / ".gitconfig",
               "[user]\n\tname = Test\n\temail = test@example.invalid\n"
               "[init]\n\tdefaultBranch = main\n"
               "[protocol \"file\"]\n\tallow = always\n"
               "[advice]\n\tdetachedHead = false\n");
    return true;
  }();
  (void)ready;
}

// Runs a shell command line of the test's own making (fixed paths only);
// fails the test when it exits unsuccessfully.
inline std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "popen failed: " << command;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A commit of `file` with `text` in the work tree at `repo`.
inline void commit(const fs::path& repo, const std::string& file, const std::string& text) {
  write_file(repo / file, text);
  sh("git -C " + q(repo) + " add -- " + file + " && git -C " + q(repo) + " commit -q -m " + file + "-" +
     std::to_string(text.size()));
}

// A bare repository `origin` with one commit, and a clone of it `work`.
struct Remote {
  fs::path bare;
  fs::path work;  // a clone with "origin" set up, on branch main
};

inline Remote make_remote(const fs::path& dir) {
  use_private_home();
  Remote r{dir / "origin.git", dir / "seed"};
  sh("git init -q --bare " + q(r.bare));
  sh("git init -q " + q(r.work));
  commit(r.work, "README", "one\n");
  sh("git -C " + q(r.work) + " remote add origin " + q(r.bare) + " && git -C " + q(r.work) +
     " push -q -u origin main");
  return r;
}

// A server started for a test: standard output on a pipe (for a first line
// such as a port), standard error to `log`; killed by its pid when released.
class Server {
 public:
  Server(const std::vector<std::string>& argv, const fs::path& log) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = zq::test::spawn_tied(argv, [&] {
      ::dup2(::open("/dev/null", O_RDONLY), 0);
      ::dup2(fds[1], 1);
      ::dup2(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    });
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  bool started() const { return pid_ > 0; }

  // The next line of its standard output, empty at its end.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A loopback port that was free a moment ago.
inline std::uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Waits (10 s at most) until something accepts connections on the port.
inline bool wait_for_port(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zq::gitops::testing
