// The SSH wire reader over arbitrary bytes, driven by the input itself: it
// never reads past its input, and every mpint it accepts writes back to the
// same bytes.

#include <zq/ssh/key.hpp>
#include <zq/ssh/wire.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> all(data, size);
  zq::ssh::wire::Reader r(all);
  while (!r.empty()) {
    const std::size_t before = r.rest().size();
    const auto op = r.byte();
    if (!op) break;
    bool progressed = true;
    switch (*op % 4) {
      case 0: progressed = r.u32().has_value(); break;
      case 1: progressed = r.string().has_value(); break;
      case 2: {
        const auto saved = r.rest();
        auto m = r.mpint();
        if (m) {
          zq::ssh::wire::Writer w;
          w.mpint(*m);
          const auto consumed = saved.first(saved.size() - r.rest().size());
          FUZZ_CHECK(w.bytes().size() == consumed.size());
          FUZZ_CHECK(std::equal(consumed.begin(), consumed.end(), w.bytes().begin()));
        }
        progressed = m.has_value();
        break;
      }
      case 3: (void)zq::ssh::PublicKey::from_blob(r.rest()); break;
    }
    FUZZ_CHECK(r.rest().size() < before);
    if (!progressed) break;
  }
  return 0;
}
