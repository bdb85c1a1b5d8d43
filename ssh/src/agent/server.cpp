// The agent's listening socket and one thread per connection.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include <zq/ssh/agent.hpp>

namespace zq::ssh::agent {
namespace {

namespace fs = std::filesystem;

AgentError io_error(std::string_view what, int err) {
  return AgentError{AgentError::Kind::Io, std::string(what) + std::strerror(err)};
}

std::optional<sockaddr_un> address(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof(a.sun_path)) return std::nullopt;
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

// Whether something accepts connections at `path`.
bool answers(const sockaddr_un& a) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The open connections of the process, so that they can be ended together.
struct Registry {
  std::mutex mutex;
  std::condition_variable done;
  std::set<int> fds;
  std::size_t threads = 0;
};
Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread that may touch it
  return *r;
}

bool read_full(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_full(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

void serve(int fd, std::shared_ptr<Backend> backend, Hooks hooks, std::chrono::milliseconds idle) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // Only our own user's processes may use our keys.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
  std::optional<std::uint32_t> pid;
  if (cred.pid > 0) pid = static_cast<std::uint32_t>(cred.pid);
  // Read now, while the process that connected is most likely still the
  // program it was: approvals are keyed by this file.
  std::optional<peer::Exe> exe;
  if (pid) exe = peer::exe_of(*pid);
  // A client that neither asks nor reads for this long is dropped, so idle
  // connections cannot hold the agent's file descriptors for good. A wait
  // inside a request (the user's confirmation) is not a read and not cut.
  if (idle.count() > 0) {
    timeval tv{static_cast<time_t>(idle.count() / 1000), static_cast<suseconds_t>((idle.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  Conn conn(std::move(backend), pid, std::move(hooks), std::move(exe));
  Bytes message;
  for (;;) {
    std::uint8_t head[4];
    if (!read_full(fd, head, 4)) return;
    const std::uint32_t n = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                            (std::uint32_t(head[2]) << 8) | std::uint32_t(head[3]);
    if (n == 0 || n > kMaxMessage) return;  // closed unread
    message.resize(n);
    if (!read_full(fd, message.data(), n)) return;
    auto reply = conn.handle(message);
    if (!reply) return;
    Bytes out(4 + reply->size());
    const auto m = static_cast<std::uint32_t>(reply->size());
    out[0] = std::uint8_t(m >> 24), out[1] = std::uint8_t(m >> 16), out[2] = std::uint8_t(m >> 8), out[3] = std::uint8_t(m);
    std::copy(reply->begin(), reply->end(), out.begin() + 4);
    if (!write_full(fd, out.data(), out.size())) return;
  }
}

void start_connection(int fd, std::shared_ptr<Backend> backend, Hooks hooks, std::chrono::milliseconds idle,
                      std::shared_ptr<std::atomic<std::size_t>> open) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.fds.insert(fd);
    ++r.threads;
  }
  ++*open;
  try {
    std::thread([fd, backend = std::move(backend), hooks = std::move(hooks), idle, open]() mutable {
      serve(fd, std::move(backend), std::move(hooks), idle);
      Registry& reg = registry();
      std::lock_guard lock(reg.mutex);
      reg.fds.erase(fd);
      ::close(fd);
      --*open;
      if (--reg.threads == 0) reg.done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(r.mutex);
    r.fds.erase(fd);
    ::close(fd);
    --*open;
    if (--r.threads == 0) r.done.notify_all();
  }
}

// Accept failures that pass once something is released: out of file
// descriptors (ours or the system's) or of memory for the new socket.
bool temporary(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

Server::Server(int fd, int wake_read, int wake_write, fs::path path)
    : fd_(fd), wake_{wake_read, wake_write}, path_(std::move(path)) {}

Server::~Server() {
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::expected<std::unique_ptr<Server>, AgentError> Server::bind(const fs::path& path) {
  // Missing folders are made private: the socket is reached only through them.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::path made;
    for (const auto& part : path.parent_path()) {
      made /= part;
      if (fs::exists(made, ec)) continue;
      if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io_error("无法创建文件夹：", errno));
    }
  }
  auto addr = address(path);
  if (!addr) return std::unexpected(AgentError{AgentError::Kind::Io, "socket 路径太长：" + path.string()});

  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return std::unexpected(AgentError{AgentError::Kind::AlreadyExists, path.string() + " 已被其他文件占用"});
    if (answers(*addr))
      return std::unexpected(AgentError{AgentError::Kind::AddrInUse, "已有其他程序在这个 socket 上提供 SSH Agent"});
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error("无法删除旧的 socket：", errno));
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(io_error("", errno));
  // On Linux the socket file takes the socket's mode at bind: it is born
  // 0600, with no moment in which another user could connect.
  if (::fchmod(fd, 0600) != 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EADDRINUSE)
      return std::unexpected(AgentError{AgentError::Kind::AddrInUse, "已有其他程序在这个 socket 上提供 SSH Agent"});
    return std::unexpected(io_error("", err));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error("", err));
  }
  return std::unique_ptr<Server>(new Server(fd, wake[0], wake[1], path));
}

void Server::stop() noexcept {
  const char b = 1;
  (void)!::write(wake_[1], &b, 1);
}

std::expected<void, AgentError> Server::run(std::shared_ptr<Backend> backend, Hooks hooks, Limits limits) {
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  bool paused = false;     // the last accept failed for want of resources
  bool exhausted = false;  // since the last good accept: the pause is logged once
  for (;;) {
    // At the cap, or after a failure that only time or a closed connection
    // mends, the listener is left alone for a moment: new clients wait in
    // the backlog instead of spinning the loop.
    const bool wait = paused || open->load() >= limits.max_connections;
    pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    const int ready = ::poll(p, wait ? 1 : 2, wait ? static_cast<int>(limits.pause.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("Agent: I/O error: ", errno));
    }
    if (p[0].revents != 0) return {};
    if (wait) {
      paused = false;
      continue;
    }
    if (p[1].revents == 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EAGAIN) continue;
      if (temporary(err)) {
        if (!exhausted && hooks.log) hooks.log(std::string("SSH Agent 暂停接受连接：") + std::strerror(err));
        exhausted = paused = true;
        continue;
      }
      return std::unexpected(io_error("Agent: I/O error: ", err));
    }
    exhausted = false;
    start_connection(c, backend, hooks, limits.idle, open);
  }
}

void close_all_connections() noexcept {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (int fd : r.fds) ::shutdown(fd, SHUT_RDWR);
  r.done.wait(lock, [&] { return r.threads == 0; });
}

}  // namespace zq::ssh::agent
