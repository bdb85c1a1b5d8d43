// Eviction of cached file chunks beyond the cache limit.

#include <gtest/gtest.h>

#include "file_items.hpp"

namespace zq::vault::testing {
namespace {

using files::Part;

// Three files whose chunks are cached (uploaded), with distinct last uses:
// `old` least recently used, then `mid`, then `fresh`. Each also has a
// cached thumbnail, and `fresh` a chunk still waiting for upload.
class Eviction : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* f : {&old_file, &mid, &fresh}) *f = add_test_file(v(), 100, true, false);
    std::int64_t t = 1000;
    for (auto* f : {&old_file, &mid, &fresh}) {
      ASSERT_TRUE(v().record_downloaded_blob(f->enc.blob_ids[0], f->id, 0, 0));
      ASSERT_TRUE(v().record_downloaded_blob(f->thumb->blob, f->id, -1, 0));
      sql_exec(fx.db, "UPDATE blobs SET last_access = " + std::to_string(t += 1000) +
                          " WHERE file_item_id = '" + f->id + "'");
    }
    sql_exec(fx.db, "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state, last_access)"
                    " VALUES ('2f1e2d3c-4b5a-4987-8abc-def012345678', '" + fresh.id + "', 1, 500, 'pending_upload', 0)");
  }
  Vault& v() { return *fx.vault; }
  bool cached(const StoredFile& f) { return *v().blob_registered(f.enc.blob_ids[0]); }
  bool on_disk(const StoredFile& f) { return std::filesystem::exists(blob_file(v(), f.enc.blob_ids[0])); }

  CreatedFixture fx;
  StoredFile old_file, mid, fresh;
  static constexpr std::uint64_t kChunk = 65577;  // stored size of each small file's chunk
};

TEST_F(Eviction, NothingWithoutAServerLink) {
  auto freed = v().evict_cache(0, {});
  ASSERT_TRUE(freed);
  EXPECT_EQ(*freed, 0u);
  EXPECT_TRUE(cached(old_file) && cached(mid) && cached(fresh));
}

TEST_F(Eviction, NothingAtExactlyTheLimit) {
  link_server(fx.db);
  EXPECT_EQ(v().cache_usage()->cached_bytes, 3 * kChunk);
  EXPECT_EQ(*v().evict_cache(3 * kChunk, {}), 0u);
  EXPECT_TRUE(cached(old_file));
}

TEST_F(Eviction, LeastRecentlyUsedFirstSkippingKeptAndOffline) {
  link_server(fx.db);
  ASSERT_TRUE(v().set_device_local(mid.id, "offline", std::string("1")));
  // One file over: `old` is kept (being previewed), `mid` is offline, so
  // `fresh` goes although it is the most recently used.
  auto freed = v().evict_cache(2 * kChunk, {old_file.id});
  ASSERT_TRUE(freed);
  EXPECT_EQ(*freed, kChunk);
  EXPECT_TRUE(cached(old_file) && on_disk(old_file));
  EXPECT_TRUE(cached(mid) && on_disk(mid));
  EXPECT_FALSE(cached(fresh));
  EXPECT_FALSE(on_disk(fresh));
  // Its thumbnail and its pending upload stay.
  EXPECT_TRUE(*v().blob_registered(fresh.thumb->blob));
  EXPECT_TRUE(*v().blob_registered("2f1e2d3c-4b5a-4987-8abc-def012345678"));
  EXPECT_EQ(*v().missing_local_blobs(fresh.id, Part::Original),
            (std::vector<std::pair<std::int64_t, std::string>>{{0, fresh.enc.blob_ids[0]}}));
}

TEST_F(Eviction, StopsAsSoonAsWithinTheLimit) {
  link_server(fx.db);
  EXPECT_EQ(*v().evict_cache(2 * kChunk, {}), kChunk);
  EXPECT_FALSE(cached(old_file));
  EXPECT_TRUE(cached(mid) && cached(fresh));
}

TEST_F(Eviction, LimitZeroTakesEveryCachedChunkButNoDerivativesOrUploads) {
  link_server(fx.db);
  ASSERT_TRUE(v().set_device_local(mid.id, "offline", std::string("yes")));
  EXPECT_EQ(*v().evict_cache(0, {}), 2 * kChunk);
  EXPECT_FALSE(cached(old_file) || cached(fresh));
  EXPECT_TRUE(cached(mid));
  const auto usage = *v().cache_usage();
  EXPECT_EQ(usage.cached_bytes, kChunk);
  EXPECT_EQ(usage.derived_bytes, 3 * kChunk);
  EXPECT_EQ(usage.pending_bytes, 500u);
}

TEST_F(Eviction, AFileThatCannotBeRemovedKeepsItsRowAndIsNotCounted) {
  link_server(fx.db);
  // A non-empty folder in place of `old`'s blob file cannot be removed (not
  // even by root); `mid`'s file is already gone, which counts as removed.
  const auto stuck = blob_file(v(), old_file.enc.blob_ids[0]);
  std::filesystem::remove(stuck);
  std::filesystem::create_directories(stuck / "inside");
  std::filesystem::remove(blob_file(v(), mid.enc.blob_ids[0]));
  EXPECT_EQ(*v().evict_cache(0, {}), 2 * kChunk);
  EXPECT_TRUE(cached(old_file));
  EXPECT_FALSE(cached(mid) || cached(fresh));
  EXPECT_EQ(v().cache_usage()->cached_bytes, kChunk);
}

TEST_F(Eviction, NeedsTheKeyToReadOfflineMarks) {
  link_server(fx.db);
  v().lock();
  auto freed = v().evict_cache(0, {});
  ASSERT_FALSE(freed);
  EXPECT_EQ(freed.error().kind, VaultError::Kind::Locked);
}

}  // namespace
}  // namespace zq::vault::testing
