/*
 * Checks that sealed data opens only with the key and associated data it was sealed with, and that
 * the byte layouts of both stay fixed. Most envelope tests seal a value, change one thing (a byte,
 * the length, the key or a field of the associated data) and expect a specific error from opening
 * it. Opening checks the length first, then the version byte, then authentication, and the
 * expected errors depend on that order. The associated data tests compare raw bytes instead, since
 * any change in that encoding would make existing envelopes impossible to open.
 */
#include <zq/core/crypto/envelope.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zq::crypto {
namespace {

// Returns a view that owns nothing, so the text must outlive its use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Envelope : public ::testing::Test {
 protected:
  // Generated anew for each test, so nothing here can depend on particular key bytes.
  Key32 key = Key32::generate().value();
  Aad aad = Aad::item("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "api_key");
};

TEST_F(Envelope, LayoutAndRoundTrip) {
  const auto empty = seal(key, aad, {}).value();
  // The overhead is 41 bytes: 1 for the version, 24 for the nonce and 16 for the tag. Ciphertext
  // is as long as its plaintext, so an empty message gives exactly 41.
  EXPECT_EQ(empty.size(), 41u);
  EXPECT_EQ(empty[0], 1);
  const auto opened = open(key, aad, empty).value();
  EXPECT_TRUE(opened.empty());

  const std::string body = R"({"name":"github","secret":"ghp_x"})";
  const auto a = seal(key, aad, bytes_of(body)).value();
  const auto b = seal(key, aad, bytes_of(body)).value();
  EXPECT_EQ(a.size(), body.size() + 41);
  EXPECT_NE(a, b);  // fresh nonce each time
  // Bytes 1 to 24 are the nonce. Comparing them alone shows that the nonce itself changed, not
  // just the bytes after it.
  EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 1, a.begin() + 25),
            std::vector<std::uint8_t>(b.begin() + 1, b.begin() + 25));
  EXPECT_EQ(open(key, aad, a).value().view(), body);
  EXPECT_EQ(open(key, aad, b).value().view(), body);
}

TEST_F(Envelope, FramingErrorsInOrder) {
  EXPECT_EQ(open(key, aad, {}).error(), CryptoError::Format);
  // One byte below the minimum of 41.
  std::vector<std::uint8_t> forty(40, 0);
  forty[0] = 2;  // a bad version byte on a too-short input still reports the length
  EXPECT_EQ(open(key, aad, forty).error(), CryptoError::Format);
  std::vector<std::uint8_t> v2 = seal(key, aad, {}).value();
  v2[0] = 2;
  const auto err = open(key, aad, v2).error();
  // The error carries the version it found, so comparing it checks the number as well as the kind.
  EXPECT_EQ(err, CryptoError::UnsupportedVersion(2));
  EXPECT_EQ(err.message(), "不支持的密文版本 2");
  v2[0] = 0;
  EXPECT_EQ(open(key, aad, v2).error(), CryptoError::UnsupportedVersion(0));
}

TEST_F(Envelope, EveryFlippedBitFailsAuthentication) {
  const auto sealed = seal(key, aad, bytes_of("0123456789")).value();
  // Starts at 1 because a changed byte 0 is reported as an unsupported version before
  // authentication runs. Ten bytes of text seal to 51, so 50 positions with 8 bits each make 400
  // attempts.
  for (std::size_t i = 1; i < sealed.size(); ++i) {  // nonce, ciphertext, tag
    for (int bit = 0; bit < 8; ++bit) {
      auto damaged = sealed;
      damaged[i] ^= static_cast<std::uint8_t>(1u << bit);
      ASSERT_EQ(open(key, aad, damaged).error(), CryptoError::Decrypt) << i << ":" << bit;
    }
  }
  // At 50 bytes this is still above the minimum length, so the failure comes from the tag and not
  // from the framing check.
  auto truncated = sealed;
  truncated.pop_back();
  EXPECT_EQ(open(key, aad, truncated).error(), CryptoError::Decrypt);
  EXPECT_EQ(open(Key32::generate().value(), aad, sealed).error(), CryptoError::Decrypt);
}

TEST_F(Envelope, AssociatedDataBindsOwnerAndPurpose) {
  const auto item = seal(key, Aad::item("A", "note"), bytes_of("x")).value();
  EXPECT_TRUE(open(key, Aad::item("A", "note"), item));
  EXPECT_EQ(open(key, Aad::item("B", "note"), item).error(), CryptoError::Decrypt);
  EXPECT_EQ(open(key, Aad::item("A", "api_key"), item).error(), CryptoError::Decrypt);
  // Same key, owner and purpose text; the constructor alone makes the associated data differ.
  EXPECT_EQ(open(key, Aad::device_local("A", "note"), item).error(), CryptoError::Decrypt);

  const auto chunk = seal(key, Aad::chunk("f", 3, false), bytes_of("data")).value();
  // open_chunk rebuilds the associated data from its arguments. A chunk therefore opens only under
  // its own id, index and final flag, which is how reordered or cut-off files are noticed.
  EXPECT_EQ(open_chunk(key, "f", 3, false, chunk).value().view(), "data");
  EXPECT_EQ(open_chunk(key, "f", 4, false, chunk).error(), CryptoError::Decrypt);
  EXPECT_EQ(open_chunk(key, "f", 3, true, chunk).error(), CryptoError::Decrypt);
  EXPECT_EQ(open_chunk(key, "f:thumb", 3, false, chunk).error(), CryptoError::Decrypt);
}

TEST(Aad, FieldsAreLengthPrefixed) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  std::vector<std::uint8_t> want = {0, 0, 0, 12};
  for (char c : std::string("zq-vault-key")) want.push_back(static_cast<std::uint8_t>(c));
  want.insert(want.end(), {0, 0, 0, 36});
  for (char c : id) want.push_back(static_cast<std::uint8_t>(c));
  const Aad a = Aad::vault_key(id);
  EXPECT_EQ(std::vector<std::uint8_t>(a.bytes().begin(), a.bytes().end()), want);
  // Two length prefixes of 4 bytes plus 12 and 36 bytes of text: 4 + 12 + 4 + 36 = 56.
  EXPECT_EQ(a.bytes().size(), 56u);

  // Joined without lengths, both pairs would read "abc" and be interchangeable.
  EXPECT_FALSE(Aad::device_local("ab", "c") == Aad::device_local("a", "bc"));

  auto hex = [](const Aad& x) {
    std::string s;
    for (auto b : x.bytes()) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
    return s;
  };
  // label, then fields; integers fixed-width big-endian.
  EXPECT_EQ(hex(Aad::chunk("id", 0x0102, true)),
            "00000008" "7a712d6368756e6b" "00000002" "6964" "00000008" "0000000000000102"
            "00000001" "01");
  // The first 60 hex digits are the 30 bytes before the final flag: 4 + 8 for the label, 4 + 2 for
  // the id, 4 + 8 for the index. A false flag is still written, as one zero byte.
  EXPECT_EQ(hex(Aad::chunk("id", 0, false)).substr(60), "0000000100");
  // The last field is a fixed 8-byte integer that the caller does not pass; changing it would stop
  // every sealed item from opening.
  EXPECT_EQ(hex(Aad::item("i", "t")),
            "00000007" "7a712d6974656d" "00000001" "69" "00000001" "74" "00000008"
            "0000000000000001");
}

TEST(Aad, LabelsOfEveryConstructor) {
  // The label is the first field; the account-bound ones carry the id next.
  struct Case {
    Aad aad;
    std::string label;
  };
  const Case cases[] = {
      {Aad(kKeyCheckLabel), "zq-key-check"},
      {Aad::item("i", "note"), "zq-item"},
      {Aad::chunk("s", 0, false), "zq-chunk"},
      {Aad::file_key("f"), "zq-file-key"},
      {Aad::vault_key("a"), "zq-vault-key"},
      {Aad::vault_key_device("a"), "zq-vault-key-device"},
      {Aad::vault_key_recovery("a"), "zq-vault-key-recovery"},
      {Aad::device_local("i", "k"), "zq-device-local"},
      {Aad::agent_cache("a"), "zq-agent-cache"},
  };
  for (const auto& c : cases) {
    const auto b = c.aad.bytes();
    // Guards the reads below, which would otherwise run past the end of a short value.
    ASSERT_GE(b.size(), 4 + c.label.size());
    const std::uint32_t len = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    EXPECT_EQ(len, c.label.size());
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 4 + len), c.label);
  }
  EXPECT_EQ(Aad(kKeyCheckLabel).bytes().size(), 16u);
  // The device slot is the fixed text "local".
  const Aad device = Aad::vault_key_device("a");  // bytes() is a view: keep its owner alive
  const auto dev = device.bytes();
  EXPECT_EQ(std::string(dev.end() - 5, dev.end()), "local");
  // Each of the three fields has a 4-byte length: the 19-byte label, the 1-byte account and the
  // 5-byte slot, 37 bytes in total.
  EXPECT_EQ(dev.size(), 4u + 19 + 4 + 1 + 4 + 5);
}

TEST_F(Envelope, IntoCallerBuffers) {
  std::vector<std::uint8_t> plain(1000, 0x42);
  std::vector<std::uint8_t> sealed(sealed_size(plain.size()));
  // The returned count is the number of bytes written, 1041 for this input of 1000.
  ASSERT_EQ(seal_into(key, aad, plain, sealed).value(), sealed.size());
  std::vector<std::uint8_t> back(plain.size());
  ASSERT_EQ(open_into(key, aad, sealed, back).value(), plain.size());
  EXPECT_EQ(back, plain);

  // A buffer one byte short is an error, never a truncated result.
  std::vector<std::uint8_t> small(sealed.size() - 1);
  EXPECT_EQ(seal_into(key, aad, plain, small).error(), CryptoError::Format);
  std::vector<std::uint8_t> small_plain(plain.size() - 1);
  EXPECT_EQ(open_into(key, aad, sealed, small_plain).error(), CryptoError::Format);
  // Overlapping input and output would corrupt the result: refused.
  std::vector<std::uint8_t> both(sealed_size(10));
  // The output has exactly the 51 bytes needed, so size cannot be the reason for the refusal; the
  // input is its first 10 bytes.
  EXPECT_EQ(seal_into(key, aad, std::span(both).subspan(0, 10), both).error(), CryptoError::Format);
}

}  // namespace
}  // namespace zq::crypto
