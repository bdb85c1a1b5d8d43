// Byte layout of sealed chunks: sizes, padding, final flags and limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <zq/core/blob.hpp>
#include <zq/core/crypto/envelope.hpp>
#include <zq/core/hex.hpp>

#include "blob_fixture.hpp"

namespace zq::files::test {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
// Sealing adds 41 bytes to the padded plain text, so a full chunk takes 4194304 + 41 = 4194345
// bytes on disk.
constexpr std::uint64_t kFull = 4 * MiB + 41;      // sealed full chunk
constexpr std::uint64_t kOneUnit = 64 * 1024 + 41;  // sealed chunk padded to 64 KiB

// Produces `size` zero bytes without holding them, like a large file would.
class ZeroSource final : public ByteSource {
 public:
  explicit ZeroSource(std::uint64_t size) : left_(size) {}
  // Gives at most what is left, so the last read may be short; once nothing is left it returns 0,
  // which the reader takes as the end of the input.
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buf) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
    std::memset(buf.data(), 0, n);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

std::string sha256_hex(std::span<const std::uint8_t> data) {
  std::uint8_t d[32];
  SHA256(data.data(), data.size(), d);
  return core::to_hex(d);
}

// Hashes in pieces of at most 1 MiB, so the expected digest of a 200 MiB input needs only one
// small buffer. The loop step subtracts the same minimum the body just hashed: 1 MiB + 1 byte
// takes one full round and one of a single byte.
std::string zeros_sha256_hex(std::uint64_t n) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  const std::vector<std::uint8_t> zeros(1 << 20);
  for (; n > 0; n -= std::min<std::uint64_t>(n, zeros.size())) {
    EVP_DigestUpdate(ctx, zeros.data(), std::min<std::uint64_t>(n, zeros.size()));
  }
  std::uint8_t d[32];
  EVP_DigestFinal_ex(ctx, d, nullptr);
  EVP_MD_CTX_free(ctx);
  return core::to_hex(d);
}

struct SizeCase {
  const char* name;
  std::uint64_t size;
  bool streamed;                       // zero bytes from a source, never in memory
  std::vector<std::uint64_t> blobs;    // sealed sizes; empty = TooLarge
};

class ChunkSizes : public ::testing::TestWithParam<SizeCase> {};

// Encrypts one input of the given size, then checks the blobs on disk one by one against the
// table, and last the digest and, for inputs held in memory, the decrypted content.
TEST_P(ChunkSizes, CutsPadsAndSealsByTheTable) {
  const SizeCase& c = GetParam();
  TempDir tmp;
  const fs::path dir = tmp.path() / "blobs";
  const auto key = new_key();
  const std::string item = "0190a5c4-0000-7000-8000-000000000001";

  // Stays empty in the streamed cases, so each comparison with it below must be kept to the cases
  // that are not streamed.
  std::vector<std::uint8_t> data;
  std::expected<EncryptedFile, FileError> enc;
  if (c.streamed) {
    ZeroSource src(c.size);
    enc = encrypt_stream(dir, item, key, src);
  } else {
    data = pattern(static_cast<std::size_t>(c.size));
    enc = encrypt_stream(dir, item, key, data);
  }

  if (c.blobs.empty()) {
    ASSERT_FALSE(enc);
    EXPECT_EQ(enc.error().kind, FileError::Kind::TooLarge);
    EXPECT_EQ(enc.error().message(), "文件超过 200 MB 上限");
    // Holds both when the folder was never made and when it was made and emptied again, since
    // files_under gives an empty list for a missing folder.
    EXPECT_TRUE(files_under(dir).empty()) << "blobs left behind";
    return;
  }
  ASSERT_TRUE(enc) << enc.error().message();
  EXPECT_EQ(enc->size, c.size);
  EXPECT_EQ(enc->sizes, c.blobs);
  ASSERT_EQ(enc->blob_ids.size(), c.blobs.size());
  EXPECT_EQ(files_under(dir).size(), c.blobs.size()) << "no .part files may remain";

  const std::size_t n = enc->blob_ids.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto path = blob_path(dir, enc->blob_ids[i]);
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::file_size(*path), c.blobs[i]);
    // Verify only the last chunk of the big streamed cases (the rest are alike).
    if (c.streamed && i + 1 != n) continue;
    const auto sealed = read_bytes(*path);
    EXPECT_EQ(sealed[0], 1);
    const bool final_chunk = i + 1 == n;
    // Opening needs the same key, item id, chunk index and final flag as sealing. With 4 MiB + 1
    // bytes, chunk 0 opens as not final and chunk 1 as final.
    auto plain = crypto::open_chunk(key, item, i, final_chunk, sealed);
    ASSERT_TRUE(plain) << "chunk " << i;
    // The opened chunk still carries its padding: a file of one byte gives 65536 bytes here, not
    // 1.
    EXPECT_EQ(plain->size(), c.blobs[i] - 41);
    EXPECT_FALSE(crypto::open_chunk(key, item, i, !final_chunk, sealed)) << "final flag bound";
    if (!c.streamed) {
      // Chunk i holds bytes i * 4 MiB onwards; the padding is zeros.
      const std::size_t start = i * 4 * MiB;
      // Real bytes in this chunk, the rest being padding. For 4 MiB + 1 bytes, chunk 1 starts at
      // 4194304 and holds 1 real byte followed by 65535 zeros. The subtraction cannot wrap,
      // because the blob count was asserted against the table first.
      const std::size_t real = std::min<std::size_t>(data.size() - start, 4 * MiB);
      // Compared as ranges: an empty file has no data pointer, and memcmp
      // must never be handed a null one, even for zero bytes.
      EXPECT_TRUE(std::equal(plain->begin(), plain->begin() + real, data.begin() + start));
      for (std::size_t k = real; k < plain->size(); ++k) ASSERT_EQ((*plain)[k], 0);
    }
  }

  if (c.streamed) {
    // Checks the whole content through its digest, as only the last chunk was opened and 200 MiB
    // are not decrypted back into memory.
    EXPECT_EQ(enc->sha256, zeros_sha256_hex(c.size));
    return;
  }
  EXPECT_EQ(enc->sha256, sha256_hex(data));
  auto back = decrypt_to_memory(dir, handle_for(item, key, *enc));
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), data.size());
  EXPECT_TRUE(std::equal(back->begin(), back->end(), data.begin()));
  // The caller provides the buffer, sized to the plain length without padding.
  std::vector<std::uint8_t> into(data.size());
  ASSERT_TRUE(decrypt_into(dir, handle_for(item, key, *enc), into));
  EXPECT_EQ(into, data);
}

// Sizes sit on and just past each boundary. 64 KiB + 1 bytes round up to two pad units, 131072 +
// 41 sealed. A size that is a multiple of 4 MiB gets no empty chunk at the end: its last full
// chunk is the final one, so 200 MiB make exactly 50 blobs.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ChunkSizes,
    ::testing::Values(
        SizeCase{"Empty", 0, false, {kOneUnit}},
        SizeCase{"OneByte", 1, false, {kOneUnit}},
        SizeCase{"ExactlyOnePadUnit", 64 * 1024, false, {kOneUnit}},
        SizeCase{"OnePadUnitPlusOne", 64 * 1024 + 1, false, {2 * 64 * 1024 + 41}},
        SizeCase{"ExactlyOneChunk", 4 * MiB, false, {kFull}},
        SizeCase{"OneChunkPlusOne", 4 * MiB + 1, false, {kFull, kOneUnit}},
        SizeCase{"ExactlyTheLimit", 200 * MiB, true, std::vector<std::uint64_t>(50, kFull)},
        SizeCase{"OneOverTheLimit", 200 * MiB + 1, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkFormat, EmptyFileDigestIsThatOfEmptyInput) {
  TempDir tmp;
  const auto key = new_key();
  auto enc = encrypt_stream(tmp.path(), "item", key, std::span<const std::uint8_t>());
  ASSERT_TRUE(enc);
  // Written out as the well-known SHA-256 of no input, so this check does not lean on the hashing
  // helpers above.
  EXPECT_EQ(enc->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto back = decrypt_to_memory(tmp.path(), handle_for("item", key, *enc));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST(ChunkFormat, FileSourceGivesTheSameContentAsMemory) {
  TempDir tmp;
  const auto key = new_key();
  // Longer than one chunk, so the file is read across a chunk boundary: 4 MiB in the first chunk
  // and 12345 bytes in the second.
  const auto data = pattern(4 * MiB + 12345, 3);
  write_bytes(tmp.path() / "input.bin", data);
  auto src = FileSource::open(tmp.path() / "input.bin");
  ASSERT_TRUE(src);
  auto enc = encrypt_stream(tmp.path() / "blobs", "item", key, *src);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->size, data.size());
  EXPECT_EQ(enc->sha256, sha256_hex(data));
  auto back = decrypt_to_memory(tmp.path() / "blobs", handle_for("item", key, *enc));
  ASSERT_TRUE(back);
  // With both end iterators given, std::equal also fails on different lengths, so no separate size
  // check is needed.
  EXPECT_TRUE(std::equal(back->begin(), back->end(), data.begin(), data.end()));
}

// A final chunk is padded up to a multiple of 64 KiB, and an empty one still fills a whole unit. A
// chunk that is not final keeps its length, 10 + 41 = 51 bytes. A final chunk of 4 MiB is already
// 64 units and gains no padding.
TEST(ChunkFormat, SealPaddedPadsOnlyTheFinalChunk) {
  const auto key = new_key();
  struct Case {
    std::size_t len;
    bool final_chunk;
    std::size_t sealed;
  } cases[] = {{0, true, 65536 + 41},       {10, true, 65536 + 41},
               {65536, true, 65536 + 41},   {65537, true, 131072 + 41},
               {10, false, 10 + 41},        {4 * MiB, true, 4 * MiB + 41}};
  for (const auto& c : cases) {
    core::SecretBytes chunk(pattern(c.len));
    auto sealed = seal_padded(key, "x:thumb", 3, c.final_chunk, chunk);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), c.sealed) << c.len << (c.final_chunk ? " final" : "");
    EXPECT_TRUE(crypto::open_chunk(key, "x:thumb", 3, c.final_chunk, *sealed));
    // The id is bound into the seal: what was sealed for "x:thumb" must not open as "x", even with
    // the same key, index and flag.
    EXPECT_FALSE(crypto::open_chunk(key, "x", 3, c.final_chunk, *sealed));
  }
}

TEST(ChunkFormat, SmallPartsAreOnePaddedFinalChunkUpTo4MiB) {
  TempDir tmp;
  const auto key = new_key();
  struct Case {
    Part part;
    std::size_t len;
    std::uint64_t sealed;  // 0 = TooLarge
  } cases[] = {{Part::Thumb, 0, kOneUnit},
               {Part::Thumb, 1000, kOneUnit},
               {Part::Preview, 4 * MiB, kFull},
               {Part::Thumb, 4 * MiB + 1, 0}};
  for (const auto& c : cases) {
    // A folder for each length, so that the check for an empty folder does not see blobs of
    // earlier cases. Two cases of equal length would share one.
    const auto dir = tmp.path() / ("b" + std::to_string(c.len));
    const auto bytes = pattern(c.len);
    auto stored = encrypt_small(dir, "item-1", c.part, key, bytes);
    if (c.sealed == 0) {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().kind, FileError::Kind::TooLarge);
      EXPECT_EQ(stored.error().message(), "文件超过 200 MB 上限");
      EXPECT_TRUE(files_under(dir).empty());
      continue;
    }
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->size, c.sealed);
    EXPECT_TRUE(is_blob_id(stored->blob_id));
    const auto sealed = read_bytes(*blob_path(dir, stored->blob_id));
    ASSERT_EQ(sealed.size(), c.sealed);
    // A small part is always chunk 0 and final, sealed under the id that aad_id builds from the
    // part and the item.
    EXPECT_TRUE(crypto::open_chunk(key, aad_id(c.part, "item-1"), 0, true, sealed));

    // Built by hand because handle_for sets Part::Original, while the part here must match the one
    // used for sealing.
    FileHandle h;
    h.item_id = "item-1";
    h.part = c.part;
    h.blob_ids = {stored->blob_id};
    h.key = key;
    // The plain length, not the sealed one: it lets decryption drop the padding, giving back 1000
    // bytes out of 65536.
    h.size = c.len;
    auto back = decrypt_to_memory(dir, h);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  }
}

// A source that fails after handing out some data, or is interrupted once.
class FlakySource final : public ByteSource {
 public:
  FlakySource(std::size_t good, std::error_code fail) : good_(good), fail_(fail) {}
  // Every other call is interrupted, starting with the first, so the read that reports the end or
  // the failure is preceded by an interruption too. The calls between hand out at most 1 MiB, so a
  // 4 MiB chunk has to be gathered from several short reads.
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buf) override {
    if (interrupt_next_) {
      interrupt_next_ = false;
      return std::unexpected(std::make_error_code(std::errc::interrupted));
    }
    interrupt_next_ = true;
    if (good_ == 0) {
      // An error code of value 0, as made by {}, tests false, so such a source ends normally
      // instead of failing.
      if (fail_) return std::unexpected(fail_);
      return 0;
    }
    const std::size_t n = std::min({buf.size(), good_, std::size_t{1 << 20}});
    std::memset(buf.data(), 0x5a, n);
    good_ -= n;
    return n;
  }

 private:
  std::size_t good_;
  std::error_code fail_;
  bool interrupt_next_ = true;
};

TEST(ChunkFormat, InterruptedReadsAreRetried) {
  TempDir tmp;
  const auto key = new_key();
  FlakySource src(4 * MiB + 5, {});
  auto enc = encrypt_stream(tmp.path(), "item", key, src);
  ASSERT_TRUE(enc) << enc.error().message();
  EXPECT_EQ(enc->size, 4 * MiB + 5);
  // One full chunk and one with the last 5 bytes. More blobs would mean that a short or
  // interrupted read had ended a chunk early.
  EXPECT_EQ(enc->blob_ids.size(), 2u);
}

TEST(ChunkFormat, ReadErrorRemovesTheBlobsAlreadyWritten) {
  TempDir tmp;
  const auto key = new_key();
  // Two full chunks, 8 MiB, can be complete before the error comes in the third, so there is
  // something to clean up.
  FlakySource src(9 * MiB, std::make_error_code(std::errc::io_error));
  auto enc = encrypt_stream(tmp.path(), "item", key, src);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().kind, FileError::Kind::Io);
  EXPECT_TRUE(files_under(tmp.path()).empty());
}

TEST(ChunkFormat, WriteErrorIsIoAndLeavesNoBlob) {
  TempDir tmp;
  const auto key = new_key();
  // The blob folder is a plain file: no shard folder can be made in it.
  write_bytes(tmp.path() / "blobs", pattern(1));
  const auto data = pattern(100);
  auto enc = encrypt_stream(tmp.path() / "blobs", "item", key, data);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().kind, FileError::Kind::Io);
  // Only the fixed start of the message is compared, not the detail that follows it.
  EXPECT_TRUE(enc.error().message().starts_with("读写文件失败："));
  // The small-part path stores its blob through a different function, so the same obstacle is
  // tried there as well.
  auto small = encrypt_small(tmp.path() / "blobs", "item", Part::Thumb, key, data);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind, FileError::Kind::Io);
}

}  // namespace
}  // namespace zq::files::test
