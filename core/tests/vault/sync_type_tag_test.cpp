// Type tags: the keyed names of item types on the sync server.
#include <gtest/gtest.h>

#include <set>

#include "zq/core/vault_sync.hpp"

using namespace zq::vault;
using zq::crypto::Key32;

namespace {

Key32 counting_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return *Key32::from_bytes(bytes);
}

TEST(TypeTag, KnownValueForAFixedKey) {
  // HMAC-SHA256(00 01 .. 1f, "zq-type-tag:note"), first 16 bytes, base64;
  // computed independently with openssl dgst. Other devices derive the same.
  EXPECT_EQ(type_tag(counting_key(), ItemType::Note), "Ble9SDq5glMUoxGIeDSERw==");
}

TEST(TypeTag, RoundTripsUnderItsKeyOnly) {
  const Key32 key = counting_key();
  const Key32 other = *Key32::generate();
  std::set<std::string> seen;
  for (ItemType t : kItemTypes) {
    const std::string tag = type_tag(key, t);
    EXPECT_EQ(tag.size(), 24u);
    EXPECT_TRUE(tag.ends_with("==")) << tag;
    EXPECT_EQ(type_tag(key, t), tag);  // stable
    EXPECT_EQ(type_from_tag(key, tag), t);
    EXPECT_EQ(type_from_tag(other, tag), std::nullopt);
    seen.insert(tag);
  }
  EXPECT_EQ(seen.size(), kItemTypes.size());
  EXPECT_EQ(type_from_tag(key, "note"), std::nullopt);
  EXPECT_EQ(type_from_tag(key, ""), std::nullopt);
}

}  // namespace
