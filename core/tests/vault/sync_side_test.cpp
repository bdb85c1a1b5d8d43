// The vault's side of synchronisation on one vault, fed with hand-made
// server records: the link, the push filter and batches, push answers, every
// case of applying a server record, pulled pages and unlinking.
#include <gtest/gtest.h>

#include "sync_fixture.hpp"
#include "zq/core/json_equal.hpp"

using namespace zq::vault;
using namespace zq::vault::testing;
using Kind = VaultError::Kind;
using Json = nlohmann::json;
using zq::proto::PushResult;
using zq::proto::SyncItem;

namespace {

// Base of the tests below. Each one starts from its own new vault and works on it from two sides:
// through the vault's methods, and by SQL on the same database file, to force states or to read
// columns the methods do not show.
class SyncSide : public ::testing::Test {
 protected:
  // Must stay above `v`: members are initialised in the order they are declared, and `v` is bound
  // to the vault inside `f`.
  CreatedFixture f{false, kPassword};
  Vault& v = *f.vault;

  // Dereferences twice without a check, so it needs an unlocked vault. Tests that call lock()
  // build their sealed records before it.
  const zq::crypto::Key32& key() { return **v.vault_key(); }

  // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A failed
  // creation is reported with its message and yields an empty id.
  std::string make(ItemType t, const Json& body) {
    auto s = v.create_item(t, body);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? s->id : "";
  }
  // A server record of `body`, sealed as another device of the account would.
  SyncItem record(const std::string& id, ItemType t, const Json& body, std::int64_t revision,
                  std::int64_t updated_at, bool deleted = false) {
    // The id and the type go into the sealing. A record whose id or tag is changed afterwards no
    // longer opens, which the tests of bad records rely on.
    auto sealed = Vault::encrypt_item(key(), id, t, body);
    EXPECT_TRUE(sealed);
    return SyncItem{id, type_tag(key(), t), zq::proto::Bytes(sealed->begin(), sealed->end()),
                    revision, updated_at, deleted};
  }
  // For integer columns; the flags `dirty` and `deleted` read as 0 or 1. The column name is pasted
  // into the statement, so pass a literal.
  std::int64_t col(const std::string& id, const char* column) {
    return sql_int(f.db, std::string("SELECT ") + column + " FROM items WHERE id = '" + id + "'");
  }
  // SQLite's hex() writes upper-case digits, so bytes to compare with this go through upper_hex().
  std::string ciphertext_hex(const std::string& id) {
    return sql_text(f.db, "SELECT hex(ciphertext) FROM items WHERE id = '" + id + "'");
  }
  std::int64_t history(const std::string& id) {
    return sql_int(f.db, "SELECT count(*) FROM item_history WHERE item_id = '" + id + "'");
  }
  // Puts the row into the state the server accepted at `revision`.
  void mark_clean(const std::string& id, std::int64_t revision, std::int64_t updated_at = 1000) {
    // Touches neither the ciphertext nor the history. Rows that earlier edits left in item_history
    // still count, and the current body becomes the base of the next edit.
    sql_exec(f.db, "UPDATE items SET dirty = 0, revision = " + std::to_string(revision) +
                       ", updated_at = " + std::to_string(updated_at) + " WHERE id = '" + id + "'");
  }
  Json body(const std::string& id) {
    auto item = v.get_item(id);
    EXPECT_TRUE(item);
    return item ? item->data : Json();
  }
};

TEST_F(SyncSide, RemoteNeedsServerAndDeviceAndFillsDefaults) {
  auto r = v.remote();
  ASSERT_TRUE(r);
  // Two layers: the outer result says that the query worked, the inner optional is empty while the
  // vault is not linked.
  EXPECT_FALSE(r->has_value());
  sql_exec(f.db, "UPDATE account SET server_url = 'https://sync.example'");
  EXPECT_FALSE(v.remote()->has_value());
  // With the device column set as well, the link appears. This test has not set role or
  // last_sync_at yet, so the "member" and null expected below are what remote() reports for an
  // account without them.
  sql_exec(f.db, "UPDATE account SET device_id = '', email = NULL, last_seen_revision = 7");
  r = v.remote();
  ASSERT_TRUE(r && r->has_value());
  // Comparing the dumped text, not a parsed value, also fixes the order of the keys.
  EXPECT_EQ((*r)->to_json().dump(),
            R"({"server_url":"https://sync.example","email":"","device_id":"","role":"member",)"
            R"("last_seen_revision":7,"last_sync_at":null})");
  sql_exec(f.db, "UPDATE account SET role = 'admin', last_sync_at = 1234");
  EXPECT_EQ((*v.remote())->role, "admin");
  EXPECT_EQ((*v.remote())->last_sync_at, 1234);
  EXPECT_EQ(*v.last_seen_revision(), 7);
}

TEST_F(SyncSide, PushTakesTheOldestDirtyRowsAsTheyAreStored) {
  const std::string a = make(ItemType::Note, {{"title", "a"}});
  const std::string b = make(ItemType::ApiKey, {{"title", "b"}});
  const std::string c = make(ItemType::Note, {{"title", "c"}});
  const std::string clean = make(ItemType::Note, {{"title", "clean"}});
  // Times are set by hand so that the order does not depend on the clock. With a at 300, b at 100
  // and c at 200 the push order is b, c, a, which differs from the order of creation.
  sql_exec(f.db, "UPDATE items SET updated_at = 300 WHERE id = '" + a + "'");
  // Also trashed and already known to the server at revision 4, to show that trashed rows are
  // pushed and that the base comes from the row's own revision.
  sql_exec(f.db, "UPDATE items SET updated_at = 100, revision = 4, deleted = 1 WHERE id = '" + b + "'");
  sql_exec(f.db, "UPDATE items SET updated_at = 200 WHERE id = '" + c + "'");
  // At 50 this is the oldest row of all, so it would come first if clean rows were not filtered
  // out.
  mark_clean(clean, 9, 50);

  auto pushed = v.prepare_push(2);
  ASSERT_TRUE(pushed) << pushed.error().message();
  ASSERT_EQ(pushed->size(), 2u);
  const auto& first = (*pushed)[0];
  EXPECT_EQ(first.id, b);
  EXPECT_EQ(first.base_revision, 4);
  EXPECT_EQ(first.type_enc, type_tag(key(), ItemType::ApiKey));
  // The stored bytes go out unchanged; sealing the body again would give a different ciphertext.
  EXPECT_EQ(upper_hex(first.ciphertext), ciphertext_hex(b));
  EXPECT_EQ(first.updated_at, 100);
  EXPECT_TRUE(first.deleted);
  EXPECT_EQ((*pushed)[1].id, c);
  EXPECT_EQ(col(b, "dirty"), 1);  // nothing is written before the answer

  EXPECT_EQ(v.prepare_push(10)->size(), 3u);
  // A limit below one means an empty batch. The negative case matters because SQLite reads a
  // negative LIMIT as no limit, which would return all three dirty rows.
  EXPECT_TRUE(v.prepare_push(0)->empty());
  EXPECT_TRUE(v.prepare_push(-1)->empty());

  v.lock();
  EXPECT_EQ(v.prepare_push(10).error().kind, Kind::Locked);
}

TEST_F(SyncSide, LiveFileWaitsForItsBlobsTrashedFileDoesNot) {
  const std::string file = make(ItemType::File, {{"name", "a.txt"}});
  // One chunk still waiting for upload is enough to hold the file back, even though the other is
  // done.
  sql_exec(f.db, "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state) VALUES"
                 " ('b1', '" + file + "', 0, 10, 'cached'), ('b2', '" + file + "', 1, 10, 'pending_upload')");
  EXPECT_TRUE(v.prepare_push(10)->empty());
  // Has to agree with prepare_push(): the file is dirty, but reporting it as pending would
  // announce work that no push can do yet.
  EXPECT_FALSE(*v.has_pending_changes());

  // Any other dirty row is pending; the file still is not pushed.
  const std::string note = make(ItemType::Note, {{"title", "n"}});
  EXPECT_TRUE(*v.has_pending_changes());
  ASSERT_EQ(v.prepare_push(10)->size(), 1u);
  mark_clean(note, 1);

  // b2 is still waiting for upload here, so the file goes out only because it is now trashed.
  ASSERT_TRUE(v.delete_item(file));
  auto pushed = v.prepare_push(10);
  ASSERT_EQ(pushed->size(), 1u);
  EXPECT_EQ((*pushed)[0].id, file);
  EXPECT_TRUE(*v.has_pending_changes());

  // Restoring makes the file live again, and so subject to its blobs. It is pushed because the
  // next statement marks both chunks as cached.
  ASSERT_TRUE(v.restore_item(file));
  sql_exec(f.db, "UPDATE blobs SET state = 'cached'");
  EXPECT_EQ(v.prepare_push(10)->size(), 1u);
}

TEST_F(SyncSide, UnknownStoredTypeIsHeldBackWithoutBlockingTheRest) {
  const std::string note = make(ItemType::Note, {{"title", "n"}});
  // Written by a newer version, and the oldest change: it must not take the
  // batch's only place either.
  sql_exec(f.db, "INSERT INTO items (id, type, ciphertext, updated_at) VALUES ('x', 'hologram', x'00', 1)");
  auto r = v.prepare_push(1);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].id, note);
  EXPECT_TRUE(*v.has_pending_changes());

  mark_clean(note, 1);
  EXPECT_TRUE(v.prepare_push(10)->empty());
  EXPECT_FALSE(*v.has_pending_changes()) << "a sync loop would spin on a row it can never push";
  // The INSERT names no `dirty` column, so the 1 is the table's default, and neither
  // prepare_push() nor has_pending_changes() has altered it.
  EXPECT_EQ(col("x", "dirty"), 1) << "left as it is for a version that knows it";
}

TEST_F(SyncSide, AcceptedPushCleansOnlyWhatWasPushed) {
  const std::string kept = make(ItemType::Note, {{"title", "kept"}});
  const std::string edited = make(ItemType::Note, {{"title", "edited"}});
  const std::string trashed = make(ItemType::Note, {{"title", "trashed"}});
  const std::string later = make(ItemType::Note, {{"title", "later"}});
  // Three of the four dirty rows, leaving out `later`. The check of `(*pushed)[1]` further down
  // counts on the rows coming in the order they were created.
  auto pushed = v.prepare_push(3);
  ASSERT_TRUE(pushed);
  ASSERT_EQ(pushed->size(), 3u);
  // Edits made while the push travels.
  ASSERT_TRUE(v.update_item(edited, {{"title", "edited again"}}));
  // Trashing changes the flag and not the body, so comparing contents alone would miss this change
  // and wrongly mark the row clean.
  ASSERT_TRUE(v.delete_item(trashed));

  const std::vector<PushResult> results = {
      {PushResult::Ok{kept, 11}}, {PushResult::Ok{edited, 12}}, {PushResult::Ok{trashed, 13}},
      {PushResult::Ok{later, 14}},  // not part of this push
  };
  auto stats = v.apply_push(*pushed, results);
  ASSERT_TRUE(stats) << stats.error().message();
  // Counts every accepted row of the batch, including the two that stay dirty. The answer for
  // `later` is ignored, as its row was never sent.
  EXPECT_EQ(stats->applied, 3u);
  EXPECT_EQ(stats->conflicts, 0u);
  EXPECT_EQ(col(kept, "revision"), 11);
  EXPECT_EQ(col(kept, "dirty"), 0);
  // The revision moves on even though the row stays dirty. Without that the next push would still
  // be based on 0 while the server holds 12, and would come back as a conflict with the device's
  // own earlier push.
  EXPECT_EQ(col(edited, "revision"), 12);
  EXPECT_EQ(col(edited, "dirty"), 1);
  EXPECT_EQ(col(trashed, "revision"), 13);
  EXPECT_EQ(col(trashed, "dirty"), 1);
  EXPECT_EQ(col(later, "revision"), 0);
  EXPECT_EQ(col(later, "dirty"), 1);
  // What the server now holds at 12 is the base of the edit made meanwhile;
  // a row that turned clean needs no base.
  EXPECT_EQ(sql_text(f.db, "SELECT hex(ciphertext) FROM item_history WHERE item_id = '" + edited +
                               "' AND revision = 12"),
            upper_hex((*pushed)[1].ciphertext));
  EXPECT_EQ(sql_int(f.db, "SELECT COUNT(*) FROM item_history WHERE revision = 11"), 0);

  // The edited row goes again, now based on the accepted revision.
  auto again = v.prepare_push(10);
  // The trashed row, the edited row and `later`; `kept` is clean by now.
  ASSERT_EQ(again->size(), 3u);
  auto it = std::ranges::find(*again, edited, &zq::proto::PushItem::id);
  ASSERT_NE(it, again->end());
  EXPECT_EQ(it->base_revision, 12);
}

TEST_F(SyncSide, AcceptedResultsAreRecordedWhileLocked) {
  const std::string id = make(ItemType::Note, {{"title", "n"}});
  const std::string other = make(ItemType::Note, {{"title", "o"}});
  auto pushed = v.prepare_push(10);
  v.lock();
  // Only the id is filled in. The locked vault has to refuse the conflict before the contents of
  // this copy could matter.
  SyncItem server;
  server.id = other;
  auto r = v.apply_push(*pushed, {{PushResult::Ok{id, 5}}, {PushResult::Conflict{other, server}}});
  // The call fails as a whole because a conflict needs the key, yet the accepted answer before it
  // stays recorded. If it were lost, `id` would be pushed again from base 0 although the server
  // already has it at 5.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Locked);
  EXPECT_EQ(col(id, "revision"), 5);
  EXPECT_EQ(col(id, "dirty"), 0);
}

TEST_F(SyncSide, NewRecordIsInsertedCleanWithoutHistory) {
  const std::string id = zq::core::uuid_v7();
  // The record arrives already trashed, and an unknown id is stored all the same, with the
  // server's time instead of the local clock.
  auto r = v.apply_remote(record(id, ItemType::SshKey, {{"title", "remote"}}, 5, 777, true));
  ASSERT_TRUE(r) << r.error().message();
  // The returned flag tells whether both sides changed the same thing. A plain insert is no clash.
  EXPECT_FALSE(*r);
  EXPECT_EQ(sql_text(f.db, "SELECT type FROM items WHERE id = '" + id + "'"), "ssh_key");
  EXPECT_EQ(col(id, "revision"), 5);
  EXPECT_EQ(col(id, "updated_at"), 777);
  EXPECT_EQ(col(id, "deleted"), 1);
  EXPECT_EQ(col(id, "dirty"), 0);
  EXPECT_EQ(history(id), 0);
  EXPECT_EQ(body(id), Json({{"title", "remote"}}));
}

TEST_F(SyncSide, RecordNotNewerChangesNothing) {
  const std::string id = make(ItemType::Note, {{"title", "local"}});
  for (bool dirty : {false, true}) {
    mark_clean(id, 5);
    if (dirty) sql_exec(f.db, "UPDATE items SET dirty = 1 WHERE id = '" + id + "'");
    const std::string before = ciphertext_hex(id);
    for (std::int64_t rev : {5, 4}) {
      // Its time is far later than the row's 1000 and it asks for deletion, yet it is ignored: the
      // revision decides whether a record is new, not the clock. Both an equal revision (5) and a
      // lower one (4) are tried.
      auto r = v.apply_remote(record(id, ItemType::Note, {{"title", "server"}}, rev, 999999, true));
      ASSERT_TRUE(r);
      EXPECT_FALSE(*r);
      EXPECT_EQ(ciphertext_hex(id), before);
      EXPECT_EQ(col(id, "deleted"), 0);
      EXPECT_EQ(col(id, "dirty"), dirty ? 1 : 0);
      EXPECT_EQ(history(id), 0);
    }
  }
}

TEST_F(SyncSide, NewerRecordReplacesACleanRowAndKeepsTheOldOneInHistory) {
  const std::string id = make(ItemType::Note, {{"title", "local"}});
  // Each update moves the previous version into the history, so ten updates fill it to the limit
  // of ten. The version replaced below would be the eleventh, and the oldest has to go.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(v.update_item(id, {{"title", "v" + std::to_string(i)}}));
  ASSERT_EQ(history(id), 10);
  mark_clean(id, 3);
  const std::string old = ciphertext_hex(id);

  // A server-side type change is taken as the server has it.
  auto rec = record(id, ItemType::ApiKey, {{"title", "server"}}, 8, 4242, true);
  auto r = v.apply_remote(rec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(ciphertext_hex(id), upper_hex(rec.ciphertext));
  EXPECT_EQ(sql_text(f.db, "SELECT type FROM items WHERE id = '" + id + "'"), "api_key");
  EXPECT_EQ(col(id, "revision"), 8);
  EXPECT_EQ(col(id, "updated_at"), 4242);
  EXPECT_EQ(col(id, "deleted"), 1);
  EXPECT_EQ(col(id, "dirty"), 0);
  EXPECT_EQ(history(id), 10);  // pruned back to 10, the replaced version newest
  // Several versions can be replaced within the same clock tick, so rowid decides which of them is
  // the newest.
  EXPECT_EQ(sql_text(f.db, "SELECT hex(ciphertext) FROM item_history WHERE item_id = '" + id +
                               "' ORDER BY replaced_at DESC, rowid DESC LIMIT 1"),
            old);
}

// A dirty row meets a newer server version: the merge of the two bodies
// against the version the local edit started from.
TEST_F(SyncSide, DirtyRowIsMergedAgainstItsBase) {
  const std::string id = make(ItemType::Note, {{"title", "t"}, {"a", 1}, {"b", 1}});
  mark_clean(id, 3, 1000);
  // The edit files the version of revision 3 in the history. That copy, with a and b both 1, is
  // the base of the merge below.
  ASSERT_TRUE(v.update_item(id, {{"title", "t"}, {"a", 1}, {"b", 2}}));  // local edit of b
  const std::int64_t local_time = col(id, "updated_at");

  // The server changed a; no clash, so the preferred side does not matter.
  auto r = v.apply_remote(record(id, ItemType::Note, {{"title", "t"}, {"a", 2}, {"b", 1}}, 7, 500));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  // Against the base a=1, b=1 the server changed only a and the local edit only b, so each change
  // is kept: a=2, b=2.
  EXPECT_EQ(body(id), Json({{"title", "t"}, {"a", 2}, {"b", 2}}));
  EXPECT_EQ(col(id, "revision"), 7);
  // The merged body is neither the server's nor the old local one, so it still has to be pushed,
  // now based on revision 7.
  EXPECT_EQ(col(id, "dirty"), 1);
  EXPECT_GE(col(id, "updated_at"), local_time);
  // Base (from the edit), the local version and the server's version.
  EXPECT_EQ(history(id), 3);
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM item_history WHERE item_id = '" + id + "' AND revision = 7"), 1);

  // Another server version before ours went out: merged against the server's
  // previous version (revision 7), so only the new clash counts.
  r = v.apply_remote(record(id, ItemType::Note, {{"title", "t2"}, {"a", 2}, {"b", 1}}, 9, 500));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // Base a=2, b=1 with title t; the server changed only the title and the local side still differs
  // only in b, so the result is t2, 2, 2.
  EXPECT_EQ(body(id), Json({{"title", "t2"}, {"a", 2}, {"b", 2}}));
  EXPECT_EQ(col(id, "revision"), 9);
}

TEST_F(SyncSide, ClashGoesToTheLaterChangeAndTiesToTheServer) {
  struct Case {
    const char* name;
    std::int64_t server_time_delta;  // relative to the local updated_at
    const char* expected_title;
  };
  const Case cases[] = {
      {"local later", -1, "local"},
      {"same time", 0, "server"},
      {"server later", +1, "server"},
  };
  for (const auto& c : cases) {
    const std::string id = make(ItemType::Note, {{"title", "base"}});
    mark_clean(id, 2);
    ASSERT_TRUE(v.update_item(id, {{"title", "local"}}));
    const std::int64_t local_time = col(id, "updated_at");
    // Both sides changed the title from "base". With a delta of -1 the local edit is the later one
    // and wins; with 0 or +1 the server's title is taken.
    auto rec = record(id, ItemType::Note, {{"title", "server"}}, 5, local_time + c.server_time_delta);
    auto r = v.apply_remote(rec);
    ASSERT_TRUE(r) << c.name;
    // Reported whichever side wins, because one of the two changes was dropped.
    EXPECT_TRUE(*r) << c.name;
    EXPECT_EQ(body(id)["title"], c.expected_title) << c.name;
    const bool took_server = std::string(c.expected_title) == "server";
    // A result equal to the server's version is the server's record itself.
    EXPECT_EQ(col(id, "dirty"), took_server ? 0 : 1) << c.name;
    if (took_server) {
      EXPECT_EQ(ciphertext_hex(id), upper_hex(rec.ciphertext)) << c.name;
    }
    // Moves to 5 even when the local title wins. The next push is then based on what the server
    // holds and is not refused again.
    EXPECT_EQ(col(id, "revision"), 5) << c.name;
  }
}

TEST_F(SyncSide, LocalTrashMeetsAServerVersionWithTheSameBody) {
  for (bool local_later : {true, false}) {
    const Json same = {{"title", "same"}};
    const std::string id = make(ItemType::Note, same);
    mark_clean(id, 2);
    ASSERT_TRUE(v.delete_item(id));  // no history row: no base
    const std::int64_t local_time = col(id, "updated_at");
    // The bodies are equal, so only the deleted flag differs. It follows the same rule as a clash:
    // the later side wins, and at equal times the server's live version brings the item back.
    auto rec = record(id, ItemType::Note, same, 6, local_later ? local_time - 1 : local_time);
    auto r = v.apply_remote(rec);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(col(id, "revision"), 6);
    if (local_later) {
      EXPECT_EQ(col(id, "deleted"), 1);
      EXPECT_EQ(col(id, "dirty"), 1);
    } else {
      EXPECT_EQ(col(id, "deleted"), 0);
      EXPECT_EQ(col(id, "dirty"), 0);
      EXPECT_EQ(ciphertext_hex(id), upper_hex(rec.ciphertext));
    }
    // The local version and the server's version joined the history.
    EXPECT_EQ(history(id), 2);
  }
}

TEST_F(SyncSide, SecretFileClashKeepsTheLosingContent) {
  const Json base = {{"path", ".env"}, {"content", "A"}, {"sha256", "a"}};
  const std::string id = make(ItemType::RepoSecret, base);
  mark_clean(id, 2);
  ASSERT_TRUE(v.update_item(id, {{"path", ".env"}, {"content", "B"}, {"sha256", "b"}}));
  // Five units later than the local edit, so the server's content C wins and B is the one to be
  // preserved.
  auto r = v.apply_remote(record(id, ItemType::RepoSecret,
                                 {{"path", ".env"}, {"content", "C"}, {"sha256", "c"}}, 4,
                                 col(id, "updated_at") + 5));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  const Json merged = body(id);
  EXPECT_EQ(merged["content"], "C");
  EXPECT_EQ(merged["conflict"]["content"], "B");
  EXPECT_EQ(merged["conflict"]["sha256"], "b");
  // Unlike a plain clash won by the server, the result carries the extra `conflict` entry. It
  // differs from the server's record and must be pushed for other devices to see it.
  EXPECT_EQ(col(id, "dirty"), 1);
}

TEST_F(SyncSide, PasswordListNotesMergeByEntry) {
  // An entry is spread over two places: its data in the `entries` array and its password in
  // `passwords` under the same id. A merge has to keep the two in step.
  const Json base = {{"format", "password_list"}, {"title", "logins"},
                     {"entries", Json::array({{{"id", "e1"}, {"title", "one"}}})},
                     {"passwords", {{"e1", "p1"}}}};
  const std::string id = make(ItemType::Note, base);
  mark_clean(id, 2);
  Json local = base;
  local["entries"].push_back({{"id", "e2"}, {"title", "two"}});
  local["passwords"]["e2"] = "p2";
  ASSERT_TRUE(v.update_item(id, local));
  Json remote = base;
  // Both sides have now changed the same two top-level fields. Merged field by field this would be
  // a clash and one new entry would be lost; matched by id, e2 and e3 both survive beside e1.
  remote["entries"].push_back({{"id", "e3"}, {"title", "three"}});
  remote["passwords"]["e3"] = "p3";
  auto r = v.apply_remote(record(id, ItemType::Note, remote, 4, col(id, "updated_at") + 5));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // both added different entries: merged without a clash
  const Json merged = body(id);
  EXPECT_EQ(merged["entries"].size(), 3u);
  EXPECT_EQ(merged["passwords"], Json({{"e1", "p1"}, {"e2", "p2"}, {"e3", "p3"}}));
}

TEST_F(SyncSide, UnknownTagIsSkippedAndBadRecordsChangeNothing) {
  const std::string id = make(ItemType::Note, {{"title", "local"}});
  mark_clean(id, 1);
  const std::string before = ciphertext_hex(id);

  auto unknown = record(id, ItemType::Note, {{"title", "x"}}, 5, 1);
  // Matches no tag made from this vault's key. That counts as success without any change, in
  // contrast to the records below, which have a known tag but do not open.
  unknown.type_enc = "AAAAAAAAAAAAAAAAAAAAAA==";
  auto r = v.apply_remote(unknown);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(ciphertext_hex(id), before);

  // Sealed for another id, or with its tag swapped to another type: the
  // record does not open and nothing is stored.
  auto moved = record("other-id", ItemType::Note, {{"title", "x"}}, 5, 1);
  moved.id = id;
  auto retagged = record(id, ItemType::Note, {{"title", "x"}}, 5, 1);
  retagged.type_enc = type_tag(key(), ItemType::ApiKey);
  for (const SyncItem& bad : {moved, retagged}) {
    auto e = v.apply_remote(bad);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, Kind::Crypto);
    EXPECT_EQ(ciphertext_hex(id), before);
    EXPECT_EQ(col(id, "revision"), 1);
  }

  // Sealed while the key is still available; only the apply call is meant to meet the locked
  // vault.
  const SyncItem fine = record(zq::core::uuid_v7(), ItemType::Note, {{"title", "x"}}, 9, 1);
  v.lock();
  EXPECT_EQ(v.apply_remote(fine).error().kind, Kind::Locked);
}

TEST_F(SyncSide, BrokenLocalVersionRollsTheMergeBack) {
  const std::string id = make(ItemType::Note, {{"title", "local"}});
  mark_clean(id, 1);
  // Bytes that were not sealed with the vault key. The server record below is sound, so the
  // failure comes from opening the local side of the merge.
  sql_exec(f.db, "UPDATE items SET dirty = 1, ciphertext = x'01" + std::string(80, '0') +
                     "' WHERE id = '" + id + "'");
  const std::string before = ciphertext_hex(id);
  auto r = v.apply_remote(record(id, ItemType::Note, {{"title", "server"}}, 5, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Crypto);
  EXPECT_EQ(ciphertext_hex(id), before);
  EXPECT_EQ(col(id, "revision"), 1);
  // A merge adds versions to the history, so a count of 0 shows that nothing of the failed attempt
  // was kept there either.
  EXPECT_EQ(history(id), 0);
}

TEST_F(SyncSide, PullMovesTheCursorOnlyForwardAndOnlyAfterTheWholePage) {
  sql_exec(f.db, "UPDATE account SET last_seen_revision = 10");
  // 7 is below the stored 10, so the cursor stays. Moving back would make the next pull fetch
  // records that were already handled.
  auto s = v.apply_pull({}, 7);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->applied, 0u);
  EXPECT_EQ(*v.last_seen_revision(), 10);
  EXPECT_GT(sql_int(f.db, "SELECT last_sync_at FROM account"), 0);
  ASSERT_TRUE(v.apply_pull({}, 12));
  EXPECT_EQ(*v.last_seen_revision(), 12);

  const std::string n1 = zq::core::uuid_v7();
  const std::string n2 = zq::core::uuid_v7();
  auto skipped = record(zq::core::uuid_v7(), ItemType::Note, {}, 14, 1);
  skipped.type_enc = "AAAAAAAAAAAAAAAAAAAAAA==";
  auto broken = record(n2, ItemType::Note, {{"title", "n2"}}, 15, 1);
  // Flipping one bit is enough for the authenticated decryption to refuse the record.
  broken.ciphertext.back() ^= 1;
  // A record that does not open is set aside, sealed as it came; the rest
  // of the page is applied and listed, and the cursor moves past it.
  auto n3 = record(zq::core::uuid_v7(), ItemType::Note, {{"title", "n3"}}, 16, 1);
  auto r = v.apply_pull({record(n1, ItemType::Note, {{"title", "n1"}}, 13, 1), skipped, broken, n3}, 16);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->set_aside, 1u);
  EXPECT_EQ(*v.set_aside_count(), 1u);
  EXPECT_EQ(*v.last_seen_revision(), 16);
  // n1 and n3. The record with the unknown tag is dropped and the broken one is kept outside
  // `items`.
  EXPECT_EQ(v.list(ItemType::Note)->size(), 2u);
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM items WHERE id = '" + n2 + "'"), 0);
  EXPECT_EQ(sql_int(f.db, "SELECT revision FROM sync_set_aside WHERE id = '" + n2 + "'"), 15);

  // A good version of it replaces it.
  auto good = record(n2, ItemType::Note, {{"title", "n2"}}, 17, 1);
  s = v.apply_pull({record(n1, ItemType::Note, {{"title", "n1"}}, 13, 1), skipped, good}, 17);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->applied, 3u);  // known and skipped records count too
  EXPECT_EQ(s->set_aside, 0u);
  EXPECT_EQ(*v.set_aside_count(), 0u);
  EXPECT_EQ(*v.last_seen_revision(), 17);
  // The index was rebuilt: every note is listed.
  EXPECT_EQ(v.list(ItemType::Note)->size(), 3u);

  v.lock();
  // A page with records fails before the cursor is written, so it stays at 17 and the same page
  // can be pulled again after unlocking.
  EXPECT_EQ(v.apply_pull({good}, 20).error().kind, Kind::Locked);
  EXPECT_EQ(*v.last_seen_revision(), 17);
  // An empty page still moves the cursor, then cannot rebuild the index.
  EXPECT_EQ(v.apply_pull({}, 20).error().kind, Kind::Locked);
  EXPECT_EQ(*v.last_seen_revision(), 20);
}

TEST_F(SyncSide, ClearRemoteUnlinksAndMakesEverythingNew) {
  const std::string id = make(ItemType::Note, {{"title", "n"}});
  mark_clean(id, 8);
  sql_exec(f.db, "UPDATE account SET server_url = 's', device_id = 'd', role = 'admin',"
                 " last_sync_at = 5, last_seen_revision = 8");
  sql_exec(f.db, "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state) VALUES"
                 " ('b1', 'f', 0, 1, 'cached'), ('b2', 'f', 1, 1, 'pending_upload')");
  ASSERT_TRUE(v.clear_remote());
  EXPECT_FALSE(v.remote()->has_value());
  // The email belongs to the account and not to the link, so it stays. With last_seen_revision
  // back at 0, the next server is pulled from the beginning.
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM account WHERE server_url IS NULL AND device_id IS NULL"
                          " AND role IS NULL AND last_sync_at IS NULL AND last_seen_revision = 0"
                          " AND email = 'me@example.com'"), 1);
  // Revision 0 and dirty is the state of a newly created item, so the whole vault is offered to
  // the next server as new.
  EXPECT_EQ(col(id, "revision"), 0);
  EXPECT_EQ(col(id, "dirty"), 1);
  // b1 counted as uploaded only on the old server. Both chunks have to be sent again, and until
  // then a live file waits with its push.
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM blobs WHERE state = 'pending_upload'"), 2);
}

}  // namespace
