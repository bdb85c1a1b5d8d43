// The agent protocol server: the request table on one connection, and the
// socket (binding, framing, closing, peers of another user) with raw clients.

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <zq/ssh/agent.hpp>
#include <zq/ssh/wire.hpp>

#include "ssh_keygen.hpp"

namespace zq::ssh::agent {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

Bytes bytes_of(const core::SecretBytes& b) { return Bytes(b.data(), b.data() + b.size()); }

struct FakeBackend : Backend {
  std::vector<Offer> offers;
  std::optional<PrivateKey> key;  // signs with it when set, else refuses
  std::mutex mutex;
  std::vector<Peer> peers;
  std::vector<PublicKey> asked;

  bool wants_chain = true;  // identities asks for the client's chain, as a confirmation would
  bool hold = false;  // identities waits while set (a request waiting for the user)
  int held = 0;       // identities calls waiting now
  bool hold_sign = false;  // sign waits while set, as for the user's confirmation
  int signing = 0;         // sign calls waiting now
  std::condition_variable changed;

  std::vector<Offer> identities(const Peer& p) override {
    std::unique_lock lock(mutex);
    if (wants_chain) (void)p.client();
    peers.push_back(p);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    --held;
    return offers;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = hold_sign = false;
    changed.notify_all();
  }
  bool wait_held(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return held == n; });
  }
  bool wait_signing(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return signing == n; });
  }
  std::expected<Signature, std::string> sign(const Peer& p, const PublicKey& k, std::span<const std::uint8_t> data,
                                             std::uint32_t flags) override {
    std::unique_lock lock(mutex);
    peers.push_back(p);
    asked.push_back(k);
    ++signing;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold_sign; });
    --signing;
    if (!key) return std::unexpected(std::string("secret reason"));
    auto s = ssh::sign(*key, data, flags);
    if (!s) return std::unexpected(s.error().message());
    return *s;
  }
};

Bytes msg(std::uint8_t type, const std::function<void(wire::Writer&)>& body = {}) {
  wire::Writer w;
  w.byte(type);
  if (body) body(w);
  return bytes_of(w.bytes());
}

Bytes sign_request(const PublicKey& key, std::string_view data, std::uint32_t flags = 0) {
  return msg(kSignRequest, [&](wire::Writer& w) {
    w.string(std::span<const std::uint8_t>(key.blob()));
    w.string(data);
    w.u32(flags);
  });
}

Bytes session_bind(const PublicKey& host, std::string_view session, const Bytes& sig_blob, bool forwarded,
                   std::string_view name = kSessionBind) {
  return msg(kExtension, [&](wire::Writer& w) {
    w.string(name);
    w.string(std::span<const std::uint8_t>(host.blob()));
    w.string(session);
    w.string(std::span<const std::uint8_t>(sig_blob));
    w.byte(forwarded ? 1 : 0);
  });
}

struct AgentConn : ::testing::Test {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::atomic<int> chains{0};
  std::vector<std::string> logged;
  Hooks hooks{[this](std::uint32_t pid) {
                ++chains;
                return peer::Client{{peer::Proc{"ssh", std::nullopt, pid}}, std::nullopt};
              },
              [this](const std::string& line) { logged.push_back(line); }};
  PrivateKey user = *generate_ed25519("user");
  PrivateKey host = *generate_ed25519("host");
};

TEST_F(AgentConn, IdentitiesInOrderWithTheChainReadOnce) {
  PrivateKey other = *generate_ed25519("other");
  backend->offers = {{other.public_key(), "zeta"}, {user.public_key(), "alpha"}};
  Conn c(backend, 4242, hooks);
  for (int round = 0; round < 2; ++round) {
    auto reply = c.handle(msg(kRequestIdentities));
    ASSERT_TRUE(reply);
    wire::Reader r(*reply);
    EXPECT_EQ(r.byte(), kIdentitiesAnswer);
    EXPECT_EQ(r.u32(), 2u);
    auto b1 = r.string();
    EXPECT_EQ(Bytes(b1->begin(), b1->end()), other.public_key().blob());
    EXPECT_EQ(r.text(), "zeta");
    auto b2 = r.string();
    EXPECT_EQ(Bytes(b2->begin(), b2->end()), user.public_key().blob());
    EXPECT_EQ(r.text(), "alpha");
    EXPECT_TRUE(r.empty());
  }
  EXPECT_EQ(chains.load(), 1);
  EXPECT_EQ(backend->peers.at(1).pid, 4242u);

  // Without a pid the chain is empty and the table is not read.
  Conn anonymous(backend, std::nullopt, hooks);
  ASSERT_TRUE(anonymous.handle(msg(kRequestIdentities)));
  EXPECT_TRUE(backend->peers.back().client().procs.empty());
  EXPECT_EQ(chains.load(), 1);

  // A listing that needs no confirmation leaves the process table unread;
  // a later request that needs the chain reads it then, once.
  backend->wants_chain = false;
  Conn lister(backend, 77, hooks);
  ASSERT_TRUE(lister.handle(msg(kRequestIdentities)));
  EXPECT_EQ(chains.load(), 1);
  EXPECT_FALSE(backend->peers.back().chain.read());
  ASSERT_TRUE(lister.handle(sign_request(user.public_key(), "data")));
  EXPECT_EQ(backend->peers.back().client().procs.at(0).pid, 77u);
  ASSERT_TRUE(lister.handle(sign_request(user.public_key(), "data")));
  EXPECT_EQ(backend->peers.back().client().procs.at(0).pid, 77u);
  EXPECT_EQ(chains.load(), 2);
}

TEST_F(AgentConn, SignsThroughTheBackendAndKeepsItsRefusalToTheLog) {
  Conn c(backend, 7, hooks);
  auto refused = c.handle(sign_request(user.public_key(), "data"));
  EXPECT_EQ(refused, Bytes{kFailure});
  EXPECT_EQ(logged, std::vector<std::string>{"SSH Agent 拒绝签名：secret reason"});

  backend->key = user;
  auto reply = c.handle(sign_request(user.public_key(), "data"));
  ASSERT_TRUE(reply);
  wire::Reader r(*reply);
  EXPECT_EQ(r.byte(), kSignResponse);
  auto blob = r.string();
  ASSERT_TRUE(blob);
  wire::Reader s(*blob);
  Signature sig{std::string(*s.text()), {}};
  auto raw = s.string();
  sig.bytes.assign(raw->begin(), raw->end());
  const std::string data = "data";
  EXPECT_TRUE(verify(user.public_key(), std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), sig));
}

TEST_F(AgentConn, ACertificateIsPassedAsTheKeyItCertifies) {
  TempDir dir;
  const auto ca = test::keygen(dir, "ca", "ed25519");
  const auto key = test::keygen(dir, "id", "ed25519");
  ASSERT_EQ(test::run("ssh-keygen -q -s " + test::q(ca) + " -I me -n me " + test::q(key + ".pub")).status, 0);
  auto cert = parse_public_line(test::trim(test::read_file(key + "-cert.pub")));
  auto plain = parse_public_line(test::trim(test::read_file(key + ".pub")));
  ASSERT_TRUE(cert && plain);
  // The wire blob of the certificate itself.
  const std::string line = test::trim(test::read_file(key + "-cert.pub"));
  const auto b64 = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
  const Bytes cert_blob = test::unb64(b64);
  ASSERT_NE(cert_blob, plain->key.blob());

  Conn c(backend, 7, hooks);
  auto reply = c.handle(msg(kSignRequest, [&](wire::Writer& w) {
    w.string(std::span<const std::uint8_t>(cert_blob));
    w.string(std::string_view("data"));
    w.u32(0);
  }));
  EXPECT_EQ(reply, Bytes{kFailure});
  ASSERT_EQ(backend->asked.size(), 1u);
  EXPECT_EQ(backend->asked[0], plain->key);
}

TEST_F(AgentConn, RefusedRequestsAndForeignExtensions) {
  Conn c(backend, 7, hooks);
  for (std::uint8_t t : {17, 18, 19, 20, 21, 22, 23, 25, 26})
    EXPECT_EQ(c.handle(msg(t, [](wire::Writer& w) { w.string(std::string_view("whatever")); })), Bytes{kFailure}) << int(t);
  for (const char* name : {"query", "SESSION-BIND@openssh.com", "session-bind@openssh.co"})
    EXPECT_EQ(c.handle(msg(kExtension, [&](wire::Writer& w) { w.string(std::string_view(name)); })),
              Bytes{kExtensionFailure})
        << name;
  // Contents that do not parse: extension failure, nothing bound.
  EXPECT_EQ(c.handle(msg(kExtension, [](wire::Writer& w) { w.string(std::string_view(kSessionBind)); })),
            Bytes{kExtensionFailure});
  // Unknown and malformed requests are refused, as OpenSSH's agent does;
  // only a message without a type byte has no answer.
  const Bytes refused[] = {
      msg(99),
      msg(kSignRequest, [](wire::Writer& w) { w.u32(1000); }),
      msg(kSignRequest, [](wire::Writer& w) {  // a key blob that is no key
        w.string(std::string_view("\x00\x00\x00\x09" "abc", 7));  // runs past its end
        w.string(std::string_view("data"));
        w.u32(0);
      }),
      msg(kExtension),
  };
  for (const auto& m : refused) EXPECT_EQ(c.handle(m), Bytes{kFailure}) << int(m[0]);
  EXPECT_EQ(c.handle(Bytes{}), std::nullopt);
  EXPECT_TRUE(backend->asked.empty());
  EXPECT_FALSE(c.host_key());
}

TEST_F(AgentConn, OnlyAVerifiedSessionBindingIsRecorded) {
  Conn c(backend, 7, hooks);
  const std::string session = "session-id-bytes";
  auto sig = ssh::sign(host, std::span(reinterpret_cast<const std::uint8_t*>(session.data()), session.size()), 0);
  ASSERT_TRUE(sig);
  const Bytes good = sig->encode();

  // Signed over something else, or by another key: refused, nothing bound.
  EXPECT_EQ(c.handle(session_bind(host.public_key(), "another-session", good, true)), Bytes{kFailure});
  EXPECT_EQ(c.handle(session_bind(user.public_key(), session, good, true)), Bytes{kFailure});
  EXPECT_FALSE(c.host_key());
  EXPECT_FALSE(c.forwarded());

  EXPECT_EQ(c.handle(session_bind(host.public_key(), session, good, true)), Bytes{kSuccess});
  EXPECT_EQ(c.host_key(), host.public_key());
  EXPECT_TRUE(c.forwarded());
  ASSERT_TRUE(c.handle(msg(kRequestIdentities)));
  EXPECT_EQ(backend->peers.back().host_key, host.public_key());
  EXPECT_TRUE(backend->peers.back().forwarded);

  // A later valid binding replaces it.
  EXPECT_EQ(c.handle(session_bind(host.public_key(), session, good, false)), Bytes{kSuccess});
  EXPECT_FALSE(c.forwarded());
  // A binding that fails later keeps the one recorded.
  EXPECT_EQ(c.handle(session_bind(host.public_key(), "another-session", good, true)), Bytes{kFailure});
  EXPECT_EQ(c.host_key(), host.public_key());
  EXPECT_FALSE(c.forwarded());
}

// ---- the socket ----------------------------------------------------------------

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

int connect_to(const fs::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_raw(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

Bytes framed(const Bytes& m) {
  Bytes out(4 + m.size());
  for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(m.size() >> (24 - 8 * i));
  std::copy(m.begin(), m.end(), out.begin() + 4);
  return out;
}

// The reply's body, or none when the agent closed the connection.
std::optional<Bytes> read_reply(int fd) {
  std::uint8_t head[4];
  if (::recv(fd, head, 4, MSG_WAITALL) != 4) return std::nullopt;
  const std::uint32_t n = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8) | head[3];
  Bytes b(n);
  if (n > 0 && ::recv(fd, b.data(), n, MSG_WAITALL) != ssize_t(n)) return std::nullopt;
  return b;
}

struct AgentSocket : ::testing::Test {
  TempDir dir;
  fs::path path = dir.path() / "run" / "sub" / "agent.sock";
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::unique_ptr<Server> server;
  std::thread runner;
  fs::path outside_tmpdir;  // removed after the server stops
  Limits limits;
  std::atomic<bool> ended{false};  // run() returned
  std::mutex log_mutex;
  std::condition_variable log_cv;
  std::vector<std::string> logged;

  void start() {
    auto s = Server::bind(path);
    ASSERT_TRUE(s) << s.error().text;
    server = std::move(*s);
    Hooks hooks;
    hooks.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex);
      logged.push_back(line);
      log_cv.notify_all();
    };
    runner = std::thread([this, hooks] {
      (void)server->run(backend, hooks, limits);
      ended = true;
    });
  }
  // Waits (bounded) for a log line that starts with `prefix`.
  bool wait_logged(const std::string& prefix) {
    std::unique_lock lock(log_mutex);
    return log_cv.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    });
  }
  void TearDown() override {
    if (server) server->stop();
    if (runner.joinable()) runner.join();
    close_all_connections();
    std::error_code ec;
    if (!outside_tmpdir.empty()) fs::remove_all(outside_tmpdir, ec);
  }
};

TEST_F(AgentSocket, BindsInPrivateFoldersAndReplacesOnlyAStaleSocket) {
  start();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);

  // A second instance while the first answers.
  auto second = Server::bind(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, AgentError::Kind::AddrInUse);
  EXPECT_EQ(second.error().text, "已有其他程序在这个 socket 上提供 SSH Agent");
  const int fd = connect_to(path);
  ASSERT_GE(fd, 0);
  send_raw(fd, framed(msg(kRequestIdentities)));
  EXPECT_EQ(read_reply(fd), (Bytes{kIdentitiesAnswer, 0, 0, 0, 0}));
  ::close(fd);

  // Stopped: the file stays and is stale for the next bind.
  server->stop();
  runner.join();
  server.reset();
  ASSERT_TRUE(fs::is_socket(fs::symlink_status(path)));
  auto again = Server::bind(path);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(AgentSocket, AnythingElseAtThePathIsLeftAlone) {
  fs::create_directories(path.parent_path());
  test::write_file(path.string(), "keep me");
  auto r = Server::bind(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AgentError::Kind::AlreadyExists);
  EXPECT_EQ(r.error().text, path.string() + " 已被其他文件占用");
  EXPECT_EQ(test::read_file(path.string()), "keep me");
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(Server::bind(path).error().kind, AgentError::Kind::AlreadyExists);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(AgentSocket, BadMessagesCloseOnlyTheirConnection) {
  start();
  const int keep = connect_to(path);
  ASSERT_GE(keep, 0);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Bytes over = {0x00, 0x04, 0x00, 0x01};  // 256 KiB + 1, nothing follows
  const Case cases[] = {{"over 256 KiB", over}, {"empty message", Bytes{0, 0, 0, 0}}};
  for (const auto& c : cases) {
    const int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    send_raw(fd, c.bytes);
    EXPECT_EQ(read_reply(fd), std::nullopt) << c.what;
    ::close(fd);
  }
  // An unknown type is refused and the request sent right behind it, in
  // the same write, is still answered.
  const int fd = connect_to(path);
  Bytes two = framed(msg(99));
  const Bytes list = framed(msg(kRequestIdentities));
  two.insert(two.end(), list.begin(), list.end());
  send_raw(fd, two);
  EXPECT_EQ(read_reply(fd), Bytes{kFailure});
  EXPECT_EQ(read_reply(fd), (Bytes{kIdentitiesAnswer, 0, 0, 0, 0}));
  // Exactly at the bound is read (and then refused by its type).
  Bytes at_bound(kMaxMessage, 0);
  at_bound[0] = kLock;
  send_raw(fd, framed(at_bound));
  EXPECT_EQ(read_reply(fd), Bytes{kFailure});
  ::close(fd);

  send_raw(keep, framed(msg(kRequestIdentities)));
  EXPECT_TRUE(read_reply(keep));
  ::close(keep);
}

// The executable is read when the connection is accepted and reaches the
// backend with the peer; a renamed copy of a program is a file of its own.
TEST_F(AgentSocket, ThePeerCarriesTheClientsExecutableFile) {
  start();
  const int fd = connect_to(path);
  send_raw(fd, framed(msg(kRequestIdentities)));
  ASSERT_TRUE(read_reply(fd));
  ::close(fd);
  const auto self = peer::exe_of(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->path, fs::canonical("/proc/self/exe").string());
  struct stat st{};
  ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
  EXPECT_EQ(self->ino, st.st_ino);

  const fs::path python = fs::canonical("/usr/bin/python3");
  const fs::path renamed = dir.path() / "ssh-keygen";
  fs::copy_file(python, renamed);
  ::chmod(renamed.c_str(), 0755);
  const std::string client =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.settimeout(10)\n"
      "s.sendall(b'\\x00\\x00\\x00\\x01\\x0b'); print(len(s.recv(9)))\n";
  const std::string script = (dir.path() / "client.py").string();
  test::write_file(script, client);
  ASSERT_EQ(test::trim(test::run(test::q(renamed.string()) + " " + test::q(script) + " " + test::q(path.string())).out), "9");

  std::lock_guard lock(backend->mutex);
  ASSERT_EQ(backend->peers.size(), 2u);
  EXPECT_EQ(backend->peers[0].exe, self);
  const auto& other = backend->peers[1].exe;
  ASSERT_TRUE(other);
  EXPECT_EQ(other->path, fs::canonical(renamed).string());
  EXPECT_NE(other->key(), peer::Exe({python.string(), other->dev, other->ino}).key());
  ASSERT_EQ(::stat(python.c_str(), &st), 0);
  EXPECT_NE(other->ino, st.st_ino);
}

// Out of file descriptors the agent pauses instead of ending; once the
// clients that hold them go, it serves again. The limit is lowered for the
// whole test process, so the clients live in a child.
TEST_F(AgentSocket, RunningOutOfDescriptorsOnlyPausesAccepting) {
  limits.pause = std::chrono::milliseconds(20);
  start();
  const std::string holder =
      "import socket,sys\n"
      "held=[]\n"
      "for i in range(int(sys.argv[2])):\n"
      "  s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); held.append(s)\n"
      "sys.stdin.read()\n";
  const std::string script = (dir.path() / "holder.py").string();
  test::write_file(script, holder);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::size_t used = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++used;
  // Room for the pipe to the child and a handful of connections, no more.
  rlimit low = saved;
  low.rlim_cur = used + 12;
  FILE* child = ::popen(("/usr/bin/python3 " + test::q(script) + " " + test::q(path.string()) + " 60").c_str(), "w");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit r;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};

  ASSERT_TRUE(wait_logged("SSH Agent 暂停接受连接：")) << "accepting never ran out";
  EXPECT_FALSE(ended);
  ::pclose(child);  // the child ends and its connections close

  // Served again, still under the low limit.
  std::optional<Bytes> reply;
  for (int i = 0; i < 2000 && !reply; ++i) {
    const int fd = connect_to(path);
    if (fd < 0) {  // our own side may still be out of descriptors
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    send_raw(fd, framed(msg(kRequestIdentities)));
    reply = read_reply(fd);
    ::close(fd);
  }
  EXPECT_EQ(reply, (Bytes{kIdentitiesAnswer, 0, 0, 0, 0}));
  EXPECT_FALSE(ended);
}

// Idle clients past the cap do not lock others out: they are closed after
// the idle limit and the waiting client is served.
TEST_F(AgentSocket, IdleConnectionsAreClosedAndTheCapLetsOthersWait) {
  limits.max_connections = 3;
  limits.idle = std::chrono::milliseconds(300);
  start();
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connect_to(path));
  const int fd = connect_to(path);
  send_raw(fd, framed(msg(kRequestIdentities)));
  EXPECT_EQ(read_reply(fd), (Bytes{kIdentitiesAnswer, 0, 0, 0, 0}));
  ::close(fd);
  for (int i : idle) {
    std::uint8_t b = 0;
    EXPECT_EQ(::recv(i, &b, 1, 0), 0);  // an end of stream from the agent, not our own timeout
    ::close(i);
  }
  EXPECT_FALSE(ended);
}

// A reply that never comes fails the test instead of hanging it.
int client_of(const fs::path& path) {
  const int fd = connect_to(path);
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Whether the agent has ended the connection (rather than our own wait).
bool closed_by_agent(int fd) {
  std::uint8_t b = 0;
  return ::recv(fd, &b, 1, 0) == 0;
}

struct Release {
  FakeBackend& b;
  ~Release() { b.release(); }  // also when an assertion ends the test early
};

// Requests that wait inside the backend hold only their own connections:
// others are served beside them. While every connection at the cap has a
// request in flight, a new client waits unanswered until one is done.
TEST_F(AgentSocket, WaitingRequestsHoldOnlyTheirConnectionsUpToTheCap) {
  limits.max_connections = 3;
  backend->hold = true;
  Release release{*backend};
  start();
  const Bytes list = framed(msg(kRequestIdentities));
  std::vector<int> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(client_of(path));
    send_raw(waiting.back(), list);
  }
  ASSERT_TRUE(backend->wait_held(2));
  // A third connection is served while both wait.
  const int other = client_of(path);
  const PrivateKey key = *generate_ed25519("k");
  send_raw(other, framed(sign_request(key.public_key(), "data")));
  EXPECT_EQ(read_reply(other), Bytes{kFailure});
  // Once it waits too, no connection can make room: the next client is not answered.
  send_raw(other, list);
  waiting.push_back(other);
  ASSERT_TRUE(backend->wait_held(3));
  const int late = client_of(path);
  send_raw(late, framed(msg(kLock)));
  pollfd p{late, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "answered past the cap";
  backend->release();
  for (int fd : waiting) {
    EXPECT_EQ(read_reply(fd), (Bytes{kIdentitiesAnswer, 0, 0, 0, 0}));
    ::close(fd);
  }
  EXPECT_EQ(read_reply(late), Bytes{kFailure});
  ::close(late);
  EXPECT_FALSE(ended);
}

// At the cap a new client takes the place of the connection idle longest
// with no request in flight; one whose sign request waits for the user is
// never closed, however long it has been open.
TEST_F(AgentSocket, AtTheCapTheConnectionIdleLongestMakesRoom) {
  limits.max_connections = 3;
  limits.first_request = std::chrono::minutes(10);  // only making room closes connections here
  backend->hold_sign = true;
  Release release{*backend};
  start();
  const Bytes list = framed(msg(kRequestIdentities));
  const Bytes answer = {kIdentitiesAnswer, 0, 0, 0, 0};
  const PrivateKey key = *generate_ed25519("k");
  const int confirming = client_of(path);
  send_raw(confirming, framed(sign_request(key.public_key(), "data")));
  ASSERT_TRUE(backend->wait_signing(1));
  // Two idle connections, the first idle longer.
  std::vector<int> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(client_of(path));
    send_raw(idle.back(), list);
    ASSERT_EQ(read_reply(idle.back()), answer);
  }
  // Each newcomer is answered in the place of the connection idle longest.
  for (int i = 0; i < 2; ++i) {
    const int newcomer = client_of(path);
    send_raw(newcomer, list);
    EXPECT_EQ(read_reply(newcomer), answer) << i;
    EXPECT_TRUE(closed_by_agent(idle[i])) << i;
    ::close(idle[i]);
    idle[i] = newcomer;
  }
  // The connection waiting for the user outlived both and gets its answer.
  EXPECT_TRUE(backend->wait_signing(1));
  backend->release();
  EXPECT_EQ(read_reply(confirming), Bytes{kFailure});
  for (int fd : idle) ::close(fd);
  ::close(confirming);
  EXPECT_FALSE(ended);
}

// A connection that has not sent a whole first request is closed after the
// first-request limit, long before the idle limit, even while its bytes
// trickle in; one that has asked is kept.
TEST_F(AgentSocket, AConnectionWithoutAWholeFirstRequestIsClosedEarly) {
  limits.first_request = std::chrono::milliseconds(300);
  start();
  const int asked = client_of(path);
  send_raw(asked, framed(msg(kRequestIdentities)));
  ASSERT_TRUE(read_reply(asked));

  struct Case {
    const char* what;
    Bytes sent;
  };
  const Case cases[] = {{"nothing", {}}, {"half a header", Bytes{0, 0}}, {"half a message", Bytes{0, 0, 0, 5, kLock}}};
  for (const auto& c : cases) {
    const int fd = client_of(path);
    if (!c.sent.empty()) send_raw(fd, c.sent);
    EXPECT_TRUE(closed_by_agent(fd)) << c.what;
    ::close(fd);
  }
  // A byte now and then does not keep a request that never ends alive.
  const int trickle = client_of(path);
  send_raw(trickle, Bytes{0, 0, 0x10, 0});
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    const std::uint8_t b = 0;
    pollfd p{trickle, POLLIN, 0};
    closed = ::send(trickle, &b, 1, MSG_NOSIGNAL) != 1 || (::poll(&p, 1, 100) > 0 && closed_by_agent(trickle));
  }
  EXPECT_TRUE(closed);
  ::close(trickle);

  send_raw(asked, framed(msg(kRequestIdentities)));
  EXPECT_TRUE(read_reply(asked));
  ::close(asked);
  EXPECT_FALSE(ended);
}

TEST_F(AgentSocket, AnotherUserIsClosedUnanswered) {
  if (::geteuid() != 0 || test::run("command -v setpriv").status != 0) GTEST_SKIP() << "needs root and setpriv";
  // TMPDIR may lie inside a folder only its owner can enter, so this socket
  // goes under /tmp itself, where any user can reach it once widened.
  std::string shared_tmpl = "/tmp/zq-agent-XXXXXX";
  ASSERT_NE(::mkdtemp(shared_tmpl.data()), nullptr);
  const fs::path shared = shared_tmpl;
  outside_tmpdir = shared;
  path = shared / "run" / "sub" / "agent.sock";
  start();
  // Widened by the test so that nobody can reach the socket at all.
  for (fs::path p = path; p != shared.parent_path(); p = p.parent_path())
    ::chmod(p.c_str(), fs::is_socket(fs::symlink_status(p)) ? 0666 : 0755);
  const std::string client =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.settimeout(10)\n"
      // The agent may close before the request is even sent: whichever call
      // meets the close, the client reads it as closed.
      "try:\n"
      "  s.sendall(b'\\x00\\x00\\x00\\x01\\x0b'); got=s.recv(5)\n"
      "except (BrokenPipeError, ConnectionResetError): got=b''\n"
      "print('closed' if got==b'' else 'answered')\n";
  const std::string script = (shared / "client.py").string();
  test::write_file(script, client);
  ::chmod(script.c_str(), 0644);
  auto r = test::run("setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 " + test::q(script) + " " +
                     test::q(path.string()));
  EXPECT_EQ(test::trim(r.out), "closed");
  EXPECT_TRUE(backend->peers.empty());

  // Our own user is served.
  const int fd = connect_to(path);
  send_raw(fd, framed(msg(kRequestIdentities)));
  EXPECT_TRUE(read_reply(fd));
  ::close(fd);
}

}  // namespace
}  // namespace zq::ssh::agent
