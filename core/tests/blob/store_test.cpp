// Blob folder layout, blob ids and the write/remove of blob files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <zq/core/blob.hpp>

#include "blob_fixture.hpp"

namespace zq::files::test {
namespace {

// An id is exactly 36 characters, hex digits of either case with hyphens at the four UUID
// positions. The case with the NUL is built with an explicit length: 35 visible characters plus
// the NUL make 36, so a length check alone would let it through.
TEST(BlobLayout, OnlyUuidTextIsABlobId) {
  const struct {
    std::string id;
    bool ok;
  } cases[] = {
      {"0f1e2d3c-4b5a-4987-8abc-def012345678", true},
      {"0F1E2D3C-4B5A-4987-8ABC-DEF012345678", true},
      {"0f1e2d3c4b5a49878abcdef012345678", false},
      {"0f1e2d3c-4b5a-4987-8abc-def01234567", false},
      {"0f1e2d3c-4b5a-4987-8abc-def0123456789", false},
      {"../1e2d3c-4b5a-4987-8abc-def012345678", false},
      {"0f1e2d3c-4b5a-4987-8abc/def012345678", false},
      {"0f1e2d3g-4b5a-4987-8abc-def012345678", false},
      {std::string("0f1e2d3c-4b5a-4987-8abc-def01234567\0", 36), false},
      {"", false},
      {"a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blob_id(c.id), c.ok) << c.id;
}

// The shard is cut by bytes but must not split a UTF-8 character. In "aé" the second byte is only
// the first half of "é", so the result falls back to "00", as it does for text shorter than two
// bytes.
TEST(BlobLayout, ShardIsTheFirstTwoBytesOr00) {
  EXPECT_EQ(shard_of("0f1e2d3c-4b5a-4987-8abc-def012345678"), "0f");
  EXPECT_EQ(shard_of("ab"), "ab");
  EXPECT_EQ(shard_of("a"), "00");
  EXPECT_EQ(shard_of(""), "00");
  EXPECT_EQ(shard_of("a\xc3\xa9"), "00");   // third byte inside "é"
  EXPECT_EQ(shard_of("ab\xc3\xa9"), "ab");  // third byte starts "é"
}

TEST(BlobLayout, PathsAndAadIds) {
  const std::string id = "0f1e2d3c-4b5a-4987-8abc-def012345678";
  EXPECT_EQ(blob_path("/v/blobs", id), fs::path("/v/blobs/0f") / id);
  // A malformed id yields no path at all, so the result has to be tested before it is
  // dereferenced.
  EXPECT_FALSE(blob_path("/v/blobs", "../x"));
  // The original uses the bare item id and the other parts add a suffix, which keeps parts of one
  // item from being opened as each other.
  EXPECT_EQ(aad_id(Part::Original, "X"), "X");
  EXPECT_EQ(aad_id(Part::Thumb, "X"), "X:thumb");
  EXPECT_EQ(aad_id(Part::Preview, "X"), "X:preview");
}

TEST(BlobLayout, NewIdsAreRandomLowerCaseVersion4) {
  const std::string a = new_blob_id(), b = new_blob_id();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    EXPECT_TRUE(is_blob_id(id));
    // Groups of 8 and 4 digits with their hyphens put the version digit at index 14. The variant
    // digit opens the fourth group at index 19, where the bits 10xx allow just 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'F');
  }
}

TEST(BlobFiles, WriteGoesThroughPartFileAndReplaces) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "deep" / "blobs";
  const std::string id = new_blob_id();
  const fs::path final_path = *blob_path(dir, id);
  fs::path part = final_path;
  part += ".part";

  // Each write has a temporary of its own: a stale "<id>.part" (an import's,
  // or a crashed write's, tidied when the vault opens) is neither used nor
  // renamed into place.
  fs::create_directories(final_path.parent_path());
  write_bytes(part, pattern(10000));
  ASSERT_TRUE(write_blob(dir, id, pattern(50)));
  EXPECT_EQ(read_bytes(final_path), pattern(50));
  EXPECT_EQ(read_bytes(part), pattern(10000));
  // Removed by hand so that the count of one below covers only the blob and would expose a
  // leftover of the second write.
  fs::remove(part);

  ASSERT_TRUE(write_blob(dir, id, pattern(20, 2)));
  EXPECT_EQ(read_bytes(final_path), pattern(20, 2));
  EXPECT_EQ(files_under(dir).size(), 1u);

  remove_blob(dir, id);
  EXPECT_FALSE(fs::exists(final_path));
  remove_blob(dir, id);  // already gone: ignored
}

TEST(BlobFiles, ConcurrentWritersOfOneBlobNeverMixAndAFailedWriteLeavesNothing) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "blobs";
  const std::string id = new_blob_id();
  {
    // The inner scope matters: leaving it destroys the jthreads, which joins them, so all 20
    // writes are finished before the file is read.
    std::vector<std::jthread> writers;
    for (std::uint8_t t = 0; t < 4; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(write_blob(dir, id, pattern(100000, t)));
      });
  }
  const auto got = read_bytes(*blob_path(dir, id));
  bool whole = false;
  // Any writer may be the last to rename, so each of the four patterns is acceptable. A mixture of
  // two would equal none of them.
  for (std::uint8_t t = 0; t < 4; ++t) whole = whole || got == pattern(100000, t);
  EXPECT_TRUE(whole);
  EXPECT_EQ(files_under(dir).size(), 1u);

  // The rename fails (a folder holds the name): the temporary goes too.
  const std::string other = new_blob_id();
  // The folder is given a child because a rename could replace an empty one on some systems.
  fs::create_directories(*blob_path(dir, other) / "x");
  EXPECT_FALSE(write_blob(dir, other, pattern(10)));
  for (const auto& p : files_under(dir)) EXPECT_EQ(p.filename().string().find(other), std::string::npos) << p;
}

TEST(BlobFiles, BadIdsTouchNothingOutsideTheFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "blobs";
  fs::create_directories(dir);
  write_bytes(tmp.path() / "victim", pattern(5));

  auto w = write_blob(dir, "../victim", pattern(1));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), std::errc::invalid_argument);
  remove_blob(dir, "../victim");
  // Joined to the blob folder, this climbs two levels and comes back down through the temporary
  // folder's own name, so it reaches the same victim as the shorter form.
  remove_blob(dir, "../../" + tmp.path().filename().string() + "/victim");
  EXPECT_EQ(read_bytes(tmp.path() / "victim"), pattern(5));
  // The whole tree is compared, so a stray file from the refused write would show up here as well.
  EXPECT_EQ(files_under(tmp.path()), std::vector<fs::path>{tmp.path() / "victim"});
}

TEST(BlobFiles, WriteFailureIsReturned) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "blobs";
  const std::string id = new_blob_id();
  // The shard folder cannot be created where a file stands.
  fs::create_directories(dir);
  write_bytes(dir / shard_of(id), pattern(1));
  auto w = write_blob(dir, id, pattern(10));
  ASSERT_FALSE(w);
  // A path that runs through a plain file counts as not found, so this gives false instead of
  // throwing.
  EXPECT_FALSE(fs::exists(*blob_path(dir, id)));
}

}  // namespace
}  // namespace zq::files::test
