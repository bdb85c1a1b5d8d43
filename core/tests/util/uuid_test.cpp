#include "zq/core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace zq::core;

TEST(Uuid, V7HasVersionVariantTimeAndIncreases) {
  std::set<std::string> seen;
  std::string prev;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = uuid_v7();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(is_uuid_text(id));
    EXPECT_EQ(id[14], '7');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_GT(id, prev);  // canonical text sorts like the bytes
    prev = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Uuid, V4HasVersionAndVariant) {
  const std::string a = uuid_v4(), b = uuid_v4();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

TEST(Uuid, V5MatchesKnownVector) {
  // RFC 4122 DNS namespace and "www.example.com" (widely published value).
  const auto dns = uuid_parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(dns);
  EXPECT_EQ(uuid_v5(*dns, std::string_view("www.example.com")), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

TEST(Uuid, ParseAcceptsOnlyCanonicalShape) {
  EXPECT_TRUE(is_uuid_text("0190A1B2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"));
  for (const char* bad : {"", "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5",
                          "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5bb", "../../etc/passwd/aaaaaaaaaaaaaaaaaaaaaaaa",
                          "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", "0190a1b2+c3d4-7e5f-8a9b-0c1d2e3f4a5b"})
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
  const auto b = uuid_parse("0190A1B2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(uuid_to_string(*b), "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
}
