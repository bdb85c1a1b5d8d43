// The agent's locked-state cache payload and the key-files manifest, both
// JSON read back from disk. Any bytes must be answered (a payload or none, a
// manifest or the empty one), and what was read must write and read again
// as the same thing.

#include <zq/app/agent.hpp>
#include <zq/app/ssh_files.hpp>

#include "fuzz_check.hpp"

namespace agent = zq::app::agent;
namespace files = zq::app::ssh_files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);

  if (auto payload = agent::parse_payload(text)) {
    const auto again = agent::parse_payload(agent::payload_text(*payload).view());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->saved_at == payload->saved_at);
    FUZZ_CHECK(again->keys.size() == payload->keys.size());
    FUZZ_CHECK(agent::keys_digest(again->keys) == agent::keys_digest(payload->keys));
    for (std::size_t i = 0; i < payload->keys.size(); ++i) {
      FUZZ_CHECK(again->keys[i].name == payload->keys[i].name);
      FUZZ_CHECK(again->keys[i].private_key.view() == payload->keys[i].private_key.view());
    }
    (void)agent::Cached::from(std::move(*payload));
  }

  const files::Manifest m = files::parse_manifest(text);
  (void)m.empty();
  return 0;
}
