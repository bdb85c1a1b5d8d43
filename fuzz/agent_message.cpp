// One agent connection fed arbitrary messages: the input is split into
// length-prefixed messages as the socket frames them, and each goes through
// the request table. Every reply is one of the protocol's answers, and a
// message without a reply ends the connection as it would on the socket.

#include <zq/ssh/agent.hpp>
#include <zq/ssh/wire.hpp>

#include "fuzz_check.hpp"

namespace {

struct Backend : zq::ssh::agent::Backend {
  std::vector<zq::ssh::agent::Offer> identities(const zq::ssh::agent::Peer&) override { return {}; }
  std::expected<zq::ssh::Signature, std::string> sign(const zq::ssh::agent::Peer&, const zq::ssh::PublicKey&,
                                                      std::span<const std::uint8_t>, std::uint32_t) override {
    return std::unexpected(std::string("no"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace agent = zq::ssh::agent;
  auto backend = std::make_shared<Backend>();
  agent::Hooks hooks{[](std::uint32_t) { return zq::ssh::peer::Client{}; }, {}};
  agent::Conn conn(backend, 1234, hooks);
  zq::ssh::wire::Reader frames(std::span<const std::uint8_t>(data, size));
  while (auto message = frames.string()) {
    auto reply = conn.handle(*message);
    if (!reply) {
      FUZZ_CHECK(message->empty());  // everything with a type byte is answered
      break;
    }
    FUZZ_CHECK(!reply->empty());
    const std::uint8_t t = (*reply)[0];
    FUZZ_CHECK(t == agent::kFailure || t == agent::kSuccess || t == agent::kIdentitiesAnswer ||
               t == agent::kExtensionFailure);
  }
  return 0;
}
