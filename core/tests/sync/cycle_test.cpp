// The sync cycle between real vault files through the loopback server:
// batch and page sizes, the cursor, two devices exchanging items, and the
// cycle's refusals (rollback, a failing batch, pages that never end).
#include <thread>

#include "sync_fixture.hpp"

namespace zq::sync {
namespace {

using testing::Device;
using testing::json;
using vault::testing::sql_exec;
using vault::testing::sql_int;
using vault::testing::sql_text;

class SyncCycle : public testing::SyncServerTest {
 protected:
  static void add_notes(Device& d, int count, const std::string& prefix = "note") {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(d.v().create_item(vault::ItemType::Note, {{"title", prefix + " " + std::to_string(i)}}));
    }
  }
  static std::int64_t dirty_count(Device& d) { return sql_int(d.db, "SELECT count(*) FROM items WHERE dirty = 1"); }

  // The sync requests in the order sent: "POST 500", "GET since=0", ...
  static std::vector<std::string> sync_requests() {
    std::vector<std::string> out;
    for (const auto& r : server_->log()) {
      if (r["path"] != "/v1/sync") continue;
      if (r["method"] == "POST") {
        out.push_back("POST " + std::to_string(json::parse(r["body"].get<std::string>())["items"].size()));
      } else {
        const std::string query = r["query"];
        out.push_back("GET " + query.substr(0, query.find('&')));
      }
    }
    return out;
  }
};

TEST_F(SyncCycle, NothingToExchange) {
  auto d = Device::created();
  const auto c = registered(*d);
  server_->control("POST", "/_test/rollback", {{"email", "me@example.com"}, {"revision", 5}});
  server_->clear_log();

  auto report = sync_once(c, d->slot());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (SyncReport{0, 0}));
  EXPECT_EQ(sync_requests(), std::vector<std::string>{"GET since=0"});
  EXPECT_EQ(server_->log().at(0)["query"], "since=0&limit=500");
  // A head revision with no item behind it does not move the cursor.
  EXPECT_EQ(d->v().last_seen_revision().value(), 0);
  EXPECT_NE(sql_text(d->db, "SELECT last_sync_at FROM account"), "");
}

TEST_F(SyncCycle, ThreeBatchesBeforeThePullAndOneAfter) {
  auto d = Device::created();
  const auto c = registered(*d);
  add_notes(*d, 1700);
  server_->clear_log();

  auto report = sync_once(c, d->slot());
  ASSERT_TRUE(report) << report.error().message();
  // The pull takes in our own 1,500 pushed items again (each counts), the
  // cursor walks 0 -> 500 -> 1000, and the rest goes in one last batch.
  EXPECT_EQ(sync_requests(), (std::vector<std::string>{"POST 500", "POST 500", "POST 500", "GET since=0",
                                                       "GET since=500", "GET since=1000", "POST 200"}));
  EXPECT_EQ(*report, (SyncReport{.applied = 1500, .conflicts = 0, .pushed = 1700}));
  EXPECT_EQ(dirty_count(*d), 0);
  EXPECT_EQ(d->v().last_seen_revision().value(), 1500);
}

TEST_F(SyncCycle, TwoDevicesExchangeTheirItems) {
  auto a = Device::created();
  const auto a_client = registered(*a);
  add_notes(*a, 1100, "from a");
  ASSERT_TRUE(sync_once(a_client, a->slot()));

  // A new device takes everything in three pages; the cursor is each page's
  // last revision, then the server's head.
  Device b;
  auto joined = login_new_device(client(), b.db, "me@example.com", testing::kPassword, a->secret_key,
                                 testing::kThisDevice);
  ASSERT_TRUE(joined) << joined.error().message();
  b.vault = std::make_unique<vault::Vault>(std::move(joined->vault));
  const auto b_client = client().with_token(joined->session.token);
  server_->clear_log();
  auto pulled = sync_once(b_client, b.slot());
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_EQ(sync_requests(), (std::vector<std::string>{"GET since=0", "GET since=500", "GET since=1000"}));
  EXPECT_EQ(*pulled, (SyncReport{1100, 0}));
  EXPECT_EQ(b.v().last_seen_revision().value(), 1100);
  EXPECT_EQ(b.v().list(vault::ItemType::Note)->size(), 1100u);

  // A change on b reaches a in the next cycles.
  const std::string id = b.v().list(vault::ItemType::Note)->front().id;
  ASSERT_TRUE(b.v().update_item(id, {{"title", "edited on b"}}));
  ASSERT_TRUE(sync_once(b_client, b.slot()));
  auto back = sync_once(a_client, a->slot());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->applied, 1u);
  EXPECT_EQ(a->v().get_item(id)->data["title"], "edited on b");
}

// A record whose envelope does not read (a wrong type inside it) is set
// aside like one that does not open: the rest of its page arrives, the
// cursor passes it, and later pulls go on.
TEST_F(SyncCycle, ARecordThatDoesNotReadIsSetAside) {
  const json envelope = {{"id", "0190aaaa-0000-7000-8000-000000000001"}, {"type_enc", "AAAAAAAAAAAAAAAAAAAAAA=="},
                         {"ciphertext", "AAAA"}, {"updated_at", 1}, {"deleted", false}};
  struct Case {
    const char* name;
    json change;
  };
  const Case cases[] = {
      {"deleted as text", {{"deleted", "yes"}}},
      {"ciphertext not base64", {{"ciphertext", "not base64!"}}},
      {"type tag as a number", {{"type_enc", 5}}},
      {"updated_at as text", {{"updated_at", "1"}}},
      {"id as a number", {{"id", 5}}},
      {"deleted missing", {{"deleted", nullptr}}},  // null removes it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    auto a = Device::created();
    const auto a_client = registered(*a);
    add_notes(*a, 1, "before");
    ASSERT_TRUE(sync_once(a_client, a->slot()));
    json bad = envelope;
    bad.merge_patch(c.change);
    server_->control("POST", "/_test/put_item", {{"email", "me@example.com"}, {"item", bad}});
    add_notes(*a, 1, "after");

    // The page after the cursor holds the bad record, then "after".
    auto report = sync_once(a_client, a->slot());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->set_aside, 1u);
    EXPECT_EQ(report->applied, 1u);
    EXPECT_EQ(a->v().last_seen_revision().value(), 3);
    EXPECT_EQ(a->v().set_aside_count().value(), 1u);

    // A new device takes the whole account in one page around it.
    Device b;
    auto joined = login_new_device(client(), b.db, "me@example.com", testing::kPassword, a->secret_key,
                                   testing::kThisDevice);
    ASSERT_TRUE(joined) << joined.error().message();
    b.vault = std::make_unique<vault::Vault>(std::move(joined->vault));
    const auto b_client = client().with_token(joined->session.token);
    auto first = sync_once(b_client, b.slot());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->set_aside, 1u);
    EXPECT_EQ(b.v().list(vault::ItemType::Note)->size(), 2u);
    EXPECT_EQ(b.v().last_seen_revision().value(), 3);

    // Later pulls go on, and the same record pulled again is not kept twice.
    add_notes(*a, 1, "later");
    ASSERT_TRUE(sync_once(a_client, a->slot()));
    auto later = sync_once(b_client, b.slot());
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(b.v().list(vault::ItemType::Note)->size(), 3u);
    EXPECT_EQ(b.v().last_seen_revision().value(), 4);
    sql_exec(b.db, "UPDATE account SET last_seen_revision = 0");
    ASSERT_TRUE(sync_once(b_client, b.slot()));
    EXPECT_EQ(b.v().set_aside_count().value(), 1u);
  }
}

TEST_F(SyncCycle, RefusesAServerThatWentBackInTime) {
  auto d = Device::created();
  const auto c = registered(*d);
  server_->control("POST", "/_test/put_item",
                   {{"email", "me@example.com"},
                    {"item", {{"id", "0190aaaa-0000-7000-8000-000000000001"}, {"type_enc", "AAAAAAAAAAAAAAAAAAAAAA=="},
                              {"ciphertext", "AAAA"}, {"updated_at", 1}, {"deleted", false}}}});
  server_->control("POST", "/_test/rollback", {{"email", "me@example.com"}, {"revision", 6}});
  add_notes(*d, 1);
  sql_exec(d->db, "UPDATE account SET last_seen_revision = 9");
  server_->clear_log();

  auto report = sync_once(c, d->slot());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), SyncError::Rollback());
  // The batch went out (the server's head is now 7), nothing was taken in.
  EXPECT_EQ(sync_requests(), (std::vector<std::string>{"POST 1", "GET since=9"}));
  EXPECT_EQ(dirty_count(*d), 0);
  EXPECT_EQ(d->v().last_seen_revision().value(), 9);
  EXPECT_EQ(sql_int(d->db, "SELECT count(*) FROM items WHERE id = '0190aaaa-0000-7000-8000-000000000001'"), 0);
}

TEST_F(SyncCycle, AFailingBatchEndsTheCycleAndKeepsTheFirst) {
  auto d = Device::created();
  const auto c = registered(*d);
  add_notes(*d, 600);
  server_->clear_log();
  server_->script({{"path", "/v1/sync"}, {"method", "POST"}, {"skip", 1}, {"status", 503}});

  auto report = sync_once(c, d->slot());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), SyncError::Api("http", "服务器返回 503 Service Unavailable", 503));
  EXPECT_EQ(sync_requests(), (std::vector<std::string>{"POST 500", "POST 100"}));
  EXPECT_EQ(dirty_count(*d), 100);

  // The next cycle goes on from there.
  auto next = sync_once(c, d->slot());
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(dirty_count(*d), 0);
}

TEST_F(SyncCycle, PagesThatNeverMoveEndTheCycle) {
  auto d = Device::created();
  const auto c = registered(*d);
  server_->control("POST", "/_test/endless", {{"email", "me@example.com"}, {"on", true}});
  server_->clear_log();

  auto report = sync_once(c, d->slot());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), SyncError::Api("sync", "服务器返回的分页没有前进，已停止同步", 200));
  EXPECT_NE(report.error().kind, SyncError::Kind::Network);
  EXPECT_EQ(sync_requests(), std::vector<std::string>{"GET since=0"});

  // A page claiming more whose items do not pass the cursor is as stuck.
  server_->control("POST", "/_test/endless", {{"email", "me@example.com"}, {"on", false}});
  sql_exec(d->db, "UPDATE account SET last_seen_revision = 3");
  server_->control("POST", "/_test/rollback", {{"email", "me@example.com"}, {"revision", 5}});
  server_->script({{"path", "/v1/sync"},
                   {"method", "GET"},
                   {"json",
                    {{"items", {{{"id", "0190aaaa-0000-7000-8000-000000000002"}, {"type_enc", "AAAAAAAAAAAAAAAAAAAAAA=="},
                                 {"ciphertext", "AAAA"}, {"revision", 2}, {"updated_at", 1}, {"deleted", false}}}},
                     {"current_revision", 5},
                     {"has_more", true}}}});
  EXPECT_EQ(sync_once(c, d->slot()).error().code, "sync");
  EXPECT_EQ(d->v().last_seen_revision().value(), 3);
}

TEST_F(SyncCycle, TheVaultStaysUsableWhileTheServerAnswers) {
  auto d = Device::created();
  const auto c = registered(*d);
  add_notes(*d, 1);
  server_->clear_log();
  server_->script({{"path", "/v1/sync"}, {"method", "GET"}, {"delay", 3},
                   {"json", {{"items", json::array()}, {"current_revision", 1}, {"has_more", false}}}});
  std::thread cycle([&] { EXPECT_TRUE(sync_once(c, d->slot())); });
  // Once the page is asked for, the cycle waits for the server without the lock.
  bool page_requested = false;
  for (int i = 0; i < 500 && !page_requested; ++i) {
    page_requested = !server_->requests("GET", "/v1/sync").empty();
    if (!page_requested) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(page_requested);
  bool edited = false;
  {
    std::lock_guard guard(d->mutex);
    edited = d->v().create_item(vault::ItemType::Note, {{"title", "during the cycle"}}).has_value();
  }
  cycle.join();
  EXPECT_TRUE(edited);
  // The change made meanwhile went out in the last batch.
  EXPECT_EQ(sync_requests(), (std::vector<std::string>{"POST 1", "GET since=0", "POST 1"}));
  EXPECT_EQ(dirty_count(*d), 0);
}

TEST_F(SyncCycle, AVaultGoneOrLockedFailsAsAVaultError) {
  auto d = Device::created();
  const auto c = registered(*d);
  add_notes(*d, 1);
  d->v().lock();
  EXPECT_EQ(sync_once(c, d->slot()).error(), SyncError::VaultFailure(vault::VaultError::Locked()));
  d->vault.reset();
  EXPECT_EQ(sync_once(c, d->slot()).error(), SyncError::VaultFailure(vault::VaultError::NotInitialized()));
}

}  // namespace
}  // namespace zq::sync
