// The agent's listening socket and the pool of threads that serve its
// connections.

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <set>
#include <thread>
#include <utility>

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
  std::size_t serving = 0;  // connections inside serve()
};
Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread that may touch it
  return *r;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable, closed or in error; false when `deadline`
// passes first.
bool readable_by(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) return n > 0;
  }
}

// Reads exactly `n` bytes. Each wait ends after `idle` (through the socket's
// receive timeout) and, when given, at `deadline`, whichever comes first.
bool read_full(int fd, std::uint8_t* p, std::size_t n, const std::optional<Clock::time_point>& deadline,
               std::chrono::milliseconds idle) {
  while (n > 0) {
    if (deadline && !readable_by(fd, idle.count() > 0 ? std::min(*deadline, Clock::now() + idle) : *deadline))
      return false;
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

// One open connection as its pool sees it, to choose which one gives way
// at the cap.
struct Slot {
  int fd = -1;
  Clock::time_point idle_since;  // accepted, or its last reply written
  bool busy = false;             // a request read and not yet answered (it may wait for the user)
  bool evicted = false;          // shut down to make room; ends on its own thread
};

// The workers of one run(). A worker waits for a connection, accepts it and
// serves it on its own thread to the end, then waits again; the thread that
// is woken for a connection is the one that answers it, so a request costs
// one wake-up and no new thread. A worker that accepts makes sure another is
// waiting (up to one thread beyond the cap), so a request that waits for the
// user never holds back the next client. At the cap the accepting worker
// makes room by closing the connection idle longest with no request in
// flight, or waits until there is one; meanwhile nobody accepts and later
// clients stay in the backlog.
struct Pool {
  int listener = -1;
  int wake = -1;  // readable once stop() was called: every waiting worker leaves
  int wake_write = -1;
  std::shared_ptr<Backend> backend;
  Hooks hooks;
  Limits limits;

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t threads = 0;  // workers alive
  std::size_t waiting = 0;  // workers waiting for a connection (or about to)
  bool stopping = false;
  bool exhausted = false;  // since the last good accept: the pause is logged once
  std::optional<AgentError> failure;
  // The connections being served. A slot leaves the list before its socket
  // is closed, so a socket found here is still open and ours to shut down.
  std::list<Slot> slots;
  std::size_t live = 0;  // slots not evicted

  // Under `mutex`: shuts down the connection idle longest with no request in
  // flight; false when every connection has one.
  bool evict_idlest() {
    auto victim = slots.end();
    for (auto it = slots.begin(); it != slots.end(); ++it)
      if (!it->busy && !it->evicted && (victim == slots.end() || it->idle_since < victim->idle_since)) victim = it;
    if (victim == slots.end()) return false;
    ::shutdown(victim->fd, SHUT_RDWR);  // its thread reads the end and closes it
    victim->evicted = true;
    --live;
    return true;
  }
};

using SlotRef = std::list<Slot>::iterator;

// Marks a whole request as in flight; false when the connection has just
// been shut down to make room: the request is then dropped unanswered.
bool begin_request(Pool& pool, SlotRef slot) {
  std::lock_guard lock(pool.mutex);
  if (slot->evicted) return false;
  slot->busy = true;
  return true;
}

void end_request(Pool& pool, SlotRef slot) {
  std::lock_guard lock(pool.mutex);
  slot->busy = false;
  slot->idle_since = Clock::now();
  pool.changed.notify_all();  // a client waiting at the cap may take its place
}

void serve(int fd, Pool& pool, SlotRef slot) {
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
  const auto idle = pool.limits.idle;
  if (idle.count() > 0) {
    timeval tv{static_cast<time_t>(idle.count() / 1000), static_cast<suseconds_t>((idle.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  // The first request must be whole by this time, however slowly it trickles in.
  std::optional<Clock::time_point> first_by;
  if (pool.limits.first_request.count() > 0) first_by = Clock::now() + pool.limits.first_request;
  Conn conn(pool.backend, pid, pool.hooks, std::move(exe));
  Bytes message;
  for (;;) {
    std::uint8_t head[4];
    if (!read_full(fd, head, 4, first_by, idle)) return;
    const std::uint32_t n = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                            (std::uint32_t(head[2]) << 8) | std::uint32_t(head[3]);
    if (n == 0 || n > kMaxMessage) return;  // closed unread
    message.resize(n);
    if (!read_full(fd, message.data(), n, first_by, idle)) return;
    first_by.reset();
    if (!begin_request(pool, slot)) return;
    auto reply = conn.handle(message);
    if (!reply) return;
    Bytes out(4 + reply->size());
    const auto m = static_cast<std::uint32_t>(reply->size());
    out[0] = std::uint8_t(m >> 24), out[1] = std::uint8_t(m >> 16), out[2] = std::uint8_t(m >> 8), out[3] = std::uint8_t(m);
    std::copy(reply->begin(), reply->end(), out.begin() + 4);
    if (!write_full(fd, out.data(), out.size())) return;
    end_request(pool, slot);
  }
}

// Counts an accepted connection among the open ones, before the worker
// stops counting as waiting: once run() has returned, every connection it
// accepted is known to close_all_connections().
void enter(int fd) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.fds.insert(fd);
  ++r.serving;
}

// Gives an entered connection its place among the pool's: at the cap the
// connection idle longest with no request in flight makes room; while every
// connection has one, this one waits unanswered until a connection ends or
// finishes its request. None once the agent stops meanwhile: a client kept
// waiting is not served by an agent that has been turned off.
std::optional<SlotRef> admit(Pool& pool, int fd) {
  std::unique_lock lock(pool.mutex);
  while (pool.live >= pool.limits.max_connections && !pool.evict_idlest()) {
    if (pool.stopping) return std::nullopt;
    pool.changed.wait(lock);
  }
  ++pool.live;
  return pool.slots.insert(pool.slots.end(), Slot{fd, Clock::now()});
}

// Serves an admitted connection to its end, and closes any entered one.
void serve_entered(int fd, Pool& pool, std::optional<SlotRef> slot) {
  if (slot) {
    serve(fd, pool, *slot);
    std::lock_guard lock(pool.mutex);
    if (!(*slot)->evicted) --pool.live;
    pool.slots.erase(*slot);
    pool.changed.notify_all();
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.fds.erase(fd);
  ::close(fd);
  if (--r.serving == 0) r.done.notify_all();
}

// Idle workers kept for the next connections; more than this end when their
// connection does.
constexpr std::size_t kSpare = 4;

void worker(std::shared_ptr<Pool> pool);

// Starts a worker already counted in `threads` and `waiting` (counted by
// the caller under the pool's mutex, together with the decision to start it,
// so that run() never returns while one is on its way).
void start_worker(const std::shared_ptr<Pool>& pool) {
  try {
    std::thread(worker, pool).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(pool->mutex);
    --pool->threads;
    --pool->waiting;
    pool->changed.notify_all();
  }
}

// Accept failures that pass once something is released: out of file
// descriptors (ours or the system's) or of memory for the new socket.
bool temporary(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Waits until the listener or the stop pipe is readable; true for the stop
// pipe (or a wait that cannot go on). Through epoll the listener wakes one
// waiting worker per connection; without a descriptor for it, poll wakes all.
bool wait_ready(const Pool& pool, int ep) {
  for (;;) {
    if (ep >= 0) {
      epoll_event ev[2];
      const int n = ::epoll_wait(ep, ev, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return true;
      for (int i = 0; i < n; ++i)
        if (ev[i].data.fd == pool.wake) return true;
      if (n > 0) return false;
    } else {
      pollfd p[2] = {{pool.wake, POLLIN, 0}, {pool.listener, POLLIN, 0}};
      const int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || p[0].revents != 0) return true;
      if (p[1].revents != 0) return false;
    }
  }
}

void worker(std::shared_ptr<Pool> pool) {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep >= 0) {
    epoll_event w{};
    w.events = EPOLLIN;
    w.data.fd = pool->wake;
    epoll_event l{};
    l.events = EPOLLIN | EPOLLEXCLUSIVE;
    l.data.fd = pool->listener;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, pool->wake, &w) != 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, pool->listener, &l) != 0) {
      ::close(ep);
      ep = -1;
    }
  }
  for (;;) {
    // Counted in `waiting` here.
    if (wait_ready(*pool, ep)) break;
    const int c = ::accept4(pool->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EAGAIN) continue;
      if (temporary(err)) {
        // Left alone for a moment: only time or a closed connection mends it.
        bool log = false;
        {
          std::lock_guard lock(pool->mutex);
          log = !std::exchange(pool->exhausted, true);
        }
        if (log && pool->hooks.log) pool->hooks.log(std::string("SSH Agent 暂停接受连接：") + std::strerror(err));
        pollfd p{pool->wake, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(pool->limits.pause.count())) > 0) break;
        continue;
      }
      std::lock_guard lock(pool->mutex);
      if (!pool->failure) pool->failure = io_error("Agent: I/O error: ", err);
      const char b = 1;
      (void)!::write(pool->wake_write, &b, 1);  // ends run(), which ends the others
      break;
    }
    enter(c);
    bool more = false;
    {
      std::lock_guard lock(pool->mutex);
      pool->exhausted = false;
      --pool->waiting;
      // One thread beyond the cap waits to make room for a new client.
      more = pool->waiting == 0 && pool->threads <= pool->limits.max_connections && !pool->stopping;
      if (more) {
        ++pool->threads;
        ++pool->waiting;
      }
      pool->changed.notify_all();
    }
    if (more) start_worker(pool);
    serve_entered(c, *pool, admit(*pool, c));
    std::lock_guard lock(pool->mutex);
    if (pool->stopping || pool->waiting >= kSpare) {
      --pool->threads;
      pool->changed.notify_all();
      if (ep >= 0) ::close(ep);
      return;
    }
    ++pool->waiting;
  }
  if (ep >= 0) ::close(ep);
  std::lock_guard lock(pool->mutex);
  --pool->waiting;
  --pool->threads;
  pool->changed.notify_all();
}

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
  // Woken workers that lost the race for a connection must not block in accept.
  const int fl = ::fcntl(fd_, F_GETFL);
  if (fl < 0 || ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK) != 0) return std::unexpected(io_error("Agent: I/O error: ", errno));
  auto pool = std::make_shared<Pool>();
  pool->listener = fd_;
  pool->wake = wake_[0];
  pool->wake_write = wake_[1];
  pool->backend = std::move(backend);
  pool->hooks = std::move(hooks);
  pool->limits = limits;
  if (pool->limits.max_connections == 0) pool->limits.max_connections = 1;
  {
    std::lock_guard lock(pool->mutex);
    pool->threads = pool->waiting = 1;
  }
  start_worker(pool);
  {
    std::lock_guard lock(pool->mutex);
    if (pool->threads == 0) return std::unexpected(AgentError{AgentError::Kind::Io, "Agent: I/O error: 无法创建线程"});
  }
  std::optional<AgentError> failed;
  for (;;) {
    pollfd p{wake_[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failed = io_error("Agent: I/O error: ", errno);
      stop();
    }
    if (ready != 0) break;
  }
  // Workers still waiting leave (the pipe stays readable); those serving end
  // with their connection and never touch the listener again.
  std::unique_lock lock(pool->mutex);
  pool->stopping = true;
  pool->changed.notify_all();  // a client waiting at the cap is let go
  if (failed && !pool->failure) pool->failure = std::move(failed);
  pool->changed.wait(lock, [&] { return pool->waiting == 0; });
  if (pool->failure) return std::unexpected(*pool->failure);
  return {};
}

void close_all_connections() noexcept {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (int fd : r.fds) ::shutdown(fd, SHUT_RDWR);
  r.done.wait(lock, [&] { return r.serving == 0; });
}

}  // namespace zq::ssh::agent
