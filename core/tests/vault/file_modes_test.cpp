// The vault's folder, database files and blobs are the owner's alone, when
// they are made and when an older version left them readable to others.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_items.hpp"

namespace zq::vault::testing {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A umask that would let others read: the vault must not rely on the user's.
class FileModes : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ::umask(022); }
  void TearDown() override { ::umask(saved_); }

  // (path, expected mode) of everything the vault keeps.
  static std::vector<std::pair<fs::path, mode_t>> vault_files(const fs::path& db, const StoredFile& f) {
    const fs::path blobs = db.parent_path() / "blobs";
    const std::string& blob = f.enc.blob_ids[0];
    return {{db.parent_path(), 0700},
            {db, 0600},
            {fs::path(db.string() + "-wal"), 0600},
            {fs::path(db.string() + "-shm"), 0600},
            {blobs, 0700},
            {blobs / files::shard_of(blob), 0700},
            {blobs / files::shard_of(blob) / blob, 0600}};
  }

 private:
  mode_t saved_ = 0;
};

TEST_F(FileModes, NewVaultAndItsBlobsArePrivate) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path db = dir / "vault.db";
  auto c = Vault::create(db, "pw", std::string("me@example.com"), cheap_kdf(), false);
  ASSERT_TRUE(c) << c.error().message();
  const auto f = add_test_file(c->vault, 10, false, false);
  for (const auto& [path, mode] : vault_files(db, f)) EXPECT_EQ(mode_of(path), mode) << path;
}

TEST_F(FileModes, OpeningNarrowsWhatAnOlderVersionLeftOpen) {
  TempDir dir;
  const fs::path db = dir / "vault.db";
  auto c = Vault::create(db, "pw", std::nullopt, cheap_kdf(), false);
  ASSERT_TRUE(c);
  const auto f = add_test_file(c->vault, 10, false, false);
  // As an older version made them; its connection keeps -wal and -shm.
  for (const auto& [path, mode] : vault_files(db, f)) {
    fs::permissions(path, fs::is_directory(path) ? fs::perms(0755) : fs::perms(0644));
  }
  auto v = Vault::open(db);
  ASSERT_TRUE(v) << v.error().message();
  for (const auto& [path, mode] : vault_files(db, f)) EXPECT_EQ(mode_of(path), mode) << path;
}

}  // namespace
}  // namespace zq::vault::testing
