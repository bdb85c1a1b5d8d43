// Blob files and rows that outlive an interrupted write: recording a file
// is all or nothing even when the process dies half-way, and opening the
// vault removes the files no row names (and only those).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "file_items.hpp"

namespace zq::vault::testing {
namespace {

namespace fs = std::filesystem;

// An SQL function that ends the process on the spot, as a crash or a
// SIGKILL would: no destructor, no rollback, no clean-up runs.
void die_now(sqlite3_context*, int, sqlite3_value**) { ::_exit(0); }

TEST(BlobOrphans, FileRecordedWhenTheProcessDiesBeforeItsItemLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this vault
  CreatedFixture fx;
  Vault& v = *fx.vault;
  auto key = *crypto::Key32::generate();
  const std::string id = core::uuid_v7();
  auto enc = files::encrypt_stream(v.blob_dir(), id, key, bytes_of(5000, 3));
  ASSERT_TRUE(enc);
  ASSERT_EQ(blob_files(v.blob_dir()).size(), 1u);

  ASSERT_EQ(sqlite3_create_function(v.db().handle(), "die_now", 0, SQLITE_UTF8, nullptr, die_now,
                                    nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(v.db().exec("CREATE TEMP TRIGGER die_before_item BEFORE INSERT ON items"
                          " BEGIN SELECT die_now(); END"));
  EXPECT_EXIT((void)v.add_file(id, key, *enc, nlohmann::json::object(), std::nullopt, std::nullopt),
              ::testing::ExitedWithCode(0), "");

  fx.vault.reset();
  auto reopened = Vault::open(fx.db);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(sql_int(fx.db, "SELECT COUNT(*) FROM blobs"), 0) << "rows without their item";
  EXPECT_EQ(sql_int(fx.db, "SELECT COUNT(*) FROM items WHERE type = 'file'"), 0);
  EXPECT_TRUE(blob_files(reopened->blob_dir()).empty()) << "the written blob is an orphan";
}

TEST(BlobOrphans, OpeningRemovesOnlyBlobFilesNoRowNames) {
  CreatedFixture fx;
  const auto kept = add_test_file(*fx.vault, 100, true, false);
  const fs::path dir = fx.vault->blob_dir();
  fx.vault.reset();

  auto put = [&](const fs::path& relative) {
    fs::create_directories((dir / relative).parent_path());
    write_bytes_to(dir / relative, {1, 2, 3});
    return dir / relative;
  };
  const std::string orphan = "ab0c1d2e-0000-4000-8000-00000000000a";
  const std::string part = "cd0c1d2e-0000-4000-8000-00000000000b";
  const std::vector<fs::path> removed = {
      put("ab/" + orphan),                      // an import that failed before its commit
      put("cd/" + part + ".part"),              // a write that never got renamed
      put("cd/" + part + ".4242-7.part"),       // one writer's own temporary
      put(files::shard_of(kept.enc.blob_ids[0]) + "/" + kept.enc.blob_ids[0] + ".part"),  // beside a named blob
  };
  const std::vector<fs::path> left = {
      put("ab/notes.txt"),                           // not a blob name
      put("ef/" + orphan),                           // a blob name in the wrong shard
      put(orphan),                                   // not inside a shard
      put("ab/" + orphan + ".tmp"),                  // not our temporary name
      put("zz/" + std::string(36, 'x')),             // not a UUID
  };

  auto v = Vault::open(fx.db);
  ASSERT_TRUE(v) << v.error().message();
  for (const auto& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : left) EXPECT_TRUE(fs::exists(p)) << p;
  // Every named blob is still there and still reads.
  ASSERT_TRUE(v->unlock_with_password("correct horse", fx.secret_key));
  EXPECT_EQ(read_part(*v, kept.id, files::Part::Original), kept.data);
  EXPECT_EQ(read_part(*v, kept.id, files::Part::Thumb), kept.thumb_bytes);
}

}  // namespace
}  // namespace zq::vault::testing
