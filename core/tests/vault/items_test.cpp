/*
 * Takes vault items through their whole life: creation, update with history, trash, restore,
 * purge, values local to the device, and loading at unlock. Most tests call a Vault method and
 * then compare its result with the database rows, read over a second connection, and with the
 * in-memory index, because a change has to reach both. Several first set dirty to 0 by SQL, so
 * that a later check shows whether the call under test set it again. Damage is planted either as
 * raw bytes or as wrong content sealed with the real key, which separates envelope errors from
 * errors in the body.
 */
#include <gtest/gtest.h>

#include <fstream>
#include "fixture.hpp"
#include "zq/core/json_equal.hpp"
#include "zq/core/text_case.hpp"
#include "zq/core/time.hpp"

using namespace zq::vault;
using namespace zq::vault::testing;
using Kind = VaultError::Kind;
using Json = nlohmann::json;

namespace {

// Each test starts with a new, unlocked vault. The helpers read the table directly, so they work
// on a locked vault too, except in_index.
class Items : public ::testing::Test {
 protected:
  CreatedFixture f;
  // Must stay below f: members are initialised in order of declaration, and this reference points
  // into f.
  Vault& v = *f.vault;

  // A failure is recorded but does not stop the test; the empty id it returns then matches no row.
  std::string make(ItemType t, const Json& body) {
    auto s = v.create_item(t, body);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? s->id : "";
  }
  // The column name is pasted into the SQL, so pass only literals. NULL and a missing row both
  // read as 0.
  std::int64_t col(const std::string& id, const char* column) {
    return sql_int(f.db, std::string("SELECT ") + column + " FROM items WHERE id = '" + id + "'");
  }
  std::int64_t history_count(const std::string& id) {
    return sql_int(f.db, "SELECT count(*) FROM item_history WHERE item_id = '" + id + "'");
  }
  // The vault must be unlocked, as index() is null otherwise. The pointer leads into the index
  // itself, so copy the summary if it has to outlive a change to the vault.
  const ItemSummary* in_index(const std::string& id) {
    for (const auto& s : *v.index())
      if (s.id == id) return &s;
    return nullptr;
  }
};

}  // namespace

TEST_F(Items, CreateGetAndRowBookkeeping) {
  const Json body = {{"name", "prod"}, {"key", "sk-abcdefghijklmnop"}, {"n", 1}, {"x", 1.0}};
  auto s = v.create_item(ItemType::ApiKey, body);
  ASSERT_TRUE(s);
  EXPECT_TRUE(zq::core::is_uuid_text(s->id));
  // A new item is marked as changed and has revision 0; the tests below show that edits set dirty
  // but leave the revision alone.
  EXPECT_EQ(col(s->id, "dirty"), 1);
  EXPECT_EQ(col(s->id, "revision"), 0);
  EXPECT_EQ(col(s->id, "deleted"), 0);
  EXPECT_EQ(sql_text(f.db, "SELECT type FROM items"), "api_key");
  auto item = v.get_item(s->id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->type, ItemType::ApiKey);
  EXPECT_EQ(item->updated_at, s->updated_at);
  // The body comes back with its number kinds: 1 stays an integer, 1.0 a float.
  EXPECT_TRUE(zq::json_equal(item->data, body));
  // The == of nlohmann::json treats 1 and 1.0 as equal, so the number kinds are checked
  // separately.
  EXPECT_TRUE(item->data["n"].is_number_integer());
  EXPECT_TRUE(item->data["x"].is_number_float());
  EXPECT_EQ(v.get_item("no-such-id").error(), VaultError::NotFound());
}

TEST_F(Items, BodyIsSealedSortedAndCompact) {
  const std::string id = make(ItemType::Note, Json{{"title", "t"}, {"b", 1}, {"a", Json::array({1.5, "x"})}});
  // The cast makes instr compare bytes with bytes; 0 means the text was not found.
  EXPECT_EQ(sql_int(f.db, "SELECT instr(ciphertext, CAST('title' AS BLOB)) FROM items"), 0);  // nothing in the clear
  auto row = sql_text(f.db, "SELECT length(ciphertext) FROM items");
  // {"a":[1.5,"x"],"b":1,"title":"t"} is 33 bytes; the envelope adds 41.
  EXPECT_EQ(row, std::to_string(33 + 41));
  auto opened = Vault::decrypt_item(**v.vault_key(), id, ItemType::Note,
                                    *v.encrypt_item(**v.vault_key(), id, ItemType::Note, Json{{"z", 1}, {"a", 2}}));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->dump(), R"({"a":2,"z":1})");
  // A body sealed for one id or type does not open as another.
  auto sealed = *Vault::encrypt_item(**v.vault_key(), id, ItemType::Note, Json::object());
  // The item id and the type are authenticated along with the body, so changing either makes
  // decryption fail instead of returning a body under the wrong item.
  EXPECT_EQ(Vault::decrypt_item(**v.vault_key(), "other", ItemType::Note, sealed).error().kind, Kind::Crypto);
  EXPECT_EQ(Vault::decrypt_item(**v.vault_key(), id, ItemType::File, sealed).error().kind, Kind::Crypto);
}

TEST_F(Items, DamagedRowsGiveTheirErrors) {
  const std::string a = make(ItemType::Note, {{"title", "a"}});
  struct Case {
    const char* sql;
    VaultError want;
  };
  // Two bytes are fewer than the 41 that sealing adds, so the envelope has no valid form. Sixty
  // zero bytes are long enough to be looked at, and then fail on version 0.
  const Case cases[] = {
      {"UPDATE items SET ciphertext = x'0102' WHERE id = ?", VaultError::Crypto(zq::crypto::CryptoError::Format)},
      {"UPDATE items SET ciphertext = zeroblob(60) WHERE id = ?",
       VaultError::Crypto(zq::crypto::CryptoError::UnsupportedVersion(0))},
  };
  for (const auto& c : cases) {
    // sql_exec binds no parameters, so the placeholder is replaced by the quoted id.
    std::string q = c.sql;
    q.replace(q.find('?'), 1, "'" + a + "'");
    sql_exec(f.db, q);
    EXPECT_EQ(v.get_item(a).error(), c.want) << c.sql;
    // A known type with a damaged body fails the whole rebuild, whereas a row of an unknown type
    // is passed over.
    EXPECT_EQ(v.rebuild_index().error(), c.want) << c.sql;
  }
  // A body that opens but is not JSON.
  auto sealed = zq::crypto::seal(**v.vault_key(), zq::crypto::Aad::item(a, "note"),
                                 std::span(reinterpret_cast<const std::uint8_t*>("not json"), 8));
  // Goes through the vault's own connection because the sealed bytes have to be bound, which the
  // text-only SQL helpers cannot do.
  auto st = v.db().prepare("UPDATE items SET ciphertext = ?1 WHERE id = ?2");
  st->bind(1, std::span<const std::uint8_t>(*sealed)).bind(2, a);
  ASSERT_TRUE(st->run());
  // The envelope was sealed for this very id and type, so it opens and only the parsing fails.
  EXPECT_EQ(v.get_item(a).error(), VaultError::Corrupt("item json"));
}

TEST_F(Items, UnknownStoredTypeIsSkippedNotFatal) {
  const std::string keep = make(ItemType::Note, {{"title", "keep"}});
  const std::string odd = make(ItemType::Note, {{"title", "from a newer version"}});
  sql_exec(f.db, "UPDATE items SET type = 'hologram' WHERE id = '" + odd + "'");
  // Taken after the type was changed, so the last check finds any write that opening, listing or
  // rebuilding makes to this row.
  const std::string before = sql_text(f.db, "SELECT hex(ciphertext) || type FROM items WHERE id = '" + odd + "'");

  auto reopened = Vault::open(f.db);
  ASSERT_TRUE(reopened->unlock_with_password("correct horse", f.secret_key));
  auto list = reopened->list(std::nullopt);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, keep);
  // Asked for by its id, the row gives an error instead of being passed over as in a list.
  EXPECT_EQ(reopened->get_item(odd).error(), VaultError::Corrupt("item type"));
  ASSERT_TRUE(reopened->rebuild_index());
  EXPECT_EQ(reopened->index()->size(), 1u);
  // Whole-vault loading (used to copy a vault elsewhere) still refuses to
  // drop the row silently.
  EXPECT_EQ(reopened->load_all(**reopened->vault_key()).error(), VaultError::Corrupt("item type"));
  EXPECT_EQ(sql_text(f.db, "SELECT hex(ciphertext) || type FROM items WHERE id = '" + odd + "'"), before);
}

TEST_F(Items, UpdateKeepsTenNewestHistoryRows) {
  const std::string id = make(ItemType::Note, {{"title", "v0"}});
  // Values that a new item does not have: the checks below then prove that an update sets dirty
  // and keeps the revision.
  sql_exec(f.db, "UPDATE items SET dirty = 0, revision = 7 WHERE id = '" + id + "'");
  // Twelve updates replace v0 to v11 and leave v12 as the current body. With ten history rows
  // kept, v0 and v1 drop out.
  for (int i = 1; i <= 12; ++i) ASSERT_TRUE(v.update_item(id, {{"title", "v" + std::to_string(i)}}));
  EXPECT_EQ(history_count(id), 10);
  EXPECT_EQ(col(id, "dirty"), 1);
  EXPECT_EQ(col(id, "revision"), 7);
  EXPECT_EQ(in_index(id)->title, "v12");
  // The survivors are the ten latest replaced bodies: v2..v11.
  auto st = v.db().prepare("SELECT ciphertext, revision FROM item_history WHERE item_id = ?1 ORDER BY rowid");
  st->bind(1, id);
  std::vector<std::string> titles;
  // Rows come in the order they were inserted, so the titles also show that the oldest were
  // removed.
  while (*st->step()) {
    // A history row carries the revision the item had when its body was replaced.
    EXPECT_EQ(st->int64(1), 7);
    // Replaced bodies open with the item's own id and type, just like the current one.
    titles.push_back((*Vault::decrypt_item(**v.vault_key(), id, ItemType::Note, st->blob(0)))["title"]);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11"}));
}

TEST_F(Items, HistoryTiesKeepHigherRowid) {
  const std::string id = make(ItemType::Note, {{"title", "x"}});
  std::string sql;
  for (int i = 0; i < 12; ++i)  // twelve rows, all replaced at the same instant
    sql += "INSERT INTO item_history VALUES ('" + id + "', " + std::to_string(i) + ", x'00', 5);";
  sql_exec(f.db, sql);
  // Adds the current body, at revision 0, as a thirteenth row with the same time 5. Trimming to
  // ten removes the three lowest rowids, revisions 0 to 2, so 3 to 11 remain with the new row
  // last.
  ASSERT_TRUE(Vault::push_history(v.db(), id, 5));
  EXPECT_EQ(history_count(id), 10);
  EXPECT_EQ(sql_text(f.db, "SELECT group_concat(revision) FROM (SELECT revision FROM item_history ORDER BY rowid)"),
            "3,4,5,6,7,8,9,10,11,0");
}

TEST_F(Items, ArchiveVersionTouchesOnlyHistory) {
  zq::core::ManualClock clock(zq::core::now_ms());
  const std::string id = make(ItemType::RepoSecret, {{"path", ".env"}});
  // Ten updates fill the history to its limit, so the archived version has to push out the oldest
  // row.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(v.update_item(id, {{"path", ".env"}, {"i", i}}));
  sql_exec(f.db, "UPDATE items SET dirty = 0 WHERE id = '" + id + "'");
  const auto updated = col(id, "updated_at");
  // Copied by value, because the pointer from in_index need not survive the next call.
  const ItemSummary before = *in_index(id);
  clock.advance(1'000);  // a stamp taken now would differ from `updated`
  ASSERT_TRUE(v.archive_version(id, {{"path", ".env"}, {"lost", true}}));
  EXPECT_EQ(history_count(id), 10);
  // Archived versions are stored with revision -1, which sets them apart from replaced bodies,
  // whose rows carry the item's revision.
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM item_history WHERE revision = -1"), 1);
  EXPECT_EQ(col(id, "updated_at"), updated);
  EXPECT_EQ(col(id, "dirty"), 0);
  EXPECT_EQ(in_index(id)->updated_at, before.updated_at);
  EXPECT_EQ(v.archive_version("missing", Json::object()).error(), VaultError::NotFound());
}

TEST_F(Items, TrashRestoreAndUpdateInTrash) {
  const std::string id = make(ItemType::Note, {{"title", "n"}});
  sql_exec(f.db, "UPDATE items SET dirty = 0 WHERE id = '" + id + "'");
  ASSERT_TRUE(v.delete_item(id));
  EXPECT_EQ(col(id, "deleted"), 1);
  EXPECT_EQ(col(id, "dirty"), 1);
  // Moving to the trash replaces no body, so there is nothing to add to the history.
  EXPECT_EQ(history_count(id), 0);
  EXPECT_TRUE(v.list(std::nullopt)->empty());
  auto trash = v.list_trash();
  ASSERT_EQ(trash->size(), 1u);
  EXPECT_EQ((*trash)[0].updated_at, col(id, "updated_at"));
  // The index behind search has to drop the item too, not only the list.
  EXPECT_TRUE(v.search("n")->empty());

  ASSERT_TRUE(v.delete_item(id));  // again: fine
  auto s = v.update_item(id, {{"title", "edited"}});
  ASSERT_TRUE(s);
  // Editing an item in the trash changes its body but does not bring it back; only restore_item
  // does.
  EXPECT_TRUE(s->deleted);
  EXPECT_EQ(col(id, "deleted"), 1);
  EXPECT_EQ((*v.list_trash())[0].title, "edited");

  ASSERT_TRUE(v.restore_item(id));
  EXPECT_EQ(v.list(std::nullopt)->size(), 1u);
  // Unlike purge_item, which succeeds when nothing is left, these two need an existing row.
  EXPECT_EQ(v.delete_item("missing").error(), VaultError::NotFound());
  EXPECT_EQ(v.restore_item("missing").error(), VaultError::NotFound());
}

TEST_F(Items, CreateWithExistingIdFailsAndChangesNothing) {
  const std::string id = make(ItemType::Group, {{"name", "g"}});
  auto r = v.create_item_with_id(id, ItemType::Group, {{"name", "other"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Db);
  // SQLite may return an extended code whose low byte is the primary one: 1555, for a primary key
  // conflict, is 0x613, and 0x13 is 19, SQLITE_CONSTRAINT.
  EXPECT_EQ(r.error().db_code & 0xff, SQLITE_CONSTRAINT);
  // The failed insert must not leave a second entry in the index.
  EXPECT_EQ(v.index()->size(), 1u);
  EXPECT_EQ(v.get_item(id)->data["name"], "g");
}

TEST_F(Items, RevealField) {
  const std::string id = make(ItemType::ApiKey, {{"key", "sk-secret-value-123"}, {"n", 5}});
  auto k = v.reveal_field(id, "key");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->view(), "sk-secret-value-123");
  // A member that is not text gives the same answer as one that is absent.
  EXPECT_EQ(v.reveal_field(id, "n").error(), VaultError::NotFound());
  EXPECT_EQ(v.reveal_field(id, "absent").error(), VaultError::NotFound());
  const std::string arr = make(ItemType::Note, Json::array({1, 2}));
  // The name is not taken as a position when the body is an array.
  EXPECT_EQ(v.reveal_field(arr, "0").error(), VaultError::NotFound());
}

TEST(MemberWipe, ZeroesOnlyTheNamedTextOnEveryWayOut) {
  Json body = {{"private_key", "-----BEGIN KEY-----"}, {"name", "work"}, {"n", 5}};
  // A reference to the string inside the body, not a copy, so the check below sees the same
  // storage that the guard wiped.
  const std::string& key = body["private_key"].get_ref<const std::string&>();
  try {
    MemberWipe wipe(body, "private_key");
    // Unwinding runs the guard's destructor, so the wipe also happens when the scope is left by an
    // exception.
    throw std::runtime_error("early exit");
  } catch (const std::runtime_error&) {
  }
  // The marker text has 19 characters. The length stays and only the contents become zero bytes.
  EXPECT_EQ(key, std::string(19, '\0'));  // same string, every byte zeroed
  EXPECT_EQ(body["name"], "work");
  { MemberWipe not_text(body, "n"), absent(body, "absent"); }  // neither touches the body
  EXPECT_EQ(body["n"], 5);
  EXPECT_FALSE(body.contains("absent"));
  Json array = Json::array({"a"});
  { MemberWipe not_object(array, "0"); }
  EXPECT_EQ(array[0], "a");
}

TEST_F(Items, LockedVaultRefusesItemWork) {
  const std::string id = make(ItemType::Note, {{"title", "n"}});
  v.lock();
  // The lock is checked before the arguments matter: empty bodies get Locked here and no other
  // error.
  for (auto err : {v.get_item(id).error(), v.create_item(ItemType::Note, {}).error(),
                   v.update_item(id, {}).error(), v.delete_item(id).error(), v.purge_item(id).error(),
                   v.archive_version(id, {}).error(), v.reveal_field(id, "title").error(),
                   v.rebuild_index().error(), v.list_trash().error(), v.search("x").error()})
    EXPECT_EQ(err, VaultError::Locked());
  // Returns nothing, so the only thing to check is that the index stays null.
  v.replace_in_index(ItemSummary{});  // no effect while locked
  EXPECT_EQ(v.index(), nullptr);
}

TEST_F(Items, PurgeRemovesRowsThenBlobFiles) {
  const std::string id = make(ItemType::File, {{"filename", "a.jpg"}});
  const std::string blob = zq::core::uuid_v4();
  // Blob files lie in a subfolder named after the first two characters of their id; purge_item has
  // to look in the same place.
  const auto blob_path = v.blob_dir() / blob.substr(0, 2) / blob;
  std::filesystem::create_directories(blob_path.parent_path());
  std::ofstream(blob_path) << "chunk";
  sql_exec(f.db, "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state) VALUES ('" + blob + "', '" +
                     id + "', 0, 5, 'cached');"
                     "INSERT INTO item_history VALUES ('" + id + "', 0, x'00', 1);");
  // Stored through the vault because the value is sealed, while the rows above can be written as
  // plain SQL.
  ASSERT_TRUE(v.set_device_local(id, "offline", std::string("1")));

  // A failing purge (the item row refuses to go) keeps rows and files.
  sql_exec(f.db, "CREATE TRIGGER no_purge BEFORE DELETE ON items BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  // The trigger aborts the deletion of the item row. The checks below find the blob, history and
  // device rows intact, so the deletions succeed or fail together.
  auto failed = v.purge_item(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::Db);
  // Files cannot be rolled back, so they may go only after the rows are gone for good. Deleting
  // them first would leave rows that name lost blobs.
  EXPECT_TRUE(std::filesystem::exists(blob_path));
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM blobs"), 1);
  EXPECT_EQ(history_count(id), 1);
  EXPECT_EQ(*v.device_local(id, "offline"), "1");
  EXPECT_NE(in_index(id), nullptr);

  sql_exec(f.db, "DROP TRIGGER no_purge");
  ASSERT_TRUE(v.purge_item(id));
  EXPECT_FALSE(std::filesystem::exists(blob_path));
  for (const char* t : {"blobs", "item_history", "device_local", "items"})
    EXPECT_EQ(sql_int(f.db, std::string("SELECT count(*) FROM ") + t), 0) << t;
  EXPECT_EQ(in_index(id), nullptr);
  EXPECT_TRUE(v.purge_item(id));  // nothing left: still fine
}

TEST_F(Items, BlobRemovalNeverLeavesTheBlobsFolder) {
  const std::string id = make(ItemType::File, {{"filename", "a"}});
  const auto outside = f.dir / "precious.txt";
  std::ofstream(outside) << "keep me";
  sql_exec(f.db, "INSERT INTO blobs (blob_id, file_item_id) VALUES ('../precious.txt', '" + id + "')");
  // The id is no UUID and, seen from the blobs folder, leads to a file beside it.
  ASSERT_TRUE(v.remove_local_blobs(id));
  EXPECT_TRUE(std::filesystem::exists(outside));
  // The row is deleted even though no file was removed for it.
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM blobs"), 0);
}

TEST_F(Items, DeviceLocalValues) {
  const std::string id = make(ItemType::GitRepo, {{"name", "r"}});
  sql_exec(f.db, "UPDATE items SET dirty = 0 WHERE id = '" + id + "'");
  const auto updated = col(id, "updated_at");
  // A value that was never set is an empty optional, not an error.
  EXPECT_EQ(*v.device_local(id, "local_path"), std::nullopt);
  ASSERT_TRUE(v.set_device_local(id, "local_path", std::string("/a")));
  ASSERT_TRUE(v.set_device_local(id, "local_path", std::string("/b")));
  ASSERT_TRUE(v.set_device_local(id, "hidden", std::string("")));
  EXPECT_EQ(*v.device_local(id, "local_path"), "/b");
  EXPECT_EQ(*v.device_local(id, "hidden"), std::optional<std::string>(""));  // empty text is a value
  // Storing local_path a second time replaced its row, so three calls leave two rows.
  EXPECT_EQ(sql_int(f.db, "SELECT count(*) FROM device_local"), 2);
  // These values belong to this device, so storing them must not mark the item as changed or move
  // its time.
  EXPECT_EQ(col(id, "dirty"), 0);
  EXPECT_EQ(col(id, "updated_at"), updated);
  // Values exist without an item row too.
  ASSERT_TRUE(v.set_device_local("no-item", "k", std::string("v")));

  // A value moved to another item or key does not open there.
  sql_exec(f.db, "INSERT INTO device_local SELECT 'other', key, value FROM device_local WHERE key = 'local_path';"
                 "INSERT INTO device_local SELECT item_id, 'auto_pull', value FROM device_local"
                 " WHERE key = 'local_path' AND item_id = '" + id + "'");
  // Item id and key are both authenticated with the value, so a copied row fails to decrypt
  // instead of passing for a setting of another item or key.
  EXPECT_EQ(v.device_local("other", "local_path").error().kind, Kind::Crypto);
  EXPECT_EQ(v.device_local(id, "auto_pull").error().kind, Kind::Crypto);

  // Not UTF-8 once opened.
  auto sealed = zq::crypto::seal(**v.vault_key(), zq::crypto::Aad::device_local(id, "bad"),
                                 std::vector<std::uint8_t>{0xff, 0xfe});
  auto st = v.db().prepare("INSERT INTO device_local VALUES (?1, 'bad', ?2)");
  st->bind(1, id).bind(2, std::span<const std::uint8_t>(*sealed));
  ASSERT_TRUE(st->run());
  EXPECT_EQ(v.device_local(id, "bad").error(), VaultError::Corrupt("device_local utf8"));

  // Locked: reading and storing refuse; clearing works.
  v.lock();
  // This key was never set, yet the answer is Locked and not an empty value: a caller can tell
  // "unknown while locked" from "not set".
  EXPECT_EQ(v.device_local(id, "nothing").error(), VaultError::Locked());
  EXPECT_EQ(v.set_device_local(id, "x", std::string("y")).error(), VaultError::Locked());
  // Clearing only deletes a row and so needs no vault key. Clearing a key that was never set
  // succeeds as well.
  ASSERT_TRUE(v.set_device_local(id, "local_path", std::nullopt));
  ASSERT_TRUE(v.set_device_local(id, "never-set", std::nullopt));
  ASSERT_TRUE(v.unlock_with_password("correct horse", f.secret_key));
  // Read again after unlocking, since the locked vault could not show that the value was really
  // gone.
  EXPECT_EQ(*v.device_local(id, "local_path"), std::nullopt);
}

// Thousands of rows are opened in parts at once; the index and the first
// failure must still be those of one pass in row order.
TEST(ItemsAtUnlock, LargeVaultKeepsRowOrderAndReportsItsFirstDamagedRow) {
  CreatedFixture f;
  // A copy of the key, used to seal rows directly and later to unlock the second vault without
  // deriving a key from the password.
  const zq::crypto::Key32 key = **f.vault->vault_key();
  constexpr int kRows = 3000;
  std::vector<std::string> ids;
  {
    // One transaction for all rows avoids a separate commit for each of the 3000 inserts.
    auto tx = zq::core::sql::Transaction::begin(f.vault->db());
    auto st = f.vault->db().prepare("INSERT INTO items (id, type, ciphertext, updated_at) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < kRows; ++i) {
      const std::string id = zq::core::uuid_v7();
      const bool odd_type = i == 1500;  // a newer program's type, passed over
      auto sealed = Vault::encrypt_item(key, id, ItemType::Note, Json{{"title", "n" + std::to_string(i)}});
      // SQLite refuses new bindings on a statement that has been stepped but not reset.
      st->reset();
      st->bind(1, id).bind(2, odd_type ? "hologram" : "note").bind(3, std::span<const std::uint8_t>(*sealed)).bind(4, i);
      ASSERT_TRUE(st->run());
      // Row 1500 is left out, so ids has 2999 entries, and from there on ids[i] belongs to row i +
      // 1.
      if (!odd_type) ids.push_back(id);
    }
    ASSERT_TRUE(tx->commit());
  }

  auto v = Vault::open(f.db);
  ASSERT_TRUE(v->unlock_with_vault_key(key));
  ASSERT_EQ(v->index()->size(), ids.size());
  // Opening the rows in parts must not change their order: each index entry is compared with the
  // id inserted at that place.
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ((*v->index())[i].id, ids[i]) << i;
  // These cover the first and last row, the one just before the skipped type, and a query in the
  // other letter case.
  for (const char* q : {"n0", "n1499", "n2999", "N2345"}) {
    auto hits = v->search(q);
    ASSERT_TRUE(hits);
    ASSERT_FALSE(hits->empty()) << q;
    EXPECT_EQ(zq::core::to_lower((*hits)[0].title), zq::core::to_lower(q)) << q;
  }
  v->lock();

  // Damage a late row, then an early one: the early one's error is reported.
  auto seal_raw = [&](const std::string& id, std::string_view text) {
    // Sealed for the row's own id and type, so the damage lies in the text and not in the
    // envelope.
    auto sealed = zq::crypto::seal(key, zq::crypto::Aad::item(id, "note"),
                                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    auto st = v->db().prepare("UPDATE items SET ciphertext = ?1 WHERE id = ?2");
    st->bind(1, std::span<const std::uint8_t>(*sealed)).bind(2, id);
    ASSERT_TRUE(st->run());
  };
  seal_raw(ids[2800], "not json");
  EXPECT_EQ(v->unlock_with_vault_key(key).error(), VaultError::Corrupt("item json"));
  // The two rows fail with different errors, which shows whose error is returned: Format can only
  // come from this earlier row.
  sql_exec(f.db, "UPDATE items SET ciphertext = x'0102' WHERE id = '" + ids[700] + "'");
  // Repeated because the result must not depend on which part happens to finish first.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(v->unlock_with_vault_key(key).error(), VaultError::Crypto(zq::crypto::CryptoError::Format));
    // A failed unlock leaves no partial index behind, although thousands of the rows are intact.
    EXPECT_EQ(v->index(), nullptr);
  }
}
