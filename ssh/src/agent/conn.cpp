// One agent connection's requests: the request table of the protocol.

#include <zq/ssh/agent.hpp>
#include <zq/ssh/wire.hpp>

namespace zq::ssh::agent {
namespace {

// A reply that is only its type byte; like the other replies built here, it carries no length
// prefix.
Bytes single(Msg m) { return Bytes{m}; }

// Copies the writer's wiped buffer into a plain vector; the replies hold public keys, comments and
// signatures, not private fields.
Bytes to_bytes(const core::SecretBytes& b) { return Bytes(b.data(), b.data() + b.size()); }

// An SSH signature blob: string algorithm, string bytes, nothing after.
std::optional<Signature> parse_signature(std::span<const std::uint8_t> blob) {
  // The reader hands out views into the blob, so the result copies both parts and can outlive the
  // message.
  wire::Reader r(blob);
  auto alg = r.text();
  auto bytes = r.string();
  if (!alg || !bytes || !r.empty()) return std::nullopt;
  return Signature{std::string(*alg), Bytes(bytes->begin(), bytes->end())};
}

}  // namespace

Conn::Conn(std::shared_ptr<Backend> backend, std::optional<std::uint32_t> pid, Hooks hooks,
           std::optional<peer::Exe> exe)
    : backend_(std::move(backend)), pid_(pid), exe_(std::move(exe)), hooks_(std::move(hooks)) {}

ClientChain::ClientChain(std::function<peer::Client()> read) : once_(std::make_shared<Once>()) {
  once_->read = std::move(read);
}

const peer::Client& ClientChain::get() const {
  // Gives a chain without a process id something to return by reference that outlives every
  // caller.
  static const peer::Client empty;
  if (!once_) return empty;
  // Concurrent callers wait here for the first one to finish. If the reading throws, the flag
  // stays unset and the next call tries again.
  std::call_once(once_->flag, [o = once_.get()] {
    o->client = o->read();
    // Drops the function and whatever it captured, since it is not needed again.
    o->read = nullptr;
    // Stored last with release order, so a thread that sees true through read() also sees the
    // filled client.
    o->done.store(true, std::memory_order_release);
  });
  return once_->client;
}

bool ClientChain::read() const noexcept { return once_ && once_->done.load(std::memory_order_acquire); }

// The chain is kept in chain_, so every Peer made here shares one reading. The host key and
// forwarded flag are copied as they stand, so a later session binding does not change a Peer
// already handed out.
Peer Conn::peer() {
  if (!chain_) {
    if (!pid_)
      chain_ = ClientChain{};
    else
      chain_ = ClientChain([pid = *pid_, chain = hooks_.chain] { return chain ? chain(pid) : peer::chain(pid); });
  }
  return Peer{*chain_, pid_, host_key_, forwarded_, exe_};
}

std::optional<Bytes> Conn::handle(std::span<const std::uint8_t> message) {
  wire::Reader r(message);
  auto type = r.byte();
  if (!type) return std::nullopt;
  // Like OpenSSH's agent, a request we do not know or cannot decode is
  // refused and the connection stays usable for what follows it.
  switch (*type) {
    case kRequestIdentities: return request_identities();
    case kSignRequest: return sign(r.rest());
    case kExtension: return extension(r.rest());
    case kAddIdentity:
    case kRemoveIdentity:
    case kRemoveAllIdentities:
    case kAddSmartcardKey:
    case kRemoveSmartcardKey:
    case kLock:
    case kUnlock:
    case kAddIdConstrained:
    case kAddSmartcardKeyConstrained:
    default: return single(kFailure);
  }
}

std::optional<Bytes> Conn::request_identities() {
  auto offers = backend_->identities(peer());
  wire::Writer w;
  w.byte(kIdentitiesAnswer);
  w.u32(static_cast<std::uint32_t>(offers.size()));
  for (const auto& o : offers) {
    w.string(std::span<const std::uint8_t>(o.key.blob()));
    w.string(std::string_view(o.comment));
  }
  return to_bytes(w.bytes());
}

// The key blob and data are views into the caller's message, which must stay alive until the
// backend returns, even when it waits for the user.
std::optional<Bytes> Conn::sign(std::span<const std::uint8_t> body) {
  wire::Reader r(body);
  auto blob = r.string();
  auto data = r.string();
  auto flags = r.u32();
  if (!blob || !data || !flags) return single(kFailure);
  // A certificate gives the key it certifies.
  auto key = PublicKey::from_blob(*blob);
  if (!key) return single(kFailure);
  auto sig = backend_->sign(peer(), *key, *data, *flags);
  if (!sig) {
    if (hooks_.log) hooks_.log("SSH Agent 拒绝签名：" + sig.error());
    return single(kFailure);
  }
  wire::Writer w;
  w.byte(kSignResponse);
  // The signature is nested: its encoding already holds two length-prefixed strings, and the whole
  // is wrapped in one more.
  w.string(std::span<const std::uint8_t>(sig->encode()));
  return to_bytes(w.bytes());
}

std::optional<Bytes> Conn::extension(std::span<const std::uint8_t> body) {
  wire::Reader r(body);
  auto name = r.text();
  if (!name) return single(kFailure);
  // An unknown extension gets its own failure code, while a request whose name cannot be read gets
  // the general one.
  if (*name != kSessionBind) return single(kExtensionFailure);
  auto host = r.string();
  auto session = r.string();
  auto sig_blob = r.string();
  auto fwd = r.byte();
  // Leftover bytes refuse the binding as surely as a missing field.
  if (!host || !session || !sig_blob || !fwd || !r.empty()) return single(kExtensionFailure);
  auto key = PublicKey::from_blob(*host);
  auto sig = parse_signature(*sig_blob);
  if (!key || !sig) return single(kExtensionFailure);
  // A binding that does not verify records nothing and is refused, so the
  // client does not take its session for bound.
  if (!verify(*key, *session, *sig)) return single(kFailure);
  // Both fields change together, only after verification, so they describe the latest valid
  // binding. Any nonzero byte counts as forwarded.
  host_key_ = std::move(*key);
  forwarded_ = *fwd != 0;
  return single(kSuccess);
}

}  // namespace zq::ssh::agent
