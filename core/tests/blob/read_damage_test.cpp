// Reading back: what damaged, moved, missing or mislabelled blobs give.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <zq/core/blob.hpp>

#include "blob_fixture.hpp"

namespace zq::files::test::read_damage_test {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

// A three-chunk original and a thumbnail of one item, written to a real folder.
class StoredFile : public ::testing::Test {
 protected:
  void SetUp() override {
    data = pattern(2 * 4 * MiB + 1000);
    auto e = encrypt_stream(dir(), item, key, data);
    ASSERT_TRUE(e);
    enc = *e;
    ASSERT_EQ(enc.blob_ids.size(), 3u);
    thumb_bytes = pattern(5000, 9);
    auto t = encrypt_small(dir(), item, Part::Thumb, key, thumb_bytes);
    ASSERT_TRUE(t);
    thumb = *t;
  }
  fs::path dir() const { return tmp.path() / "blobs"; }
  fs::path path_of(const std::string& id) const { return *blob_path(dir(), id); }
  FileHandle original() const { return handle_for(item, key, enc); }
  FileHandle thumb_handle(Part as = Part::Thumb) const {
    FileHandle h;
    h.item_id = item;
    h.part = as;
    h.blob_ids = {thumb.blob_id};
    h.key = key;
    h.size = thumb_bytes.size();
    return h;
  }
  // Every way of reading a whole part must agree on the error.
  void expect_both_fail(const FileHandle& h, FileError::Kind kind) {
    auto mem = decrypt_to_memory(dir(), h);
    ASSERT_FALSE(mem);
    EXPECT_EQ(mem.error().kind, kind) << mem.error().message();
    // Into a buffer of the recorded size (when one can be had): nothing of
    // what was opened before the failure is left in it.
    if (h.size <= data.size()) {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(h.size), 0x5a);
      auto into = decrypt_into(dir(), h, out);
      ASSERT_FALSE(into);
      EXPECT_EQ(into.error().kind, kind) << into.error().message();
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    }
    const fs::path dest = tmp.path() / "out.bin";
    write_bytes(dest, pattern(3, 1));
    auto ex = export_file(dir(), h, dest);
    ASSERT_FALSE(ex);
    EXPECT_EQ(ex.error().kind, kind) << ex.error().message();
    EXPECT_EQ(read_bytes(dest), pattern(3, 1)) << "destination must stay as it was";
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      EXPECT_FALSE(e.path().string().ends_with(".zq-export")) << e.path();
    }
  }

  TempDir tmp;
  std::string item = "0190a5c4-0000-7000-8000-00000000000a";
  crypto::Key32 key = new_key();
  std::vector<std::uint8_t> data, thumb_bytes;
  EncryptedFile enc;
  StoredBlob thumb;
};

TEST_F(StoredFile, ReadsBackEveryPart) {
  auto all = decrypt_to_memory(dir(), original());
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::equal(all->begin(), all->end(), data.begin(), data.end()));
  auto t = decrypt_to_memory(dir(), thumb_handle());
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::equal(t->begin(), t->end(), thumb_bytes.begin(), thumb_bytes.end()));
  auto one = open_one(dir(), original(), 2);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1000u) << "padding is cut by the part's size";

  std::vector<std::uint8_t> out(data.size());
  ASSERT_TRUE(decrypt_into(dir(), original(), out));
  EXPECT_EQ(out, data);
  std::vector<std::uint8_t> small(thumb_bytes.size());
  ASSERT_TRUE(decrypt_into(dir(), thumb_handle(), small));
  EXPECT_EQ(small, thumb_bytes);
}

TEST_F(StoredFile, OneCheckerAgreesWithCheckChunkAcrossChunksOfEverySize) {
  // One checker, reused as a download reuses it: full chunks, the short
  // final one, a damaged or misplaced one in between, then good ones again.
  auto sealed = [this](std::size_t i) { return *read_blob(dir(), enc.blob_ids[i]); };
  auto flipped = sealed(1);
  flipped[5000] ^= 1;
  struct Case {
    const char* what;
    std::size_t index;
    std::vector<std::uint8_t> bytes;
    std::optional<FileError::Kind> fails;
  };
  const Case cases[] = {
      {"first full chunk", 0, sealed(0), std::nullopt},
      {"short final chunk", 2, sealed(2), std::nullopt},
      {"damaged", 1, flipped, FileError::Kind::Crypto},
      {"at another position", 0, sealed(1), FileError::Kind::Crypto},
      {"final chunk as a middle one", 1, sealed(2), FileError::Kind::Crypto},
      {"full chunk after the short one", 1, sealed(1), std::nullopt},
      {"short final chunk again", 2, sealed(2), std::nullopt},
  };
  ChunkChecker checker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto one = check_chunk(original(), c.index, c.bytes);
    auto reused = checker.check(original(), c.index, c.bytes);
    ASSERT_EQ(one.has_value(), !c.fails.has_value());
    ASSERT_EQ(reused.has_value(), !c.fails.has_value());
    if (c.fails) {
      EXPECT_EQ(one.error().kind, *c.fails);
      EXPECT_EQ(reused.error().kind, *c.fails);
    }
  }
}

TEST_F(StoredFile, DecryptIntoABufferOfAnotherSizeIsIntegrityAndWipesIt) {
  for (const std::size_t size : {data.size() - 1, data.size() + 1, std::size_t{0}}) {
    std::vector<std::uint8_t> out(size, 0x5a);
    auto r = decrypt_into(dir(), original(), out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FileError::Kind::Integrity);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(StoredFile, BlobFileLargerThanAnySealedChunkIsIntegrityAndIsNotRead) {
  // Chunk 0 is a full sealed chunk: the largest a blob file can be.
  ASSERT_EQ(fs::file_size(path_of(enc.blob_ids[0])), kMaxBlobFile);
  auto full = read_blob(dir(), enc.blob_ids[0]);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), kMaxBlobFile);

  auto bytes = read_bytes(path_of(enc.blob_ids[0]));
  bytes.push_back(0);
  write_bytes(path_of(enc.blob_ids[0]), bytes);
  expect_both_fail(original(), FileError::Kind::Integrity);
  EXPECT_EQ(read_blob(dir(), enc.blob_ids[0]).error().kind, FileError::Kind::Integrity);

  // A sparse terabyte: reading it whole would exhaust memory.
  std::error_code ec;
  fs::resize_file(path_of(enc.blob_ids[1]), std::uintmax_t{1} << 40, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto one = open_one(dir(), original(), 1);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind, FileError::Kind::Integrity);
  EXPECT_EQ(read_blob(dir(), enc.blob_ids[1]).error().kind, FileError::Kind::Integrity);
}

TEST_F(StoredFile, FlippedByteIsCrypto) {
  auto bytes = read_bytes(path_of(enc.blob_ids[1]));
  bytes[bytes.size() / 2] ^= 0x01;
  write_bytes(path_of(enc.blob_ids[1]), bytes);
  expect_both_fail(original(), FileError::Kind::Crypto);
}

TEST_F(StoredFile, MovedBlobsAreCrypto) {
  // Two chunks swapped in place on disk.
  {
    FileHandle h = original();
    std::swap(h.blob_ids[0], h.blob_ids[1]);
    expect_both_fail(h, FileError::Kind::Crypto);
  }
  // The last chunk dropped: chunk 1 is not sealed as final.
  {
    FileHandle h = original();
    h.blob_ids.pop_back();
    h.size = 2 * 4 * MiB;
    h.sha256.reset();
    expect_both_fail(h, FileError::Kind::Crypto);
  }
  // A thumbnail read as the preview, and one claimed by another item.
  expect_both_fail(thumb_handle(Part::Preview), FileError::Kind::Crypto);
  FileHandle other = thumb_handle();
  other.item_id = "0190a5c4-0000-7000-8000-00000000000b";
  expect_both_fail(other, FileError::Kind::Crypto);
  // Another file key.
  FileHandle wrong = original();
  wrong.key = new_key();
  expect_both_fail(wrong, FileError::Kind::Crypto);
}

TEST_F(StoredFile, MissingBlobIsNotLocal) {
  fs::remove(path_of(enc.blob_ids[2]));
  expect_both_fail(original(), FileError::Kind::NotLocal);
  auto one = open_one(dir(), original(), 2);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "文件内容还没有下载到本机");
  // A whole shard folder gone reads the same.
  fs::remove_all(path_of(thumb.blob_id).parent_path());
  expect_both_fail(thumb_handle(), FileError::Kind::NotLocal);
}

TEST_F(StoredFile, WrongLengthOrDigestIsIntegrity) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::optional<std::string> sha;
  };
  const std::string upper = [&] {
    std::string s = enc.sha256;
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  const Case cases[] = {
      {"non-final chunk longer than its share", 4 * MiB + 10, std::nullopt},
      {"final chunk shorter than expected", 2 * 4 * MiB + 70000, std::nullopt},
      {"digest of other content", enc.size, std::string(64, '0')},
      {"digest written in upper case", enc.size, upper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileHandle h = original();
    h.size = c.size;
    h.sha256 = c.sha;
    expect_both_fail(h, FileError::Kind::Integrity);
  }
  FileError e = FileError::Integrity();
  EXPECT_EQ(e.message(), "文件内容校验失败，可能已损坏");
}

TEST_F(StoredFile, FinalChunkWithExtraPaddingIsCutAndAccepted) {
  // The thumbnail blob holds 64 KiB of padded plaintext; a smaller recorded
  // size only cuts more of it away.
  FileHandle h = thumb_handle();
  h.size = 100;
  auto t = decrypt_to_memory(dir(), h);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 100u);
  EXPECT_TRUE(std::equal(t->begin(), t->end(), thumb_bytes.begin()));
}

TEST_F(StoredFile, SizeBeyondTheImportLimitIsRefusedBeforeReading) {
  FileHandle h = original();
  h.size = kMaxOriginal + 1;
  auto mem = decrypt_to_memory(dir(), h);
  ASSERT_FALSE(mem);
  EXPECT_EQ(mem.error().kind, FileError::Kind::TooLarge);
  h.size = UINT64_MAX;  // would throw or abort if it reached an allocation
  mem = decrypt_to_memory(dir(), h);
  ASSERT_FALSE(mem);
  EXPECT_EQ(mem.error().kind, FileError::Kind::TooLarge);
}

TEST_F(StoredFile, BlobIdsThatAreNotUuidsNeverBecomePaths) {
  // A real, valid blob reachable through "..": still refused.
  const std::string& real = enc.blob_ids[0];
  fs::create_directories(tmp.path() / "elsewhere");
  fs::copy_file(path_of(real), tmp.path() / "elsewhere" / real);
  for (const std::string& bad :
       {"../../elsewhere/" + real, "/" + (tmp.path() / "elsewhere" / real).string(),
        real + "/..", std::string("..")}) {
    SCOPED_TRACE(bad);
    FileHandle h = original();
    h.blob_ids[0] = bad;
    expect_both_fail(h, FileError::Kind::Integrity);
  }
}

}  // namespace
}  // namespace zq::files::test::read_damage_test
