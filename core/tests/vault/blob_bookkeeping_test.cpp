// Recording file items, handles for reading, upload states and local presence.

#include <gtest/gtest.h>

#include "file_items.hpp"
#include "zq/core/time.hpp"
#include "zq/proto/b64.hpp"

namespace zq::vault::testing {
namespace {

using files::Part;
// Files of 4 * MiB plus a few bytes are used below because they split in two: one full chunk and a
// short second one.
constexpr std::size_t MiB = 1024 * 1024;

// Each test gets its own unlocked vault in a temporary folder. The SQL helpers open a second
// connection to the same database file, so they see only what the vault has committed.
class FileBlobs : public ::testing::Test {
 protected:
  Vault& v() { return *fx.vault; }
  std::string q(const std::string& sql) { return sql_text(fx.db, sql); }
  // A NULL or a missing row also reads as 0, so an expected 0 does not prove that a row exists. A
  // query that fails to prepare makes std::stoll throw instead.
  std::int64_t n(const std::string& sql) { return sql_int(fx.db, sql); }
  CreatedFixture fx;
};

TEST_F(FileBlobs, AddFileRecordsBodyRowsAndReadsBack) {
  // The ten bytes beyond 4 MiB force a second chunk, and both derivatives are asked for, so the
  // file ends up with four blobs.
  auto f = add_test_file(v(), 4 * MiB + 10, true, true,
                         {{"name", "photo.jpg"}, {"note", nullptr}, {"imported_at", 123}});
  auto item = v().get_item(f.id);
  ASSERT_TRUE(item);
  const auto& body = item->data;
  EXPECT_EQ(item->type, ItemType::File);
  EXPECT_EQ(body["name"], "photo.jpg");
  EXPECT_FALSE(body.contains("note")) << "null members are dropped";
  EXPECT_EQ(body["imported_at"], 123) << "the caller's time is kept";
  // This is the plain size of the file. The rows below hold stored sizes instead: 4194304 + 41 =
  // 4194345 for the full chunk, and 65536 + 41 = 65577 for each small blob, whether it holds 10
  // bytes or 3000.
  EXPECT_EQ(body["size"], 4 * MiB + 10);
  EXPECT_EQ(body["sha256"], f.enc.sha256);
  // A blob id's position in this array is its chunk_index in the table.
  EXPECT_EQ(body["chunks"], f.enc.blob_ids);
  EXPECT_TRUE(body["file_key"].is_string());
  EXPECT_EQ(body["thumb"], (nlohmann::json{{"blob", f.thumb->blob}, {"size", 3000}, {"w", 64}, {"h", 48},
                                           {"mime", "image/jpeg"}}));
  EXPECT_EQ(body["preview"]["blob"], f.preview->blob);

  // Rows: 0, 1 for the chunks, -1 and -2 for the derivatives; all pending,
  // all with the same access time, sizes of the stored files.
  EXPECT_EQ(q("SELECT group_concat(chunk_index || ':' || size || ':' || state, ' ') FROM"
              " (SELECT * FROM blobs WHERE file_item_id = '" + f.id + "' ORDER BY chunk_index DESC)"),
            "1:65577:pending_upload 0:4194345:pending_upload -1:65577:pending_upload -2:65577:pending_upload");
  EXPECT_EQ(n("SELECT COUNT(DISTINCT last_access) FROM blobs"), 1);
  EXPECT_GT(n("SELECT MIN(last_access) FROM blobs"), 0);

  EXPECT_EQ(read_part(v(), f.id, Part::Original), f.data);
  EXPECT_EQ(read_part(v(), f.id, Part::Thumb), f.thumb_bytes);
  EXPECT_EQ(read_part(v(), f.id, Part::Preview), f.preview_bytes);
  // The order is fixed: the chunks by index, then the thumbnail, then the preview. The rows sorted
  // by chunk_index would put the preview first.
  auto ids = v().file_blob_ids(f.id);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{f.enc.blob_ids[0], f.enc.blob_ids[1], f.thumb->blob, f.preview->blob}));

  auto listed = v().list(ItemType::File);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].file->has_thumb);
}

TEST_F(FileBlobs, AddFileWithoutDerivativesStampsImportTime) {
  // Taken before the call and compared with >=, since both readings may fall in the same
  // millisecond.
  const auto before = core::now_ms();
  auto f = add_test_file(v(), 10, false, false);
  auto item = v().get_item(f.id);
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->data.contains("thumb"));
  EXPECT_FALSE(item->data.contains("preview"));
  EXPECT_GE(item->data["imported_at"].get<std::int64_t>(), before);
  // A derivative the file never had is reported as NotFound, not as a damaged body.
  auto h = v().file_handle(f.id, Part::Thumb);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, VaultError::Kind::NotFound);
}

TEST_F(FileBlobs, FailedAddFileLeavesNoItemRowsOrBlobs) {
  // The id is taken: creating the item fails after the rows were written.
  auto note = v().create_item(ItemType::Note, {{"title", "x"}});
  ASSERT_TRUE(note);
  auto key = *crypto::Key32::generate();
  // The chunk is already on disk before add_file runs, so a failed recording has both rows and
  // files to undo.
  auto enc = files::encrypt_stream(v().blob_dir(), note->id, key, bytes_of(100, 1));
  ASSERT_TRUE(enc);
  auto r = v().add_file(note->id, key, *enc, nlohmann::json::object(), std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Db);
  EXPECT_EQ(n("SELECT COUNT(*) FROM blobs"), 0);
  // On a database failure add_file also deletes the chunk files it was handed. The locked case
  // below differs: it returns before taking them over.
  EXPECT_TRUE(blob_files(v().blob_dir()).empty());
  auto still = v().get_item(note->id);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->type, ItemType::Note);

  // Locked: nothing recorded; the caller still owns its blob files.
  auto enc2 = files::encrypt_stream(v().blob_dir(), "x", key, bytes_of(100, 2));
  ASSERT_TRUE(enc2);
  v().lock();
  // A fresh id rules out the conflict seen above, so the lock is the only reason left to fail.
  auto locked = v().add_file(core::uuid_v7(), key, *enc2, nlohmann::json::object(), std::nullopt, std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, VaultError::Kind::Locked);
  EXPECT_EQ(n("SELECT COUNT(*) FROM blobs"), 0);
  // The one file left is the single chunk of enc2, as the chunk from the first attempt is already
  // gone.
  EXPECT_EQ(blob_files(v().blob_dir()).size(), 1u);
}

TEST_F(FileBlobs, FileHandleRejectsWhatCannotBeRead) {
  auto f = add_test_file(v(), 100, true, false);
  // A copy of the intact body, from which each case starts and which is put back at the end.
  const nlohmann::json good = v().get_item(f.id)->data;
  auto note = v().create_item(ItemType::Note, {{"title", "n"}});
  ASSERT_TRUE(note);

  // A file key that unwraps to 31 bytes.
  auto short_key = crypto::seal(*v().vault_key().value(), crypto::Aad::file_key(f.id), bytes_of(31, 3));
  ASSERT_TRUE(short_key);

  // One way to spoil the body, the part then asked for, and the exact error expected, including
  // its detail text.
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;
    Part part;
    VaultError expected;
  } cases[] = {
      {"no file_key", [](auto& b) { b.erase("file_key"); }, Part::Original, VaultError::Corrupt("file_key")},
      {"file_key not text", [](auto& b) { b["file_key"] = 5; }, Part::Original, VaultError::Corrupt("file_key")},
      {"file_key not base64", [](auto& b) { b["file_key"] = "%%%"; }, Part::Original, VaultError::Corrupt("file_key")},
      {"file_key of 31 bytes", [&](auto& b) { b["file_key"] = proto::b64::encode(*short_key); }, Part::Original,
       VaultError::Crypto(crypto::CryptoError::Format)},
      {"negative size", [](auto& b) { b["size"] = -1; }, Part::Original, VaultError::Corrupt("file size")},
      {"size not a number", [](auto& b) { b["size"] = "100"; }, Part::Original, VaultError::Corrupt("file size")},
      {"thumb without size", [](auto& b) { b["thumb"].erase("size"); }, Part::Thumb, VaultError::Corrupt("file size")},
      {"no chunks", [](auto& b) { b.erase("chunks"); }, Part::Original, VaultError::NotFound()},
      {"no preview", [](auto&) {}, Part::Preview, VaultError::NotFound()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case keeps one edit from leaking into the next.
    nlohmann::json body = good;
    c.edit(body);
    // update_item stores these bodies without complaint, so the checks on them happen when a
    // handle is requested.
    ASSERT_TRUE(v().update_item(f.id, body));
    auto h = v().file_handle(f.id, c.part);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), c.expected) << h.error().message();
  }
  // With the intact body back, a handle is given again, which shows that the edits alone caused
  // the refusals.
  ASSERT_TRUE(v().update_item(f.id, good));
  EXPECT_TRUE(v().file_handle(f.id, Part::Original));

  // An existing item that is not a file gives the same answer as an id that does not exist.
  EXPECT_EQ(v().file_handle(note->id, Part::Original).error(), VaultError::NotFound());
  EXPECT_EQ(v().file_handle(core::uuid_v7(), Part::Original).error(), VaultError::NotFound());
  v().lock();
  EXPECT_EQ(v().file_handle(f.id, Part::Original).error(), VaultError::Locked());
}

TEST(PartBlobIds, TakesTextsAtTheirPositions) {
  const nlohmann::json body = {{"chunks", {"a", 7, "c"}},
                               {"thumb", {{"blob", "t"}}},
                               {"preview", {{"blob", 3}}}};
  using V = std::vector<std::pair<std::int64_t, std::string>>;
  // The number 7 is skipped but the index is not closed up: "c" keeps position 2, because the
  // position is the chunk index.
  EXPECT_EQ(part_blob_ids(body, Part::Original), (V{{0, "a"}, {2, "c"}}));
  EXPECT_EQ(part_blob_ids(body, Part::Thumb), (V{{-1, "t"}}));
  EXPECT_EQ(part_blob_ids(body, Part::Preview), V{});
  // A body that is not an object yields an empty list instead of throwing.
  EXPECT_EQ(part_blob_ids(nlohmann::json::array(), Part::Original), V{});
}

// Asking which blobs are missing also changes the table: the row of a cached blob whose file is
// gone is deleted, while a pending one stays.
TEST_F(FileBlobs, MissingLocalBlobsForgetsLostCopiesButNotLostUploads) {
  auto f = add_test_file(v(), 4 * MiB + 1, true, false);
  const auto& c0 = f.enc.blob_ids[0];
  const auto& c1 = f.enc.blob_ids[1];
  EXPECT_TRUE(*v().is_local(f.id, Part::Original));
  EXPECT_EQ(*v().remote_only_files(), 0u);

  // c0 was uploaded (cached) and its file lost; c1 still waits for upload and
  // its file is lost too.
  ASSERT_TRUE(v().record_downloaded_blob(c0, f.id, 0, 1));
  std::filesystem::remove(blob_file(v(), c0));
  std::filesystem::remove(blob_file(v(), c1));
  auto missing = v().missing_local_blobs(f.id, Part::Original);
  ASSERT_TRUE(missing);
  // Both chunks are reported as missing, although they are treated differently in the table.
  EXPECT_EQ(*missing, (std::vector<std::pair<std::int64_t, std::string>>{{0, c0}, {1, c1}}));
  EXPECT_FALSE(*v().blob_registered(c0)) << "lost cached copy is forgotten";
  EXPECT_TRUE(*v().blob_registered(c1)) << "lost upload keeps its record";
  // Each part is judged by its own blobs, so losing the chunks does not affect the thumbnail.
  EXPECT_TRUE(*v().is_local(f.id, Part::Thumb));
  EXPECT_FALSE(*v().is_local(f.id, Part::Original));
  // Files are counted here, not blobs: two missing chunks still make one.
  EXPECT_EQ(*v().remote_only_files(), 1u);

  // A file on disk without a row does not count as local either.
  ASSERT_TRUE(v().mark_blobs_pending(f.id, {f.thumb->blob}));
  // Only the row goes; the thumbnail's file stays on disk.
  sql_exec(fx.db, "DELETE FROM blobs WHERE chunk_index = -1");
  EXPECT_EQ(v().missing_local_blobs(f.id, Part::Thumb)->size(), 1u);
}

TEST_F(FileBlobs, IdsThatAreNotUuidsAreNeverLocal) {
  auto f = add_test_file(v(), 10, false, false);
  // A body from another device naming a file outside the blob folder that
  // does exist, with a row for it.
  const std::string evil = "../vault.db";
  auto body = v().get_item(f.id)->data;
  body["chunks"] = {evil};
  ASSERT_TRUE(v().update_item(f.id, body));
  // With both a row and an existing file, nothing but the form of the id can make this blob count
  // as missing.
  ASSERT_TRUE(v().record_downloaded_blob(evil, f.id, 0, 1));
  auto missing = v().missing_local_blobs(f.id, Part::Original);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(fx.db)) << "nothing outside the folder is touched";
}

TEST_F(FileBlobs, UploadStatesAndUsage) {
  // Four rows for a (two chunks, thumbnail, preview) and one for b, all pending.
  auto a = add_test_file(v(), 4 * MiB + 1, true, true);
  auto b = add_test_file(v(), 5, false, false);
  // Rows of an item that no longer exists are not offered for upload.
  sql_exec(fx.db, "INSERT INTO blobs (blob_id, file_item_id, chunk_index, size, state, last_access)"
                  " VALUES ('0f1e2d3c-4b5a-4987-8abc-def012345678', 'gone', 0, 9, 'pending_upload', 0)");

  auto pending = v().pending_uploads();
  ASSERT_TRUE(pending);
  std::vector<std::string> order;
  for (const auto& p : *pending) order.push_back(p.blob_id);
  // By item (ids made later sort later), then chunk index: derivatives first.
  ASSERT_LT(a.id, b.id);
  EXPECT_EQ(order, (std::vector<std::string>{a.preview->blob, a.thumb->blob, a.enc.blob_ids[0],
                                             a.enc.blob_ids[1], b.enc.blob_ids[0]}));
  // Entry 2 is chunk 0, after the preview (-2) and the thumbnail (-1).
  EXPECT_EQ((*pending)[2].size, 4194345);
  EXPECT_EQ((*pending)[2].file_item_id, a.id);

  EXPECT_TRUE(*v().is_uploading(a.id));
  // The fields are cached, pending and derived bytes. Pending holds the full chunk, four small
  // blobs (a's preview, thumbnail and second chunk, b's only chunk) and the 9 bytes of the row
  // without an item, which count here though they are not offered for upload.
  EXPECT_EQ(*v().cache_usage(), (CacheUsage{0, 4194345 + 4 * 65577 + 9, 0}));

  // Accepted by the server: a row still pending turns cached and keeps its
  // index and size; a new downloaded blob gets a row.
  ASSERT_TRUE(v().record_downloaded_blob(a.enc.blob_ids[0], a.id, 99, 1));
  ASSERT_TRUE(v().record_downloaded_blob(a.thumb->blob, a.id, -1, 65577));
  EXPECT_EQ(q("SELECT chunk_index || ':' || size || ':' || state FROM blobs WHERE blob_id = '" + a.enc.blob_ids[0] + "'"),
            "0:4194345:cached");
  ASSERT_TRUE(v().record_downloaded_blob("1f1e2d3c-4b5a-4987-8abc-def012345678", b.id, 3, 70));
  EXPECT_TRUE(*v().blob_registered("1f1e2d3c-4b5a-4987-8abc-def012345678"));
  // The cached thumbnail is counted under derived, not cached. Three small blobs and the 9 bytes
  // remain pending.
  EXPECT_EQ(*v().cache_usage(), (CacheUsage{4194345 + 70, 3 * 65577 + 9, 65577}));

  // The server lost them: back to pending, only for rows of that item.
  ASSERT_TRUE(v().mark_blobs_pending(b.id, {a.enc.blob_ids[0], "1f1e2d3c-4b5a-4987-8abc-def012345678", "nope"}));
  EXPECT_EQ(q("SELECT state FROM blobs WHERE blob_id = '" + a.enc.blob_ids[0] + "'"), "cached");
  EXPECT_EQ(q("SELECT state FROM blobs WHERE blob_id = '1f1e2d3c-4b5a-4987-8abc-def012345678'"), "pending_upload");

  ASSERT_TRUE(v().touch_blobs({}));
  sql_exec(fx.db, "UPDATE blobs SET last_access = 1");
  ASSERT_TRUE(v().touch_blobs({a.enc.blob_ids[1], b.enc.blob_ids[0]}));
  // Seven rows exist by now: four of a, one of b, the one without an item and the downloaded one.
  // Touching two leaves five at 1.
  EXPECT_EQ(n("SELECT COUNT(*) FROM blobs WHERE last_access = 1"), 5);
  EXPECT_EQ(n("SELECT COUNT(DISTINCT last_access) FROM blobs WHERE last_access > 1"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM blobs WHERE last_access > 1"), 2);
  // An unknown item is simply not uploading; it is no error.
  EXPECT_FALSE(*v().is_uploading(core::uuid_v7()));
}

}  // namespace
}  // namespace zq::vault::testing
