// Reading a file's content through the application's vault slot.

#include <gtest/gtest.h>

#include "file_items.hpp"

namespace zq::vault::testing {
namespace {

using files::FileError;
using files::Part;

TEST(BlobRead, DecryptsAndMarksTheBlobsAsJustUsed) {
  CreatedFixture fx;
  auto f = add_test_file(*fx.vault, 5000, true, false);
  // Without a WHERE clause each row gets the same old time, so a later value shows that a read
  // touched that row.
  sql_exec(fx.db, "UPDATE blobs SET last_access = 1");
  std::mutex mu;
  // files::read takes a mutex and a slot, so the vault moves out of the fixture. After this, fx
  // serves only for its database path and its folder, which must outlive the slot.
  auto slot = std::make_unique<Vault>(std::move(*fx.vault));

  auto thumb = files::read(mu, slot, f.id, Part::Thumb);
  ASSERT_TRUE(thumb) << thumb.error().message();
  EXPECT_TRUE(std::equal(thumb->begin(), thumb->end(), f.thumb_bytes.begin(), f.thumb_bytes.end()));
  EXPECT_GT(sql_int(fx.db, "SELECT last_access FROM blobs WHERE chunk_index = -1"), 1);
  // The original's chunk is row 0 and the thumbnail row -1. The old time here shows that reading
  // one part leaves the other's last use alone.
  EXPECT_EQ(sql_int(fx.db, "SELECT last_access FROM blobs WHERE chunk_index = 0"), 1);

  auto original = files::read(mu, slot, f.id, Part::Original);
  ASSERT_TRUE(original);
  EXPECT_EQ(original->size(), f.data.size());
}

TEST(BlobRead, VaultProblemsComeBackAsVaultErrors) {
  CreatedFixture fx;
  auto f = add_test_file(*fx.vault, 10, false, false);
  std::mutex mu;
  std::unique_ptr<Vault> none;
  auto r = files::read(mu, none, f.id, Part::Original);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Vault);
  EXPECT_EQ(*r.error().cause_as<VaultError>(), VaultError::NotInitialized());
  EXPECT_EQ(r.error().message(), "本地保险库尚未创建");

  auto slot = std::make_unique<Vault>(std::move(*fx.vault));
  // The file was added without a preview, so this part is not found although the item exists.
  r = files::read(mu, slot, f.id, Part::Preview);
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().cause_as<VaultError>(), VaultError::NotFound());
  slot->lock();
  r = files::read(mu, slot, f.id, Part::Original);
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().cause_as<VaultError>(), VaultError::Locked());
  EXPECT_EQ(r.error().message(), "保险库已锁定");
}

TEST(BlobRead, MissingContentIsNotLocal) {
  CreatedFixture fx;
  auto f = add_test_file(*fx.vault, 10, false, false);
  // Only the blob file goes. The item and its row stay, so the failure is about the content, not
  // the vault.
  std::filesystem::remove(blob_file(*fx.vault, f.enc.blob_ids[0]));
  std::mutex mu;
  auto slot = std::make_unique<Vault>(std::move(*fx.vault));
  auto r = files::read(mu, slot, f.id, Part::Original);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::NotLocal);
}

}  // namespace
}  // namespace zq::vault::testing
