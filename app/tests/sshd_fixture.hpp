#pragma once
// A private OpenSSH server on a free loopback port for login tests: its own
// host key, one authorized_keys file, no PAM; stopped when it goes out of
// scope. Needs root (sshd's privilege separation) and openssh-server.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "ssh_keygen.hpp"

namespace zq::app::test {

inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct Sshd {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path dir;
  std::string host_key;  // private host key file; ".pub" beside it

  static bool available() { return ::geteuid() == 0 && std::filesystem::exists("/usr/sbin/sshd"); }

  // Starts sshd in `folder` accepting the keys of `authorized`; false (with
  // the log in `why`) when it does not listen within ten seconds.
  bool start(const std::filesystem::path& folder, const std::string& authorized, std::string& why) {
    namespace kg = zq::ssh::test;
    dir = folder;
    std::error_code ec;
    std::filesystem::create_directories("/run/sshd", ec);  // sshd's privilege-separation folder
    std::filesystem::create_directories(dir);
    host_key = (dir / "host").string();
    if (kg::run("ssh-keygen -q -t ed25519 -N '' -f " + kg::q(host_key) + " </dev/null").status != 0) return false;
    kg::write_file((dir / "authorized_keys").string(), authorized);
    port = free_port();
    kg::write_file((dir / "config").string(),
                   "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + host_key +
                       "\nAuthorizedKeysFile " + (dir / "authorized_keys").string() +
                       "\nStrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nAllowAgentForwarding yes\n");
    const std::string log_file = (dir / "sshd.log").string();
    pid = zq::test::spawn_tied({"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "config").string()},
                               [&] { ::dup2(::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2); });
    if (pid < 0) return false;
    for (int i = 0; i < 2000 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!port_open(port)) {
      why = log();
      return false;
    }
    return true;
  }
  std::string log() const { return zq::ssh::test::read_file((dir / "sshd.log").string()); }
  // A known_hosts line for this server.
  std::string known_line() const {
    return "[127.0.0.1]:" + std::to_string(port) + " " + zq::ssh::test::read_file(host_key + ".pub");
  }

  ~Sshd() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace zq::app::test
