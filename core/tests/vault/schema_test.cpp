#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace zq::vault;
using namespace zq::vault::testing;
using zq::core::sql::Db;

namespace {

// The schema as batches 1..3 left it, written independently of the code
// under test so that a changed batch shows up here.
const char* kSchemaV3 =
    "CREATE TABLE account (id TEXT PRIMARY KEY, email TEXT, server_url TEXT, kdf_params TEXT NOT NULL,"
    " salt BLOB NOT NULL, wrapped_vault_key BLOB NOT NULL, wrapped_by_recovery BLOB, key_check BLOB NOT NULL,"
    " last_seen_revision INTEGER NOT NULL DEFAULT 0, last_password_unlock_at INTEGER NOT NULL,"
    " device_id TEXT, role TEXT, last_sync_at INTEGER, remote_wrapped_vault_key BLOB);"
    "CREATE TABLE items (id TEXT PRIMARY KEY, type TEXT NOT NULL, ciphertext BLOB NOT NULL,"
    " revision INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL, deleted INTEGER NOT NULL DEFAULT 0,"
    " dirty INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE item_history (item_id TEXT NOT NULL, revision INTEGER NOT NULL, ciphertext BLOB NOT NULL,"
    " replaced_at INTEGER NOT NULL);"
    "CREATE INDEX item_history_item ON item_history(item_id, replaced_at);"
    "CREATE TABLE blobs (blob_id TEXT PRIMARY KEY, file_item_id TEXT, chunk_index INTEGER, size INTEGER,"
    " local_path TEXT, state TEXT);"
    "CREATE TABLE device_local (item_id TEXT NOT NULL, key TEXT NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY (item_id, key));"
    "CREATE TABLE search_index (id INTEGER PRIMARY KEY, ciphertext BLOB);"
    "INSERT INTO account (id, kdf_params, salt, wrapped_vault_key, key_check, last_seen_revision,"
    " last_password_unlock_at) VALUES ('acc', '{}', x'00', x'00', x'00', 42, 1);"
    "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state) VALUES ('b1', 'f1', 0, 10, 'cached');"
    "PRAGMA user_version = 3;";

// Tables with their columns (name, type, not-null, default, key) and indexes
// with their columns: what the schema means, whatever its DDL spacing.
std::string schema_of(const std::filesystem::path& db) {
  return sql_text(db,
                  "SELECT group_concat(x, '|') FROM ("
                  " SELECT m.type || ':' || m.name || ':' || ("
                  "  SELECT group_concat(c.name || ' ' || c.type || ' ' || c.\"notnull\" || ' ' ||"
                  "   ifnull(c.dflt_value, '-') || ' ' || c.pk, ',') FROM pragma_table_info(m.name) c) AS x"
                  " FROM sqlite_master m WHERE m.type = 'table'"
                  " UNION ALL"
                  " SELECT 'index:' || m.name || ':' || m.tbl_name || ':' || ("
                  "  SELECT group_concat(i.name, ',') FROM pragma_index_info(m.name) i)"
                  " FROM sqlite_master m WHERE m.type = 'index'"
                  " ORDER BY 1)");
}

Db open_db(const std::filesystem::path& p) {
  auto db = Db::open(p.string());
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

}  // namespace

TEST(Schema, NewFileGetsCurrentSchemaAndPragmas) {
  TempDir dir;
  const auto path = dir / "vault.db";
  Db db = open_db(path);
  ASSERT_TRUE(migrate(db));
  EXPECT_EQ(sql_int(path, "PRAGMA user_version"), 6);
  EXPECT_EQ(sql_text(path, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
                           " WHERE type = 'table' ORDER BY name)"),
            "account,blobs,device_local,item_history,items,search_index");
  EXPECT_EQ(sql_text(path, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
                           " WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)"),
            "blobs_item,item_history_item");
  EXPECT_EQ(sql_text(path, "PRAGMA journal_mode"), "wal");
  // Connection pragmas are checked on the migrating connection itself.
  auto st = db.prepare("PRAGMA secure_delete");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->int64(0), 1);
  auto fk = db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk && fk->step().value_or(false));
  EXPECT_EQ(fk->int64(0), 1);
  // Column sets of the version-6 tables.
  EXPECT_EQ(sql_text(path, "SELECT group_concat(name, ',') FROM pragma_table_info('account')"),
            "id,email,server_url,kdf_params,salt,wrapped_vault_key,wrapped_by_recovery,key_check,"
            "last_seen_revision,last_password_unlock_at,device_id,role,last_sync_at,"
            "remote_wrapped_vault_key,install_id");
  EXPECT_EQ(sql_text(path, "SELECT group_concat(name, ',') FROM pragma_table_info('blobs')"),
            "blob_id,file_item_id,chunk_index,size,local_path,state,last_access");
}

TEST(Schema, OlderVersionsReachCurrentInOneCall) {
  struct Case {
    int version;
    const char* extra;  // SQL that brings the v3 fixture to `version`
  };
  const Case cases[] = {
      {3, ""},
      {4, "ALTER TABLE account ADD COLUMN install_id TEXT; PRAGMA user_version = 4;"},
      {5, "ALTER TABLE account ADD COLUMN install_id TEXT; PRAGMA user_version = 5;"},
  };
  std::string reference;
  {
    TempDir dir;
    Db db = open_db(dir / "ref.db");
    ASSERT_TRUE(migrate(db));
    reference = schema_of(dir / "ref.db");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    const auto path = dir / "vault.db";
    sql_exec(path, std::string(kSchemaV3) + c.extra);
    Db db = open_db(path);
    ASSERT_TRUE(migrate(db));
    EXPECT_EQ(sql_int(path, "PRAGMA user_version"), 6);
    EXPECT_EQ(sql_int(path, "SELECT last_seen_revision FROM account"), c.version < 5 ? 0 : 42);
    EXPECT_EQ(sql_int(path, "SELECT last_access FROM blobs WHERE blob_id = 'b1'"), 0);
    EXPECT_EQ(sql_text(path, "SELECT count(*) FROM pragma_table_info('account') WHERE name = 'install_id'"), "1");
    EXPECT_EQ(schema_of(path), reference);
  }
}

TEST(Schema, VersionOneAndTwoFilesMigrate) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const auto path = dir / "vault.db";
    {
      Db db = open_db(path);
      ASSERT_TRUE(migrate(db));
    }
    // Rebuild an old file by hand: the tables of version 1 plus, for 2, its columns.
    std::string sql =
        "DROP TABLE account; DROP INDEX blobs_item; ALTER TABLE blobs DROP COLUMN last_access;"
        "CREATE TABLE account (id TEXT PRIMARY KEY, email TEXT, server_url TEXT, kdf_params TEXT NOT NULL,"
        " salt BLOB NOT NULL, wrapped_vault_key BLOB NOT NULL, wrapped_by_recovery BLOB, key_check BLOB NOT NULL,"
        " last_seen_revision INTEGER NOT NULL DEFAULT 0, last_password_unlock_at INTEGER NOT NULL);";
    if (version == 2)
      sql += "ALTER TABLE account ADD COLUMN device_id TEXT; ALTER TABLE account ADD COLUMN role TEXT;"
             "ALTER TABLE account ADD COLUMN last_sync_at INTEGER;";
    sql += "PRAGMA user_version = " + std::to_string(version) + ";";
    sql_exec(path, sql);
    Db db = open_db(path);
    ASSERT_TRUE(migrate(db));
    EXPECT_EQ(sql_int(path, "PRAGMA user_version"), 6);
    EXPECT_EQ(sql_int(path, "SELECT count(*) FROM pragma_table_info('account')"), 15);
  }
}

TEST(Schema, CurrentAndNewerFilesAreLeftAlone) {
  for (int version : {6, 7, -1}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const auto path = dir / "vault.db";
    {
      Db db = open_db(path);
      ASSERT_TRUE(migrate(db));
    }
    sql_exec(path, "CREATE TABLE future (x); PRAGMA user_version = " + std::to_string(version) + ";");
    const std::string before = schema_of(path);
    for (int i = 0; i < 2; ++i) {
      Db db = open_db(path);
      ASSERT_TRUE(migrate(db));
    }
    EXPECT_EQ(schema_of(path), before);
    EXPECT_EQ(sql_int(path, "PRAGMA user_version"), version);
  }
}

TEST(Schema, FailedBatchRollsBackEverything) {
  TempDir dir;
  const auto path = dir / "vault.db";
  // Version 1 whose account already has `role`: batch 2 adds device_id, then fails.
  sql_exec(path,
           "CREATE TABLE account (id TEXT PRIMARY KEY, kdf_params TEXT NOT NULL, role TEXT);"
           "CREATE TABLE blobs (blob_id TEXT PRIMARY KEY, file_item_id TEXT);"
           "PRAGMA user_version = 1;");
  const std::string before = schema_of(path);
  Db db = open_db(path);
  auto r = migrate(db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("role"), std::string::npos) << r.error().message;
  EXPECT_EQ(sql_int(path, "PRAGMA user_version"), 1);
  EXPECT_EQ(schema_of(path), before);
}

TEST(Schema, NonDatabaseFileFails) {
  TempDir dir;
  const auto path = dir / "vault.db";
  {
    std::ofstream f(path);
    f << "this is not a database, just some text that is long enough to hold a header.........";
  }
  Db db = open_db(path);
  EXPECT_FALSE(migrate(db));
}
