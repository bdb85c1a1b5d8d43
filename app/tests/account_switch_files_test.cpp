// The file routines of the account switch: the backup folder and the moves
// of a vault with its companions.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

#include <zq/app/sync_account.hpp>

namespace zq::app::test::account_switch_files_test {
namespace {

namespace fs = std::filesystem;
using namespace account_switch;

void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(AccountSwitchFiles, BackupFolderIsAlwaysNewAndEmpty) {
  TempDir dir;
  const fs::path vault = dir.path() / "vault.db";
  auto first = make_backup_dir(vault, 1700000000000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, dir.path() / "backups" / "vault-1700000000000");
  touch(*first / "vault.db", "older backup");
  // The same millisecond, and a clock set back onto a taken name: the
  // number counts up, nothing already there is reused.
  touch(dir.path() / "backups" / "vault-1700000000001", "a file in the way");
  auto second = make_backup_dir(vault, 1700000000000);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, dir.path() / "backups" / "vault-1700000000002");
  EXPECT_TRUE(fs::is_empty(*second));
  std::string kept;
  std::getline(std::ifstream(*first / "vault.db"), kept);
  EXPECT_EQ(kept, "older backup");
}

TEST(AccountSwitchFiles, MoveVaultTakesCompanionsAndBlobs) {
  TempDir dir;
  const fs::path from = dir.path() / "data" / "vault.db";
  const fs::path to = dir.path() / "backups" / "vault-1" / "vault.db";
  EXPECT_EQ(with_suffix(from, "-wal"), dir.path() / "data" / "vault.db-wal");

  // Only the vault file: only it moves.
  touch(from);
  touch(dir.path() / "data" / "settings.json");
  ASSERT_TRUE(move_vault(from, to).has_value());
  EXPECT_TRUE(fs::exists(to));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(fs::exists(to.parent_path() / "blobs"));
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "settings.json"));

  // Everything back, with companions and blobs.
  touch(with_suffix(to, "-wal"));
  touch(with_suffix(to, "-shm"));
  touch(to.parent_path() / "blobs" / "ab" / "blob");
  ASSERT_TRUE(move_vault(to, from).has_value());
  for (const char* s : {"", "-wal", "-shm"}) EXPECT_TRUE(fs::exists(with_suffix(from, s))) << s;
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "blobs" / "ab" / "blob"));
  EXPECT_TRUE(fs::is_empty(to.parent_path()));

  // A non-empty blobs folder in the way stops the move before the vault.
  touch(to.parent_path() / "blobs" / "other");
  EXPECT_FALSE(move_vault(from, to).has_value());
  EXPECT_TRUE(fs::exists(from));

  remove_vault_files(from);
  for (const char* s : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(with_suffix(from, s))) << s;
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "blobs"));
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "settings.json"));
}

}  // namespace
}  // namespace zq::app::test::account_switch_files_test
