// minisign public-key and signature files as the manifest and the build
// carry them (base64 of the file): any bytes parse or are refused, and a
// parsed signature never verifies against a key it was not made with.

#include <zq/app/updater.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq::app::updater;
  const auto text = zq::fuzz::as_text(data, size);
  auto key = parse_public_key(text);
  auto sig = parse_signature(text);
  if (sig) {
    PublicKey zero;
    zero.key_id = sig->key_id;
    const std::uint8_t package[] = {1, 2, 3};
    FUZZ_CHECK(!verify(zero, *sig, package, "0.6.0").has_value());
  }
  (void)key;
  return 0;
}
