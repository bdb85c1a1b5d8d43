// The biometric module built into the Linux application: no secure hardware,
// so every path answers "unsupported" and nothing is ever stored.

#include <zq/native/biometric/biometric.hpp>
#include <zq/native/biometric/zq_biometric.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace zq::biometric {
namespace {

TEST(ShippedModule, AnswersUnsupportedWithATextThatFits) {
  EXPECT_EQ(zq_bio_probe(), ZQ_BIO_PROBE_UNSUPPORTED);

  // All buffers start zeroed, so the checks below can tell that a refused enrolment left the
  // length and the secret untouched.
  std::array<std::uint8_t, 4096> key_data{};
  std::array<std::uint8_t, 64> public_key{};
  std::array<std::uint8_t, 32> secret{};
  std::array<char, 512> error{};
  intptr_t length = 0;
  EXPECT_EQ(zq_bio_enroll("p", true, key_data.data(), 4096, &length, public_key.data(), secret.data(),
                          error.data(), 512),
            ZQ_BIO_UNSUPPORTED);
  EXPECT_GT(std::strlen(error.data()), 0u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(secret, (std::array<std::uint8_t, 32>{}));

  // Prefilled with a non-zero byte, so the NUL at index 5 can only come from the call. A strlen of
  // 5 also rules out an earlier NUL: the six bytes hold five of text and the terminator.
  std::array<char, 6> small{};
  small.fill('x');
  EXPECT_EQ(zq_bio_derive("p", key_data.data(), 1, public_key.data(), 64, secret.data(), small.data(), 6),
            ZQ_BIO_UNSUPPORTED);
  EXPECT_EQ(small[5], '\0');  // cut to capacity - 1 bytes, then NUL
  EXPECT_EQ(std::strlen(small.data()), 5u);
  // With no error buffer at all the result code must still come back, since a caller may not want
  // the text.
  EXPECT_EQ(zq_bio_derive("p", nullptr, 0, nullptr, 0, secret.data(), nullptr, 0), ZQ_BIO_UNSUPPORTED);
}

TEST(ShippedModule, TheBridgeReportsUnsupportedAndStoresNothing) {
  auto mem = std::make_shared<keystore::MemoryBackend>();
  keystore::Store store(mem);
  EXPECT_EQ(imp::probe(), Probe::Unsupported);
  // Both modes must fail alike; the write count checked after the loop covers the two attempts
  // together.
  for (bool interactive : {false, true}) {
    auto enrolled = imp::enroll("acct", interactive, store);
    ASSERT_FALSE(enrolled.has_value());
    EXPECT_EQ(enrolled.error(), BiometricError::Unsupported());
  }
  EXPECT_EQ(mem->counts().writes, 0);

  // Planted after the write count was read. An entry now exists under this name, so the expected
  // answer is still "unsupported" even with something stored.
  mem->put_outside("acct/biometric-se-key", std::vector<std::uint8_t>(100, 1));
  auto derived = imp::device_key("acct", kUnlockPrompt, store);
  ASSERT_FALSE(derived.has_value());
  EXPECT_EQ(derived.error().code(), "unsupported");
}

}  // namespace
}  // namespace zq::biometric
