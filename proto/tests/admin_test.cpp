// Records of devices and administration: read from the server, handed on to
// the front end in the same form, and the two request bodies.

#include <zq/proto/admin.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zq::proto {
namespace {

// Reads invites, devices, users and server statistics from JSON and writes them out again, since
// the text handed on must have a fixed key order, nulls for unset optionals and no unknown keys.
// Sample texts list their keys in the order write uses, so one constant serves as input and as
// expected output. Lists are read as vectors that keep their order and fail as a whole when one
// element fails. The request bodies are checked by writing, and the closing test reads back what
// write gave.
TEST(AdminRead, InviteWithOnlyRequiredKeysIsHandedOnWithNulls) {
  const auto r = read<Invite>(R"({"expires_at":2,"id":"inv1","created_at":1})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->code || r->note || r->used_by_email || r->used_at);
  EXPECT_EQ(write(*r),
            R"({"code":null,"id":"inv1","note":null,"created_at":1,"expires_at":2,)"
            R"("used_by_email":null,"used_at":null})");
}

TEST(AdminRead, InviteOptionalsReadWhenPresentAndNullWhenNull) {
  const std::string full =
      R"({"code":"K7Q2","id":"i","note":" ","created_at":1,"expires_at":2,"used_by_email":"u@x","used_at":3})";
  const auto r = read<Invite>(full);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, (Invite{"K7Q2", "i", " ", 1, 2, "u@x", 3}));
  // The input comes back byte for byte only because it has each key, in written order and without
  // spaces between tokens.
  EXPECT_EQ(write(*r), full);

  const auto nulls = read<Invite>(
      R"({"code":null,"id":"i","note":null,"created_at":1,"expires_at":2,"used_by_email":null,"used_at":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(*nulls, (Invite{std::nullopt, "i", std::nullopt, 1, 2, std::nullopt, std::nullopt}));

  // Optional covers absent and null, not a wrong type: a quoted 3 is refused for used_at and does
  // not become an unset value.
  EXPECT_FALSE(read<Invite>(R"({"id":"i","created_at":1,"expires_at":2,"used_at":"3"})").has_value());
  EXPECT_FALSE(read<Invite>(R"({"id":"i","created_at":1,"expires_at":2,"code":7})").has_value());
}

TEST(AdminRead, MissingKeysAreNamedInTableOrder) {
  EXPECT_EQ(read<Invite>(R"({"id":"i","created_at":1})").error().detail, "missing field `expires_at`");
  // Both created_at and expires_at are missing; the one earlier in the record's table is named,
  // whatever the order in the body.
  EXPECT_EQ(read<Invite>(R"({"id":"i"})").error().detail, "missing field `created_at`");
  EXPECT_EQ(read<Device>(R"({"current":true})").error().detail, "missing field `id`");
}

constexpr const char* kDevice =
    R"({"id":"d1","name":"Mac mini","platform":"macos","created_at":10,"last_seen":20,"current":true})";

TEST(AdminRead, DeviceCurrentMustBeABoolean) {
  const auto r = read<Device>(kDevice);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, (Device{"d1", "Mac mini", "macos", 10, 20, true}));

  for (const char* current : {"1", R"("true")", "null"}) {
    std::string body = kDevice;
    // The search finds the value of current because no earlier part of kDevice contains the text
    // true.
    body.replace(body.find("true"), 4, current);
    EXPECT_FALSE(read<Device>(body).has_value()) << current;
  }
  // A device without current is refused; the flag does not default to false.
  EXPECT_EQ(read<Device>(R"({"id":"d","name":"n","platform":"p","created_at":1,"last_seen":2})")
                .error()
                .detail,
            "missing field `current`");
}

TEST(AdminRead, DeviceExtraKeyIsNotHandedOn) {
  const std::string body =
      R"({"os_version":"14.2","id":"d1","name":"Mac mini","platform":"macos","created_at":10,"last_seen":20,"current":true})";
  const auto r = read<std::vector<Device>>("[" + body + "]");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The unknown os_version is dropped while reading, so the written list equals the plain sample
  // in brackets.
  EXPECT_EQ(write(*r), std::string("[") + kDevice + "]");
}

TEST(AdminRead, ListsKeepServerOrderAndFailWhole) {
  const auto empty = read<std::vector<Device>>(" [] ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(write(*empty), "[]");

  // d1 stands before d0 on purpose: a reader that sorted by id would swap them and fail the checks
  // below.
  const std::string two = std::string("[") + kDevice + "," +
                          R"({"id":"d0","name":"b","platform":"linux","created_at":1,"last_seen":2,"current":false}])";
  const auto list = read<std::vector<Device>>(two);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "d1");
  EXPECT_EQ((*list)[1].id, "d0");
  EXPECT_EQ(write(*list), two);

  // The first element is good, yet no partial list comes back. The second has an id, so name is
  // the next missing key.
  const auto one_bad = read<std::vector<Device>>(std::string("[") + kDevice + R"(,{"id":"x"}])");
  ASSERT_FALSE(one_bad.has_value());
  EXPECT_EQ(one_bad.error().detail, "missing field `name`");

  const auto not_list = read<std::vector<Device>>(kDevice);
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error().detail, "invalid type: map, expected a sequence");
}

constexpr const char* kUser =
    R"({"id":"u1","email":"a@x","role":"admin","created_at":1,"disabled":false,"device_count":2,"item_count":30,"used_bytes":4096})";

TEST(AdminRead, UserQuotaAbsentOrNullIsHandedOnAsNull) {
  // Inserting at size minus one puts the new member just before the closing brace. The result is
  // copied into expected before the temporary string it refers to is destroyed.
  const std::string expected = std::string(kUser).insert(std::string(kUser).size() - 1, R"(,"quota_bytes":null)");
  const auto absent = read<AdminUser>(kUser);
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_FALSE(absent->quota_bytes.has_value());
  EXPECT_EQ(absent->role, Role::Admin);
  EXPECT_EQ(write(*absent), expected);

  const auto null = read<AdminUser>(expected);
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(*null, *absent);

  const std::string limited = std::string(kUser).insert(std::string(kUser).size() - 1, R"(,"quota_bytes":1073741824)");
  const auto quota = read<AdminUser>(limited);
  ASSERT_TRUE(quota.has_value());
  EXPECT_EQ(quota->quota_bytes, 1073741824);
  EXPECT_EQ(write(*quota), limited);
}

TEST(AdminRead, UnknownRoleFailsTheWholeUserList) {
  std::string bad = kUser;
  bad.replace(bad.find(R"("admin")"), 7, R"("owner")");
  const auto r = read<std::vector<AdminUser>>(std::string("[") + kUser + "," + bad + "]");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProtoErrorKind::UnknownVariant);
}

// Replaces one value in a sample body: for items it starts after the colon and stops at the next
// comma or brace, taking out 120. The key must be one of those in the body, since a failed search
// is not checked and would give a wrong offset.
std::string stats_with(std::string_view key, std::string_view value) {
  std::string body =
      R"({"accounts":3,"items":120,"disk_total_bytes":500107862016,"disk_free_bytes":1000,"version":"1.4.0"})";
  const std::string needle = "\"" + std::string(key) + "\":";
  const auto at = body.find(needle) + needle.size();
  body.replace(at, body.find_first_of(",}", at) - at, value);
  return body;
}

TEST(AdminRead, ServerStatsRanges) {
  const auto max = read<ServerStats>(stats_with("disk_free_bytes", "18446744073709551615"));
  ASSERT_TRUE(max.has_value()) << max.error().message();
  // The top of the unsigned range must survive exactly; a detour through a signed integer or a
  // double would change it.
  EXPECT_EQ(max->disk_free_bytes, UINT64_MAX);
  EXPECT_EQ(write(*max), stats_with("disk_free_bytes", "18446744073709551615"));

  const auto negative = read<ServerStats>(stats_with("disk_free_bytes", "-1"));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().detail, "invalid value: integer `-1`, expected u64");
  // One above the unsigned maximum is refused for a byte total, and on the next line one above the
  // signed maximum for accounts, a signed count.
  EXPECT_FALSE(read<ServerStats>(stats_with("disk_total_bytes", "18446744073709551616")).has_value());
  EXPECT_FALSE(read<ServerStats>(stats_with("accounts", "9223372036854775808")).has_value());
  // A whole number spelled with a fraction does not count as an integer.
  EXPECT_FALSE(read<ServerStats>(stats_with("items", "3.0")).has_value());
  EXPECT_FALSE(read<ServerStats>(stats_with("version", "1")).has_value());
}

TEST(AdminWrite, RequestBodiesAlwaysCarryEveryKey) {
  EXPECT_EQ(write(UpdateUserRequest{true, std::nullopt}), R"({"disabled":true,"quota_bytes":null})");
  EXPECT_EQ(write(UpdateUserRequest{}), R"({"disabled":null,"quota_bytes":null})");
  // Writing checks no range, so a negative quota goes out as it is; likewise the note of spaces
  // below is not trimmed.
  EXPECT_EQ(write(UpdateUserRequest{false, -5}), R"({"disabled":false,"quota_bytes":-5})");
  EXPECT_EQ(write(CreateInviteRequest{}), R"({"note":null})");
  EXPECT_EQ(write(CreateInviteRequest{"   "}), R"({"note":"   "})");
}

TEST(AdminRoundTrip, WrittenRecordsReadBack) {
  // Between them the two invites set and unset each optional field, and include a negative time
  // and a zero.
  const std::vector<Invite> invites{Invite{"c", "i", std::nullopt, 1, 2, "e", 3},
                                    Invite{std::nullopt, "j", "n", -1, 0, std::nullopt, std::nullopt}};
  EXPECT_EQ(read<std::vector<Invite>>(write(invites)), invites);
  const std::vector<AdminUser> users{AdminUser{"u", "e", Role::Member, 1, true, 0, 0, 0, 7}};
  EXPECT_EQ(read<std::vector<AdminUser>>(write(users)), users);
  // Holds the ends of the signed range and the top of the unsigned one, so a narrowing in either
  // direction would show up.
  const ServerStats stats{INT64_MIN, INT64_MAX, 0, UINT64_MAX, "v"};
  EXPECT_EQ(read<ServerStats>(write(stats)), stats);
  const UpdateUserRequest update{true, 10};
  EXPECT_EQ(read<UpdateUserRequest>(write(update)), update);
}

}  // namespace
}  // namespace zq::proto
