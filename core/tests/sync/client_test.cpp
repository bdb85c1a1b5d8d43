// The sync client against the loopback server: addresses, ids in paths,
// headers, how each kind of reply or failure becomes a SyncError, the blob
// calls, the time limits and TLS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "../vault/fixture.hpp"
#include "loopback_sync_server.hpp"
#include "zq/core/sync/client.hpp"

namespace zq::sync {
namespace {

using testing::json;
using testing::LoopbackServer;
using namespace std::chrono_literals;

// ---- Pure helpers ---------------------------------------------------------------------

TEST(NormalizeUrl, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  sync.example.com//", "https://sync.example.com"},
      {"\u3000sync.example.com/\u00a0", "https://sync.example.com"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://sync.example.com/base///", "https://sync.example.com/base"},
      {"HTTPS://sync.example.com", "https://HTTPS://sync.example.com"},
      {"", "https://"},
      {" / ", "https://"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_url(in), want) << in;
}

TEST(PathSegment, EncodesEveryByteOutsideTheUnreservedSet) {
  // Each byte is encoded on its own, so the two bytes C3 BC give two escapes. A percent sign in
  // the input is a plain byte too: "%2F" becomes "%252F" and is not taken for an escape already
  // made. Dots are unreserved, so "../admin" keeps its dots and loses only the slash that would
  // have split it.
  const std::pair<const char*, const char*> cases[] = {
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
      {"a.b_c~d", "a.b_c~d"},
      {"a/b c", "a%2Fb%20c"},
      {"../admin", "..%2Fadmin"},
      {"?x=1#f", "%3Fx%3D1%23f"},
      {"%2F", "%252F"},
      {"\xC3\xBC", "%C3%BC"},
      {"...", "..."},
  };
  for (const auto& [in, want] : cases) {
    auto got = path_segment(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(*got, want) << in;
  }
  // These three cannot be rescued by encoding: the dots are unreserved, and URL handling resolves
  // "." and ".." as steps in the path, while an empty segment would leave the path without its id.
  // They are refused as a whole; "..." above is an ordinary name and passes.
  for (const char* refused : {"", ".", ".."}) {
    auto got = path_segment(refused);
    ASSERT_FALSE(got.has_value()) << refused;
    EXPECT_EQ(got.error().code, "bad_request");
  }
}

TEST(ApiError, ReadsTheErrorBodyOrFallsBackToTheStatusLine) {
  EXPECT_EQ(api_error(409, R"({"code":"conflict","message":"已存在"})"),
            SyncError::Api("conflict", "已存在", 409));
  EXPECT_EQ(api_error(502, "<html>Bad Gateway</html>"), SyncError::Api("http", "服务器返回 502 Bad Gateway", 502));
  EXPECT_EQ(api_error(401, ""), SyncError::Api("http", "服务器返回 401 Unauthorized", 401));
  // Both fields are needed before the body counts as an error body. A code without a message is
  // dropped, and the result has the general code "http", as for HTML or an empty body. The numeric
  // status is kept either way.
  EXPECT_EQ(api_error(400, R"({"code":"x"})"), SyncError::Api("http", "服务器返回 400 Bad Request", 400));
  EXPECT_EQ(api_error(599, "{}"), SyncError::Api("http", "服务器返回 599 <unknown status code>", 599));
}

TEST(SyncErrorText, EachVariant) {
  EXPECT_EQ(SyncError::Network("Connection refused").message(), "连不上服务器：Connection refused");
  EXPECT_EQ(SyncError::Api("conflict", "条目冲突", 409).message(), "条目冲突");
  EXPECT_EQ(SyncError::Rollback().message(), "服务器上的数据比本机记录的旧，可能被回滚或篡改，已停止同步");
  EXPECT_EQ(SyncError::VaultFailure(vault::VaultError::NotInitialized()).message(), "本地保险库尚未创建");
}

TEST(SpliceKeys, GivesTheBodyTheRecordWriterWouldWrite) {
  // The two keys have different fill bytes, so a swap of the fields would change the body and fail
  // the comparison.
  proto::Bytes old_key(32, 0xA5), new_key(32, 0x5A);
  const proto::ChangePasswordRequest full{old_key, new_key, proto::Bytes{1, 2, 3}};
  // The shell has the same third field but empty keys. It is what gets serialized first; the real
  // keys are then put into the finished text by field name.
  const proto::ChangePasswordRequest shell{proto::Bytes{}, {}, proto::Bytes{1, 2, 3}};
  // Given in any order, the keys land in their own fields.
  const auto body = splice_keys(proto::write(shell), {{"new_auth_key", new_key}, {"old_auth_key", old_key}});
  // The comparison is on the exact text, not on parsed JSON, so field order and encoding have to
  // match the ordinary writer as well.
  EXPECT_EQ(body.view(), proto::write(full));
}

// ---- Addresses ----------------------------------------------------------------------------

TEST(ClientCreate, PlainHttpOnlyForThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:8080/", true},
      {"http://localhost", true},
      {"http://LocalHost:1", true},
      {"sync.example.com", true},  // becomes https://
      {"https://sync.example.com", true},
      {"http://sync.example.com", false},
      {"http://127.0.0.1@example.com", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.2", false},
  };
  for (const auto& [address, accepted] : cases) {
    auto client = Client::create(address);
    EXPECT_EQ(client.has_value(), accepted) << address;
    if (!client) {
      EXPECT_EQ(client.error(), SyncError::Network("http:// 只能用于本机地址，请使用 https://"));
    }
  }
}

// The path is appended to the normalized address, so the trailing slash in both inputs must not
// show up as a double slash. TLS carries over: https gives wss, and ws appears only where plain
// http was accepted.
TEST(ClientCreate, EventsUrlFollowsTheScheme) {
  EXPECT_EQ(Client::create("sync.example.com/")->events_url(), "wss://sync.example.com/v1/events");
  EXPECT_EQ(Client::create("http://127.0.0.1:9/")->events_url(), "ws://127.0.0.1:9/v1/events");
}

// ---- Against the loopback server ------------------------------------------------------------

class ClientTest : public ::testing::Test {
 protected:
  // One server process serves the whole suite, and SetUp resets it before each test. Tests that
  // count accounts or requests depend on that reset; DevicesAndAdministration, for one, expects
  // exactly two accounts.
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->reset(); }

  // Throws where a test would use ASSERT_TRUE, because the fatal gtest macros return without a
  // value and so work only in void functions. gtest reports the exception as a failure of the
  // running test.
  static Client client(ClientOptions options = {}) {
    auto c = Client::create(server_->url(), options);
    if (!c) throw std::runtime_error(c.error().message());
    return std::move(*c);
  }

  // An account made straight through the server (no vault behind it).
  static json register_raw(const std::string& email, const std::string& invite = "") {
    // Returns the server's JSON whether or not the registration succeeded, so a caller reads
    // "token" after a success and "code" after a refusal. The account id is built as "acc-" plus
    // the email, which lets later admin calls name the account without looking it up. No invite is
    // sent as null, not as an empty text.
    return server_->control(
        "POST", "/v1/auth/register",
        {{"account_id", "acc-" + email}, {"email", email}, {"auth_key", "AAAA"},
         {"invite_code", invite.empty() ? json(nullptr) : json(invite)},
         {"kdf_params", {{"alg", "argon2id"}}}, {"salt", "AAAA"}, {"wrapped_vault_key", "AAAA"},
         {"key_check", "AAAA"}, {"device", {{"name", "n"}, {"platform", "linux"}}}});
  }

  // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite. It is static because
  // gtest builds a new fixture object for each test.
  static LoopbackServer* server_;
};
LoopbackServer* ClientTest::server_ = nullptr;

TEST_F(ClientTest, AuthorizationOnlyWithAToken) {
  (void)client().account();
  (void)client().with_token("device-token-1").account();
  const auto sent = server_->requests("GET", "/v1/account");
  // A fatal check, since the lines below index into the list; entries come in the order the
  // requests were sent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  EXPECT_EQ(sent[1]["headers"]["authorization"], "Bearer device-token-1");
  EXPECT_EQ(sent[0]["headers"]["user-agent"], "Torvanel/0.5.0");
  // The server's own refusal of a request without a valid token.
  auto answer = client().account();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "unauthorized");
  EXPECT_EQ(answer.error().status, 401);
}

TEST_F(ClientTest, CopiesShareOneConnectionCache) {
  // Three Client objects are involved: this one, a copy of it, and the one with_token returns. The
  // requests run one after the other, so the connection is idle again when the second one needs
  // it.
  const auto original = client();
  const Client copy = Client(original).with_token("t");
  (void)original.prelogin("a@example.com");
  (void)copy.prelogin("b@example.com");
  const auto log = server_->log();
  ASSERT_EQ(log.size(), 2u);
  // The peer port is the client's end of the TCP connection. A new connection would normally come
  // from another port, so equal ports mean that the connection was kept and shared.
  EXPECT_EQ(log[0]["peer_port"], log[1]["peer_port"]) << "the second request reused the first one's connection";
}

TEST_F(ClientTest, RepliesBecomeResultsOrErrors) {
  // A 204 has no body and is read as JSON null. Where a record is expected, that null then fails
  // in the record reader, so the expected text is taken from the same reader instead of being
  // copied here.
  const std::string null_bundle = proto::read<proto::AccountBundle>("null").error().message();
  // The calls return different result types. Each is reduced to an optional error, so one table
  // can hold calls that give nothing and calls that give a record.
  struct Case {
    const char* name;
    json reply;
    std::function<std::optional<SyncError>(const Client&)> call;
    std::optional<SyncError> want;  // none: success
  };
  auto revoke = [](const Client& c) -> std::optional<SyncError> {
    auto r = c.revoke_device("d1");
    return r ? std::nullopt : std::optional(r.error());
  };
  auto account = [](const Client& c) -> std::optional<SyncError> {
    auto r = c.account();
    return r ? std::nullopt : std::optional(r.error());
  };
  const std::string bad_format = "响应格式不正确：error decoding response body";
  // For a call without a result, success means 204 or a body that is JSON null, with whitespace
  // around it allowed. An empty body with status 200 is not valid JSON and fails, and so does an
  // object. The size case is one byte past the cap, the smallest body that must be refused.
  const Case cases[] = {
      {"204 for nothing", {{"path", "/v1/devices/d1"}, {"status", 204}}, revoke, std::nullopt},
      {"200 null for nothing", {{"path", "/v1/devices/d1"}, {"body", " null\n"}}, revoke, std::nullopt},
      {"200 empty for nothing", {{"path", "/v1/devices/d1"}, {"body", ""}}, revoke, SyncError::BadReply(bad_format)},
      {"200 {} for nothing", {{"path", "/v1/devices/d1"}, {"json", json::object()}}, revoke,
       SyncError::BadReply(bad_format)},
      {"204 for a record", {{"path", "/v1/account"}, {"status", 204}}, account, SyncError::BadReply(null_bundle)},
      {"200 garbage for a record", {{"path", "/v1/account"}, {"body", "{\"account_id\":"}}, account,
       SyncError::BadReply(bad_format)},
      {"a body over the cap", {{"path", "/v1/account"}, {"body_size", kMaxJsonReply + 1}}, account,
       SyncError::BadReply("服务器回复过大")},
      {"409 error body",
       {{"path", "/v1/devices/d1"}, {"status", 409}, {"json", {{"code", "conflict"}, {"message", "设备冲突"}}}},
       revoke, SyncError::Api("conflict", "设备冲突", 409)},
      {"502 html",
       {{"path", "/v1/account"}, {"status", 502}, {"body", "<html><h1>502</h1></html>"}, {"content_type", "text/html"}},
       account, SyncError::Api("http", "服务器返回 502 Bad Gateway", 502)},
      {"302 is not followed",
       {{"path", "/v1/account"}, {"status", 302}, {"headers", {{"Location", "/v1/devices"}}}},
       account, SyncError::Api("http", "服务器返回 302 Found", 302)},
      {"dropped connection", {{"path", "/v1/account"}, {"drop", true}}, account,
       SyncError::Network("Empty reply from server")},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the count below covers this case alone. The reply is scripted
    // before the call because the server must have it ready when the request arrives.
    server_->clear_log();
    server_->script(c.reply);
    EXPECT_EQ(c.call(client().with_token("t")), c.want) << c.name;
    // This also shows that the dropped connection is not tried again behind the caller's back.
    EXPECT_EQ(server_->log().size(), 1u) << c.name << ": one request, no redirect followed";
  }
}

TEST_F(ClientTest, RefusedConnectionNamesTheOsCause) {
  // A port that was free a moment ago: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the kernel choose a free one; getsockname then tells
  // which. The socket never listens and is closed before the client connects, so the system
  // answers with a refusal at once and no time limit comes into play.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  auto c = Client::create("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ASSERT_TRUE(c);
  auto r = c->prelogin("me@example.com");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "连不上服务器：Connection refused");
}

TEST_F(ClientTest, IdsTravelAsOnePathSegment) {
  const auto c = client().with_token("t");
  // The prefix match answers any path below this one, so the call succeeds however the id was
  // encoded. The exact encoding is then checked in the log: the slash, the space, the question
  // mark and both bytes of the last letter are each escaped.
  server_->script({{"prefix", true}, {"path", "/v1/admin/users/"}, {"status", 204}});
  ASSERT_TRUE(c.delete_user("a/b c?\xC3\xBC"));
  EXPECT_EQ(server_->requests("DELETE", "/v1/admin/users/a%2Fb%20c%3F%C3%BC").size(), 1u);

  server_->clear_log();
  for (const char* id : {"", ".", ".."}) {
    EXPECT_EQ(c.revoke_device(id).error().code, "bad_request") << id;
    EXPECT_EQ(c.delete_invite(id).error().code, "bad_request") << id;
    EXPECT_EQ(c.get_blob(id).error().code, "bad_request") << id;
  }
  // The ids were turned down before anything was sent.
  EXPECT_TRUE(server_->log().empty());
}

TEST_F(ClientTest, MissingBlobsAsksInGroupsOfAThousand) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2500; ++i) ids.push_back("b" + std::to_string(i));
  // Each scripted reply serves one request, in the order given. The three ids fall into different
  // groups, b1 in 0-999, b1500 in 1000-1999 and b2499 in 2000-2499, so the joined result shows
  // that every reply was kept and in order.
  for (const char* missing : {"b1", "b1500", "b2499"}) {
    server_->script({{"path", "/v1/blobs/missing"}, {"json", {{"missing", {missing}}}}});
  }
  const auto c = client().with_token("t");
  auto missing = c.missing_blobs(ids);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, (std::vector<std::string>{"b1", "b1500", "b2499"}));
  const auto sent = server_->requests("POST", "/v1/blobs/missing");
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : sent) sizes.push_back(json::parse(r["body"].get<std::string>())["ids"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  // The second group begins right after b999, with no id skipped or asked twice.
  EXPECT_EQ(json::parse(sent[1]["body"].get<std::string>())["ids"][0], "b1000");

  server_->clear_log();
  // No ids means no groups: an empty success without a request.
  EXPECT_EQ(c.missing_blobs({}).value(), std::vector<std::string>{});
  EXPECT_TRUE(server_->log().empty());

  // The first failing group ends the walk.
  server_->clear_log();
  server_->script({{"path", "/v1/blobs/missing"}, {"json", {{"missing", json::array()}}}});
  server_->script({{"path", "/v1/blobs/missing"}, {"status", 500}});
  auto failed = c.missing_blobs(ids);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 500);
  // The third group was never sent, and the caller gets the error alone, not the ids found before
  // it.
  EXPECT_EQ(server_->requests("POST", "/v1/blobs/missing").size(), 2u);
}

TEST_F(ClientTest, BlobsRoundTripThroughTheServer) {
  // A real account, so the server keeps the blob and checks its digest.
  const json reg = register_raw("b@example.com");
  const auto c = client().with_token(reg["token"].get<std::string>());
  // Bytes that text handling would spoil: a zero that ends a C string, 0xFF, which is never valid
  // UTF-8, and a line ending that could be rewritten.
  const std::vector<std::uint8_t> bytes{0, 1, 2, 0xFF, '\r', '\n'};
  ASSERT_TRUE(c.put_blob("blob-1", "item-1", bytes));
  auto back = c.get_blob("blob-1");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, bytes);
  EXPECT_EQ(c.missing_blobs({"blob-1", "blob-2"}).value(), std::vector<std::string>{"blob-2"});

  const auto put = server_->requests("PUT", "/v1/blobs/blob-1").at(0);
  EXPECT_EQ(put["headers"]["x-zq-file-item"], "item-1");
  EXPECT_EQ(put["headers"]["content-type"], "application/octet-stream");

  // An empty blob carries the digest of no bytes.
  ASSERT_TRUE(c.put_blob("empty", "item-1", {}));
  EXPECT_EQ(server_->requests("PUT", "/v1/blobs/empty").at(0)["headers"]["x-zq-sha256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A stored blob without content is a success with no bytes, which callers can tell from the
  // not_found error of an absent one below.
  EXPECT_EQ(c.get_blob("empty").value(), std::vector<std::uint8_t>{});

  auto missing = c.get_blob("blob-2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
}

TEST_F(ClientTest, AccountKeysTravelInTheirFields) {
  const json reg = register_raw("k@example.com");
  const auto c = client().with_token(reg["token"].get<std::string>());
  const proto::Bytes old_key{0, 0, 0}, new_key(32, 0x42);
  auto bundle = c.change_password({old_key, new_key, proto::Bytes{9, 9}});
  ASSERT_TRUE(bundle) << bundle.error().message();
  EXPECT_EQ(bundle->wrapped_vault_key, (proto::Bytes{9, 9}));
  // Compares the body as it was sent, so the old and new keys are seen to have reached their own
  // fields on a real request.
  EXPECT_EQ(server_->requests("PUT", "/v1/account/password").at(0)["body"],
            proto::write(proto::ChangePasswordRequest{old_key, new_key, proto::Bytes{9, 9}}));
  // A wrong key is refused; the right one deletes the account (204).
  EXPECT_EQ(c.delete_account({old_key}).error().code, "invalid_credentials");
  // Comes after the refused attempt, which must leave the account in place. The device token goes
  // with the account, so the next call is unauthorized.
  ASSERT_TRUE(c.delete_account({new_key}));
  EXPECT_EQ(c.account().error().code, "unauthorized");
}

TEST_F(ClientTest, DevicesAndAdministration) {
  // The order of these two registrations matters: the first account on the empty server becomes
  // the administrator, the second an ordinary member.
  const auto admin = client().with_token(register_raw("admin@example.com")["token"].get<std::string>());
  const auto member = client().with_token(register_raw("member@example.com")["token"].get<std::string>());
  EXPECT_EQ(member.stats().error(), SyncError::Api("forbidden", "需要管理员权限", 403));

  EXPECT_EQ(admin.stats()->accounts, 2);
  auto users = admin.users();
  ASSERT_TRUE(users) << users.error().message();
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ(users->at(0).role, proto::Role::Admin);

  // Invites: the code only in the reply that made it.
  auto invite = admin.create_invite("for a friend");
  ASSERT_TRUE(invite) << invite.error().message();
  // This is the one chance to get the code; the listing below leaves the field unset, so the
  // registration further down uses the value held here.
  ASSERT_TRUE(invite->code);
  EXPECT_EQ(admin.invites()->at(0).note, "for a friend");
  EXPECT_FALSE(admin.invites()->at(0).code);
  // Switched on only now, because the two accounts above registered without an invite.
  server_->control("POST", "/_test/config", {{"require_invite", true}});
  EXPECT_EQ(register_raw("third@example.com", "wrong")["code"], "invite_invalid");
  // The same email works here, since the refused attempt before it created no account.
  EXPECT_TRUE(register_raw("third@example.com", *invite->code).contains("token"));
  ASSERT_TRUE(admin.delete_invite(invite->id));
  EXPECT_TRUE(admin.invites()->empty());

  // A disabled account is refused; a deleted one is gone.
  ASSERT_TRUE(admin.update_user("acc-member@example.com", {true, std::nullopt}));
  // The member's token is still recognized, so the error names the disabled account and not a
  // missing login.
  EXPECT_EQ(member.devices().error().code, "disabled");
  ASSERT_TRUE(admin.delete_user("acc-member@example.com"));
  // Still two: the member is gone, but the invited third account has joined the administrator.
  EXPECT_EQ(admin.users()->size(), 2u);

  // Devices: the asking one is marked; a revoked device's token is dead.
  auto devices = admin.devices();
  ASSERT_TRUE(devices) << devices.error().message();
  // The other account has a device as well, so a list of one shows that only the caller's own
  // devices are returned.
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE(devices->at(0).current);
  // The administrator revokes the device it is using, so this has to be the last step: its token
  // works for nothing afterwards.
  ASSERT_TRUE(admin.revoke_device(devices->at(0).id));
  EXPECT_EQ(admin.devices().error().code, "unauthorized");
}

TEST_F(ClientTest, ReplyAndBodyHaveTheirOwnTimeLimits) {
  ClientOptions quick;
  // Well below the scripted 5 of delay or stall, so it is the client that gives up, and the test
  // stays short.
  quick.limits.reply = 700ms;
  quick.limits.body = 700ms;
  quick.limits.blob = 700ms;
  const auto c = client(quick).with_token("t");

  server_->script({{"path", "/v1/account"}, {"delay", 5}, {"json", nullptr}});
  auto late = c.account();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, SyncError::Kind::Network);
  // Only the start is compared, because the rest of the text holds the measured time and changes
  // from run to run.
  EXPECT_TRUE(late.error().text.starts_with("Operation timed out after")) << late.error().text;

  server_->script({{"path", "/v1/account"}, {"stall", 5}});
  auto stalled = c.account();
  ASSERT_FALSE(stalled);
  // The account call reads its body as JSON, so a time limit hit while reading carries the format
  // prefix. It is still a Network error, unlike the BadReply given for a body that arrived whole
  // but does not parse.
  EXPECT_EQ(stalled.error(), SyncError::Network("响应格式不正确：Timeout was reached"));

  // The blob download reports the cause itself, without the format prefix.
  server_->script({{"path", "/v1/blobs/b1"}, {"stall", 5}});
  auto blob = c.get_blob("b1");
  ASSERT_FALSE(blob);
  EXPECT_TRUE(blob.error().text.starts_with("Operation timed out after")) << blob.error().text;
}

// ---- TLS --------------------------------------------------------------------------------------

// A throwaway CA, a server certificate it signed for 127.0.0.1, and a
// self-signed one, made with the openssl tool for this run only.
struct TestCertificates {
  // The paths handed out point into this directory, so the object has to stay alive as long as
  // servers and clients use the files.
  vault::testing::TempDir dir;
  std::string path(const char* name) const { return (dir / name).string(); }

  TestCertificates() {
    const std::string d = dir.path().string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // "set -e" stops at the first failing step, so its exit status reaches the check below, and
    // all output goes to the log the exception names. "-nodes" leaves the keys without a
    // passphrase, so a server can load them unattended. The address is given as subjectAltName
    // because a client connecting to an IP address checks it there. The self-signed certificate
    // has it too, so its issuer is the only reason left to refuse it.
    const std::string script =
        "set -e; cd '" + d + "'; exec >openssl.log 2>&1;"
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 1 -subj /CN=Torvanel-Test-CA;"
        "openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1;"
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' >ext.cnf;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
        " -days 1 -extfile ext.cnf;"
        "openssl req -x509" + ec + " -keyout self.key -out self.pem -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1";
    // The script sits in double quotes for the outer shell, so the single quotes inside it reach
    // the inner shell intact. A nonzero result covers a failed step as well as a shell that could
    // not start.
    if (std::system(("sh -c \"" + script + "\"").c_str()) != 0) {
      throw std::runtime_error("openssl failed, see " + d + "/openssl.log");
    }
  }
};

TEST(ClientTls, TrustsTheTestRootAndRefusesASelfSignedServer) {
  TestCertificates certs;
  ClientOptions with_root;
  with_root.extra_root_ca = certs.path("ca.pem");

  // The second argument sets the scheme of url(), so the clients below connect with TLS.
  LoopbackServer signed_server({"--cert", certs.path("server.pem"), "--key", certs.path("server.key")}, "https");
  auto trusted = Client::create(signed_server.url(), with_root);
  ASSERT_TRUE(trusted);
  auto answer = trusted->prelogin("me@example.com");
  EXPECT_TRUE(answer) << answer.error().message();

  // Without the test root the system store knows no such issuer.
  auto unknown_issuer = Client::create(signed_server.url())->prelogin("me@example.com");
  ASSERT_FALSE(unknown_issuer);
  EXPECT_EQ(unknown_issuer.error().message(),
            "连不上服务器：SSL certificate problem: unable to get local issuer certificate");

  LoopbackServer self_signed({"--cert", certs.path("self.pem"), "--key", certs.path("self.key")}, "https");
  // Uses the options with the extra root on purpose: adding a root must not relax the check for
  // certificates it did not sign.
  auto refused = Client::create(self_signed.url(), with_root)->prelogin("me@example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "连不上服务器：SSL certificate problem: self-signed certificate");
}

}  // namespace
}  // namespace zq::sync
