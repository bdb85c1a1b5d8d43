// Records of accounts and sessions: exact bodies written, replies read.

#include <zq/proto/account.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zq::proto {
namespace {

// Builds account and session records in C++ and compares the whole text that write gives, then
// goes the other way and checks what read makes of a body or how it refuses it. Reading tests
// start from one complete bundle text, or from bundle_with, and change one part, so a failure
// points at that part. Byte fields are checked through their base64 form, optional fields as
// absent, null and empty, and kdf_params as free JSON. The last test joins both directions by
// reading back what was written.
Bytes bytes(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

JsonValue kdf() { return JsonValue{{"alg", "argon2id"}, {"m_kib", 65536}, {"t", 3}, {"p", 4}}; }

// Covers a record whose two optional fields are unset: both keys still appear, as null. An empty
// byte field differs from that and is written as "". The bytes fb ff split into the six-bit groups
// 62, 63 and 60, giving "+/8=", so both symbols that are special to the standard alphabet occur.
TEST(AccountWrite, RegisterRequestMinimalHasAllTenKeysWithNulls) {
  RegisterRequest r;
  r.account_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  r.email = "dev@example.com";
  r.auth_key = bytes({1, 2, 3});
  r.kdf_params = kdf();
  r.salt = bytes({0xff});
  r.wrapped_vault_key = bytes({0xfb, 0xff});
  r.key_check = bytes({});
  r.device = DeviceInfo{"work laptop", "linux"};
  EXPECT_EQ(write(r),
            R"({"invite_code":null,"account_id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)"
            R"("email":"dev@example.com","auth_key":"AQID",)"
            R"("kdf_params":{"alg":"argon2id","m_kib":65536,"p":4,"t":3},"salt":"/w==",)"
            R"("wrapped_vault_key":"+/8=","wrapped_by_recovery":null,"key_check":"",)"
            R"("device":{"name":"work laptop","platform":"linux"}})");
}

// With both optionals set, the same keys stand in the same places. One-byte fields show the
// padding: 4 is the bits 000001 00, filled up to 000001 000000, hence "BA==".
TEST(AccountWrite, RegisterRequestWithInviteAndRecovery) {
  RegisterRequest r;
  r.invite_code = "ABCD-1234";
  r.account_id = "a";
  r.email = "e";
  r.auth_key = bytes({0});
  r.kdf_params = kdf();
  r.salt = bytes({1});
  r.wrapped_vault_key = bytes({2});
  r.wrapped_by_recovery = bytes({3});
  r.key_check = bytes({4});
  r.device = DeviceInfo{"n", "p"};
  EXPECT_EQ(write(r),
            R"({"invite_code":"ABCD-1234","account_id":"a","email":"e","auth_key":"AA==",)"
            R"("kdf_params":{"alg":"argon2id","m_kib":65536,"p":4,"t":3},"salt":"AQ==",)"
            R"("wrapped_vault_key":"Ag==","wrapped_by_recovery":"Aw==","key_check":"BA==",)"
            R"("device":{"name":"n","platform":"p"}})");
}

TEST(AccountWrite, FreeJsonValueObjectsAreWrittenInByteOrder) {
  PreloginResponse r;
  // Upper case sorts first because B is 0x42 and a is 0x61. The object inside the array is sorted
  // too, x before y, and salt, never set here, comes out as empty text.
  r.kdf_params = JsonValue::parse(R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"B":-1,"a":"s"})");
  EXPECT_EQ(write(r), R"({"kdf_params":{"B":-1,"a":"s","b":{"a":[{"x":null,"y":true}],"z":1}},"salt":""})");
}

TEST(AccountWrite, LoginDeleteAndPrelogin) {
  // Four bytes fill one full group and leave one over: de ad be gives "3q2+", and ef gives "7w==".
  EXPECT_EQ(write(LoginRequest{"a@b.c", bytes({0xde, 0xad, 0xbe, 0xef}), {"mac", "linux"}}),
            R"({"email":"a@b.c","auth_key":"3q2+7w==","device":{"name":"mac","platform":"linux"}})");
  EXPECT_EQ(write(DeleteAccountRequest{bytes({1, 2})}), R"({"auth_key":"AQI="})");
  EXPECT_EQ(write(PreloginRequest{"a@b.c"}), R"({"email":"a@b.c"})");
}

// An unset old key is written as null and not dropped, so the body has the same three keys in both
// cases.
TEST(AccountWrite, ChangePasswordOfRecoveryFlowStartsWithNull) {
  EXPECT_EQ(write(ChangePasswordRequest{std::nullopt, bytes({1}), bytes({2})}),
            R"({"old_auth_key":null,"new_auth_key":"AQ==","wrapped_vault_key":"Ag=="})");
  EXPECT_EQ(write(ChangePasswordRequest{bytes({0}), bytes({1}), bytes({2})}),
            R"({"old_auth_key":"AA==","new_auth_key":"AQ==","wrapped_vault_key":"Ag=="})");
}

TEST(AccountWrite, TextEscapes) {
  const std::string email = std::string("q\"b\\s/\x01\x1f\b\t\n\f\r\x7f", 14) + "é中\xF0\x9F\x98\x80";
  EXPECT_EQ(write(PreloginRequest{email}),
            "{\"email\":\"q\\\"b\\\\s/\\u0001\\u001f\\b\\t\\n\\f\\r\x7f" "é中\xF0\x9F\x98\x80\"}");
  // The length must be passed: built from the literal alone, the string would stop at the NUL and
  // be empty.
  EXPECT_EQ(write(PreloginRequest{std::string("\0", 1)}), R"({"email":"\u0000"})");
}

TEST(AccountWrite, InvalidUtf8IsReplacedNotThrown) {
  // Only the bad byte turns into U+FFFD (ef bf bd), and its neighbours stay. The literal is split
  // because b is a hex digit and would otherwise be read as part of the \xff escape.
  EXPECT_EQ(write(PreloginRequest{"a\xff" "b"}), "{\"email\":\"a\xEF\xBF\xBD" "b\"}");
}

// Later tests search this text for exact pieces, such as "admin" or the salt, and replace them by
// a fixed length. Respelling a value here means changing those searches and lengths too.
constexpr const char* kBundle =
    R"({"account_id":"acc","email":"e@x","kdf_params":{"alg":"argon2id","m_kib":65536,"t":3,"p":4},)"
    R"("salt":"AAECAw==","wrapped_vault_key":"BAU=","wrapped_by_recovery":"Bg==","key_check":"Bw==",)"
    R"("role":"admin"})";

TEST(AccountRead, BundleReadsEveryField) {
  const auto r = read<AccountBundle>(kBundle);
  // ASSERT ends the test on failure, so the lines below do not dereference a result that holds an
  // error.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->account_id, "acc");
  EXPECT_EQ(r->email, "e@x");
  EXPECT_EQ(r->kdf_params, kdf());
  // The group AAEC decodes to 0, 1, 2 and Aw== to the single byte 3.
  EXPECT_EQ(r->salt, bytes({0, 1, 2, 3}));
  EXPECT_EQ(r->wrapped_vault_key, bytes({4, 5}));
  EXPECT_EQ(r->wrapped_by_recovery, bytes({6}));
  EXPECT_EQ(r->key_check, bytes({7}));
  EXPECT_EQ(r->role, Role::Admin);
}

// Gives a bundle body without wrapped_by_recovery and appends one member before the closing brace;
// an empty key appends nothing. Naming a key the base text already has would put it in the body
// twice.
std::string bundle_with(std::string_view key, std::string_view json_value) {
  std::string body = R"({"account_id":"acc","email":"e","kdf_params":null,"salt":"","wrapped_vault_key":"",)"
                     R"("key_check":"","role":"member")";
  if (!key.empty()) body += ",\"" + std::string(key) + "\":" + std::string(json_value);
  return body + "}";
}

TEST(AccountRead, RecoveryKeyAbsentNullOrEmpty) {
  const auto absent = read<AccountBundle>(bundle_with("", ""));
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_FALSE(absent->wrapped_by_recovery.has_value());
  EXPECT_EQ(absent->role, Role::Member);

  const auto null = read<AccountBundle>(bundle_with("wrapped_by_recovery", "null"));
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->wrapped_by_recovery.has_value());

  const auto empty = read<AccountBundle>(bundle_with("wrapped_by_recovery", R"("")"));
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->wrapped_by_recovery.has_value());
  // Present but empty is a third state: the optional holds zero bytes, whereas absent and null
  // both leave it unset.
  EXPECT_TRUE(empty->wrapped_by_recovery->empty());

  // "AQ" lacks its two pads. An optional field that holds bad text fails the read and does not
  // fall back to unset.
  const auto bad = read<AccountBundle>(bundle_with("wrapped_by_recovery", R"("AQ")"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ProtoErrorKind::InvalidValue);
}

TEST(AccountRead, FreeJsonValueAcceptsAnything) {
  for (const char* v : {"null", "7", "{}", R"("x")", R"([1,{"a":2}])", R"({"m_kib":-1.5})"}) {
    std::string body = kBundle;
    // The length is taken from the full text of the original object, so the replacement swaps the
    // whole value and leaves the comma after it.
    body.replace(body.find(R"({"alg")"), std::string(R"({"alg":"argon2id","m_kib":65536,"t":3,"p":4})").size(), v);
    const auto r = read<AccountBundle>(body);
    ASSERT_TRUE(r.has_value()) << v << ": " << r.error().message();
    EXPECT_EQ(r->kdf_params, JsonValue::parse(v)) << v;
  }
  // Inside a free value a repeated key is no fault: like any map, the last
  // value stands.
  std::string body = kBundle;
  // 13 is the length of the replaced text: 7 for the quoted key, 1 for the colon, 5 for the
  // digits.
  body.replace(body.find(R"("m_kib":65536)"), 13, R"("m_kib":1,"m_kib":2)");
  const auto r = read<AccountBundle>(body);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->kdf_params["m_kib"], 2);
}

TEST(AccountRead, RoleMustBeExactlyAdminOrMember) {
  std::string body = kBundle;
  const auto at = body.find(R"("admin")");
  // Each call edits its own copy, so the offset found once in body stays right. The 7 counts the
  // quotes around admin.
  const auto with_role = [&](std::string_view role) {
    std::string b = body;
    b.replace(at, 7, role);
    return read<AccountBundle>(b);
  };
  EXPECT_EQ(with_role(R"("member")")->role, Role::Member);
  const auto capital = with_role(R"("Admin")");
  ASSERT_FALSE(capital.has_value());
  EXPECT_EQ(capital.error().kind, ProtoErrorKind::UnknownVariant);
  EXPECT_EQ(capital.error().detail, "unknown variant `Admin`, expected `admin` or `member`");
  EXPECT_FALSE(with_role(R"("owner")").has_value());
  EXPECT_FALSE(with_role("null").has_value());
  EXPECT_FALSE(with_role("0").has_value());
  EXPECT_FALSE(with_role(R"({"admin":null})").has_value());

  // wrapped_by_recovery is missing here as well, yet only role is named, because the optional key
  // may be left out.
  const auto missing = read<AccountBundle>(
      R"({"account_id":"a","email":"e","kdf_params":{},"salt":"","wrapped_vault_key":"","key_check":""})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().detail, "missing field `role`");
}

// Each salt breaks one rule: no padding, the URL-safe alphabet, an escaped line feed, a space,
// leftover bits, or a value that is not text. In "AAECAx==" the x is 110001, whose last four bits
// should be zero, as they are in w, 110000.
TEST(AccountRead, MalformedByteFieldsFailTheWholeRecord) {
  for (const char* salt : {R"("AAECAw")", R"("-_-_")", R"("AAEC\nAw==")", R"("AAEC Aw==")",
                           R"("AAECAx==")", "null", "[0,1]", "12"}) {
    std::string body = kBundle;
    body.replace(body.find(R"("AAECAw==")"), 10, salt);
    const auto r = read<AccountBundle>(body);
    ASSERT_FALSE(r.has_value()) << salt;
    // The line feed in one salt is written as a JSON escape, so the body itself stays on one line.
    EXPECT_EQ(r.error().line, 1u);
  }
}

TEST(AccountRead, RepeatedSaltFails) {
  std::string body = kBundle;
  // Inserting after the opening brace makes the bundle's own salt the second one, which is then
  // refused although its value is well formed.
  body.insert(1, R"("salt":"AA==",)");
  const auto r = read<AccountBundle>(body);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail, "duplicate field `salt`");
}

TEST(AccountRead, SessionResponseNestsTheBundleAndFailsWithIt) {
  const std::string good = std::string(R"({"device_id":"d1","account":)") + kBundle + R"(,"token":"t0k"})";
  const auto r = read<SessionResponse>(good);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->token, "t0k");
  EXPECT_EQ(r->device_id, "d1");
  EXPECT_EQ(r->account.role, Role::Admin);

  std::string bad = good;
  bad.replace(bad.find(R"("admin")"), 7, R"("root")");
  const auto f = read<SessionResponse>(bad);
  ASSERT_FALSE(f.has_value());
  // The fault inside the nested bundle comes out with its own kind; the outer record does not
  // replace it.
  EXPECT_EQ(f.error().kind, ProtoErrorKind::UnknownVariant);

  const auto not_object = read<SessionResponse>(R"({"token":"t","device_id":"d","account":[]})");
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().detail, "invalid type: sequence, expected struct AccountBundle");
}

TEST(AccountRead, ErrorBodyNeedsBothKeys) {
  // The unknown key hint is skipped, while in the next body the missing code is a fault.
  const auto r = read<ErrorBody>(R"({"code":"quota_exceeded","message":"空间不足","hint":1})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (ErrorBody{"quota_exceeded", "空间不足"}));
  EXPECT_FALSE(read<ErrorBody>(R"({"message":"only"})").has_value());
}

TEST(AccountRoundTrip, WrittenRecordsReadBack) {
  RegisterRequest reg;
  reg.invite_code = "inv";
  reg.account_id = "acc";
  reg.email = "e@x";
  // The lengths cover each padding case: 72 bytes need no pad, 32 need one, 16 and 40 need two.
  reg.auth_key = Bytes(32, 0xa5);
  reg.kdf_params = kdf();
  reg.salt = Bytes(16, 0x11);
  reg.wrapped_vault_key = Bytes(72, 0x22);
  reg.key_check = Bytes(40, 0x33);
  reg.device = {"名字", "linux"};
  EXPECT_EQ(read<RegisterRequest>(write(reg)), reg);
  // Swaps which optional is set, so each of the two is read back once with a value and once as
  // null.
  reg.invite_code.reset();
  reg.wrapped_by_recovery = Bytes(72, 0x44);
  EXPECT_EQ(read<RegisterRequest>(write(reg)), reg);

  const auto bundle = read<AccountBundle>(kBundle);
  ASSERT_TRUE(bundle.has_value());
  const SessionResponse session{"tok", "dev", *bundle};
  EXPECT_EQ(read<SessionResponse>(write(session)), session);
  const ChangePasswordRequest change{std::nullopt, Bytes(32, 1), Bytes(72, 2)};
  EXPECT_EQ(read<ChangePasswordRequest>(write(change)), change);
}

}  // namespace
}  // namespace zq::proto
