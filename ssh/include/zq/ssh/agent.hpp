#pragma once
// The SSH agent protocol server on a Unix socket (draft-miller-ssh-agent
// with OpenSSH's session-bind extension). Listing identities and signing go
// to a Backend that the application implements; every other request is
// refused. Connections are served by a pool of threads, each connection by
// one thread to its end, strictly one request after the other, so a request
// that waits for the user holds back only its own connection.
//
// Only processes of our own user are served: a connection whose peer
// credentials carry another uid is closed unanswered. A message longer than
// kMaxMessage closes its connection unread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zq/ssh/key.hpp>
#include <zq/ssh/peer.hpp>

namespace zq::ssh::agent {

inline constexpr std::size_t kMaxMessage = 256 * 1024;
inline constexpr const char* kSessionBind = "session-bind@openssh.com";

// Message numbers of the protocol.
enum Msg : std::uint8_t {
  kFailure = 5,
  kSuccess = 6,
  kRequestIdentities = 11,
  kIdentitiesAnswer = 12,
  kSignRequest = 13,
  kSignResponse = 14,
  kAddIdentity = 17,
  kRemoveIdentity = 18,
  kRemoveAllIdentities = 19,
  kAddSmartcardKey = 20,
  kRemoveSmartcardKey = 21,
  kLock = 22,
  kUnlock = 23,
  kAddIdConstrained = 25,
  kAddSmartcardKeyConstrained = 26,
  kExtension = 27,
  kExtensionFailure = 28,
};

struct AgentError {
  enum class Kind : std::uint8_t { AddrInUse, AlreadyExists, Io };
  Kind kind = Kind::Io;
  std::string text;
  const std::string& message() const noexcept { return text; }
};

struct Offer {
  PublicKey key;
  std::string comment;
};

// A connection's client process chain. The process table is read the first
// time a request needs the chain (a confirmation, an approval, a usage line)
// and the reading is kept for the rest of the connection; copies share it.
// Listing keys of an unlocked vault never needs it, so it costs nothing there.
class ClientChain {
 public:
  ClientChain() = default;  // no process id: the empty chain
  explicit ClientChain(std::function<peer::Client()> read);
  const peer::Client& get() const;
  bool read() const noexcept;  // whether the table has been read yet

 private:
  struct Once {
    std::once_flag flag;
    std::function<peer::Client()> read;
    peer::Client client;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Once> once_;
};

struct Peer {
  ClientChain chain;
  std::optional<std::uint32_t> pid;
  std::optional<PublicKey> host_key;
  bool forwarded = false;
  // The connecting process's executable, read when the connection was accepted.
  std::optional<peer::Exe> exe;

  const peer::Client& client() const { return chain.get(); }
};

// Implemented by the application; shared by every connection and called
// from several connection threads at once. Both calls may block (a
// confirmation, an unlock) on the connection's own thread.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<Offer> identities(const Peer& peer) = 0;
  virtual std::expected<Signature, std::string> sign(const Peer& peer, const PublicKey& key,
                                                     std::span<const std::uint8_t> data, std::uint32_t flags) = 0;
};

// What the application adds to the protocol: how a connection learns its
// client's process chain (the live process table when empty) and where the
// refusal lines go ("SSH Agent 拒绝签名：{}", never to the client).
struct Hooks {
  std::function<peer::Client(std::uint32_t pid)> chain;
  std::function<void(const std::string& line)> log;
};

// One connection's state and request handling, apart from the socket.
class Conn {
 public:
  Conn(std::shared_ptr<Backend> backend, std::optional<std::uint32_t> pid, Hooks hooks = {},
       std::optional<peer::Exe> exe = std::nullopt);

  // The reply to one message (its body after the length): a request that is
  // unknown or does not decode gets SSH_AGENT_FAILURE, as from OpenSSH's
  // agent. None only for a message without even a type byte: the connection
  // then ends without a reply.
  std::optional<Bytes> handle(std::span<const std::uint8_t> message);

  // The Peer as the backend sees it; its chain is read once, when first used.
  Peer peer();

  const std::optional<PublicKey>& host_key() const noexcept { return host_key_; }
  bool forwarded() const noexcept { return forwarded_; }

 private:
  std::optional<Bytes> request_identities();
  std::optional<Bytes> sign(std::span<const std::uint8_t> body);
  std::optional<Bytes> extension(std::span<const std::uint8_t> body);

  std::shared_ptr<Backend> backend_;
  std::optional<std::uint32_t> pid_;
  std::optional<peer::Exe> exe_;
  Hooks hooks_;
  std::optional<ClientChain> chain_;
  std::optional<PublicKey> host_key_;
  bool forwarded_ = false;
};

// Clients send their first request as soon as they have connected (ssh,
// ssh-add and git all do). One that has not sent a whole request within this
// time is closed, so connections that say nothing cannot hold the agent's
// places for the whole idle limit; ten seconds still leave room for a
// machine under heavy load.
inline constexpr std::chrono::milliseconds kFirstRequest{10'000};

// How many connections the server holds and for how long an idle one is
// kept. Tests lower them.
struct Limits {
  // At the cap a new client takes the place of the connection idle longest
  // with no request in flight (one waiting for the user is never closed);
  // while every connection has one, the new client waits unanswered until a
  // connection ends or finishes its request.
  std::size_t max_connections = 256;
  std::chrono::milliseconds idle{10 * 60 * 1000};   // no request and no read for this long: closed
  std::chrono::milliseconds first_request = kFirstRequest;  // no whole first request by then: closed
  std::chrono::milliseconds pause{200};              // after running out of descriptors or memory
};

class Server {
 public:
  // Creates the missing parent folders (0700), replaces a stale socket and
  // binds a listening socket born with permission bits 0600.
  static std::expected<std::unique_ptr<Server>, AgentError> bind(const std::filesystem::path& path);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts connections until stop() (then answers success) or until
  // accepting fails for good ("Agent: I/O error: {}"). Running out of file
  // descriptors or memory only pauses accepting (logged through the hooks)
  // until a connection closes. Each connection is served by a thread of the
  // pool (idle ones reused) until its client closes it, stays idle past the
  // limits or, at the cap, gives way to a new client (see Limits).
  std::expected<void, AgentError> run(std::shared_ptr<Backend> backend, Hooks hooks = {}, Limits limits = {});

  // Ends run() from any thread; connections already accepted go on.
  void stop() noexcept;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  Server(int fd, int wake_read, int wake_write, std::filesystem::path path);

  int fd_ = -1;
  int wake_[2] = {-1, -1};  // stop() writes here to end the accept wait
  std::filesystem::path path_;
};

// Closes every open connection of every server of the process and waits
// until no thread serves one any more (at process end, after the backend has let
// go of its waiting requests).
void close_all_connections() noexcept;

}  // namespace zq::ssh::agent
