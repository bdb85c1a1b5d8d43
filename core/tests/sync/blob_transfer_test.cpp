// Blob uploads and downloads between real vault files and the loopback
// server: grouping per item, lost items, the reserve and missing checks,
// cancelling, and what a download keeps of a bad reply.
#include <sodium.h>

#include <fstream>

#include "../vault/file_items.hpp"
#include "sync_fixture.hpp"
#include "zq/core/blob_transfer.hpp"
#include "zq/core/crypto/envelope.hpp"
#include "zq/core/hex.hpp"

namespace zq::sync {
namespace {

using files::FileError;
using files::Part;
using files::Progress;
using testing::Device;
using testing::json;
using vault::testing::add_test_file;
using vault::testing::blob_file;
using vault::testing::StoredFile;

// Hashes the bytes independently of the transfer code, so the checksum header is compared with a
// value that code didn't produce.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), bytes.data(), bytes.size());
  return core::to_hex(d);
}

// Holds one registered device and its client for a test. Every transfer goes through upload() or
// download(), which append their progress to the same list and obey the same cancel flag.
class BlobTransfer : public testing::SyncServerTest {
 protected:
  void SetUp() override {
    SyncServerTest::SetUp();
    dev = Device::created();
    // The client carries the token from the registration and so can't exist before it, which is
    // why it is an optional filled here. The log is cleared last to leave only blob traffic for
    // the tests.
    api.emplace(registered(*dev));
    server_->clear_log();
  }

  // Passes the mutex along with the vault pointer, so upload_pending does its own locking and the
  // test must not hold the mutex here.
  std::expected<files::UploadReport, FileError> upload() {
    return files::upload_pending(*api, dev->mutex, dev->vault, [this](const Progress& p) { seen.push_back(p); }, cancel);
  }
  std::expected<void, FileError> download(const std::string& id, Part part) {
    return files::download(*api, dev->mutex, dev->vault, id, part, [this](const Progress& p) { seen.push_back(p); }, cancel);
  }
  // Asks the database file directly, so the answer is what was stored. The states seen in these
  // tests are "pending_upload" until the server's copy is confirmed, and "cached" after that.
  std::string state_of(const std::string& blob) {
    return vault::testing::sql_text(dev->db, "SELECT state FROM blobs WHERE blob_id = '" + blob + "'");
  }
  // "METHOD path" of every logged blob request, in order.
  static std::vector<std::string> blob_requests() {
    std::vector<std::string> out;
    for (const auto& r : server_->log()) {
      const std::string path = r["path"];
      if (path.starts_with("/v1/blobs")) out.push_back(r["method"].get<std::string>() + " " + path);
    }
    return out;
  }
  // Every blob of `f` as the vault lists them for upload: preview, thumb, chunks.
  static std::vector<std::string> upload_order(const StoredFile& f) {
    std::vector<std::string> ids;
    if (f.preview) ids.push_back(f.preview->blob);
    if (f.thumb) ids.push_back(f.thumb->blob);
    ids.insert(ids.end(), f.enc.blob_ids.begin(), f.enc.blob_ids.end());
    return ids;
  }

  std::unique_ptr<Device> dev;
  std::optional<Client> api;
  // Stays set once a test raises it, so later transfers in that test are cancelled too.
  std::atomic<bool> cancel{false};
  // Grows across calls. A test that counts reports after an earlier transfer has to clear it
  // first.
  std::vector<Progress> seen;
};

TEST_F(BlobTransfer, NothingPendingSendsNothing) {
  auto r = upload();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->lost.empty());
  // The counters are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(r->blobs + r->bytes + r->items, 0u);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(server_->log().empty());
}

TEST_F(BlobTransfer, ItemsGoOneByOneDerivativesFirstAndALostItemIsNamedOnce) {
  StoredFile a = add_test_file(dev->v(), 5'000'000, true, true);
  StoredFile b = add_test_file(dev->v(), 1000, true, false);
  // Items are sent in the order of their ids, which needn't be the order they were added in.
  // Picking first and second by id keeps the expectations right either way.
  const StoredFile& first = a.id < b.id ? a : b;
  const StoredFile& second = a.id < b.id ? b : a;
  // The first item's second blob is gone from disk but still listed.
  const std::string gone = upload_order(first)[1];
  std::filesystem::remove(blob_file(dev->v(), gone));

  auto r = upload();
  ASSERT_TRUE(r) << r.error().message();
  // The lost item appears once, and the request list below has nothing from it: no reserve and not
  // even its intact first blob. The other item still goes through.
  EXPECT_EQ(r->lost, std::vector<std::string>{first.id});
  EXPECT_EQ(r->items, 1u);

  std::vector<std::string> expected{"POST /v1/blobs/reserve"};
  std::uint64_t total = 0;
  for (const auto& id : upload_order(second)) {
    expected.push_back("PUT /v1/blobs/" + id);
    // Sizes are taken from the files on disk, so they are the encrypted sizes, which is also what
    // the reserve request has to announce.
    total += std::filesystem::file_size(blob_file(dev->v(), id));
  }
  expected.push_back("POST /v1/blobs/missing");
  // One reserve for the whole item, then its blobs, then one missing check. The comparison covers
  // order as well as content, so a stray request would fail it.
  EXPECT_EQ(blob_requests(), expected);
  EXPECT_EQ(r->blobs, upload_order(second).size());
  EXPECT_EQ(r->bytes, total);

  const auto reserve = server_->requests("POST", "/v1/blobs/reserve");
  ASSERT_EQ(reserve.size(), 1u);
  EXPECT_EQ(json::parse(reserve[0]["body"].get<std::string>())["bytes"], total);
  // The list above already proves that this PUT was sent, so the loop body does run.
  for (const auto& put : server_->requests("PUT", "/v1/blobs/" + upload_order(second).back())) {
    EXPECT_EQ(put["headers"]["x-zq-file-item"], second.id);
    std::ifstream in(blob_file(dev->v(), upload_order(second).back()), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(put["headers"]["x-zq-sha256"], sha256_hex(bytes));
  }
  // Progress in bytes of the item: 0 first, `total` last.
  ASSERT_EQ(seen.size(), upload_order(second).size() + 1);
  EXPECT_EQ(seen.front().done, 0u);
  EXPECT_EQ(seen.back().done, total);
  EXPECT_EQ(seen.back().total, total);
  for (const auto& id : upload_order(second)) EXPECT_EQ(state_of(id), "cached");
  // The lost item's surviving blob keeps waiting, so nothing marks it as safe to drop from the
  // cache.
  EXPECT_EQ(state_of(upload_order(first)[0]), "pending_upload");
}

TEST_F(BlobTransfer, CancelStopsAtTheNextBlobAfterTheReserve) {
  StoredFile f = add_test_file(dev->v(), 1000, true, true);
  // Set while the first blob's progress is reported: the second never goes.
  auto r = files::upload_pending(*api, dev->mutex, dev->vault,
                                 [this](const Progress& p) {
                                   seen.push_back(p);
                                   // The first report has done at 0 and comes before any PUT.
                                   // Reacting to it would cancel too early, so the flag is raised
                                   // only once a blob has gone out.
                                   if (p.done > 0) cancel = true;
                                 },
                                 cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Cancelled);
  const auto order = upload_order(f);
  // The cancel also skips the missing check, which is why even the blob that was sent isn't marked
  // as cached.
  EXPECT_EQ(blob_requests(), (std::vector<std::string>{"POST /v1/blobs/reserve", "PUT /v1/blobs/" + order[0]}));
  EXPECT_EQ(seen.front().done, 0u);
  // Sent, but never confirmed by the missing check: still waiting.
  EXPECT_EQ(state_of(order[0]), "pending_upload");
  EXPECT_EQ(state_of(order[1]), "pending_upload");
  EXPECT_EQ(state_of(order[2]), "pending_upload");
}

TEST_F(BlobTransfer, OnlyTheBlobsTheServerNamesGoBack) {
  StoredFile f = add_test_file(dev->v(), 1000, true, false);
  const auto order = upload_order(f);
  // The server did receive both blobs, but the scripted reply claims that the first is absent. The
  // client must believe the reply over its own successful PUT.
  server_->script({{"path", "/v1/blobs/missing"}, {"json", {{"missing", {order[0]}}}}});
  auto r = upload();
  ASSERT_TRUE(r) << r.error().message();
  // An item counts only when all its blobs are confirmed, while the blob counter still includes
  // both that were sent.
  EXPECT_EQ(r->items, 0u);
  EXPECT_EQ(r->blobs, 2u);
  EXPECT_EQ(state_of(order[0]), "pending_upload");
  EXPECT_EQ(state_of(order[1]), "cached");
}

TEST_F(BlobTransfer, BlobsStayPendingUntilTheMissingCheckAnswers) {
  // A cache clear may drop "cached" files: none may be one the server lacks.
  StoredFile f = add_test_file(dev->v(), 1000, true, false);
  const auto order = upload_order(f);
  server_->script({{"path", "/v1/blobs/missing"}, {"status", 500}, {"json", {{"code", "internal"}, {"message", "x"}}}});
  auto r = upload();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Sync);
  // Both PUTs succeeded, yet neither blob changes state, because a PUT alone isn't taken as proof.
  for (const auto& id : order) EXPECT_EQ(state_of(id), "pending_upload") << id;

  // The scripted 500 was used up by the first attempt, so the real server answers now and the same
  // blobs are finally confirmed.
  ASSERT_TRUE(upload());
  for (const auto& id : order) EXPECT_EQ(state_of(id), "cached") << id;
}

TEST_F(BlobTransfer, RequestFailuresCarryTheSyncError) {
  struct Case {
    json script;
    SyncError::Kind kind;
    // Zero when no HTTP reply arrived at all, as with the dropped connection.
    std::uint16_t status;
  };
  const Case cases[] = {
      {{{"path", "/v1/blobs/reserve"}, {"status", 404}, {"json", {{"code", "not_found"}, {"message", "无"}}}},
       SyncError::Kind::Api, 404},
      {{{"path", "/v1/blobs/"}, {"prefix", true}, {"method", "PUT"}, {"drop", true}}, SyncError::Kind::Network, 0},
  };
  // One file serves both cases, which works because a failed upload leaves it pending for the
  // next.
  add_test_file(dev->v(), 1000, false, false);
  for (const auto& c : cases) {
    // Twice: libcurl sends a request again once when a reused connection
    // closes without a reply.
    server_->script(c.script);
    if (c.script.contains("drop")) server_->script(c.script);
    auto r = upload();
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, FileError::Kind::Sync);
    // FileError reports only that the sync layer failed. The status and kind are in the SyncError
    // it carries, reached through a pointer that is checked before use.
    const auto* e = r.error().cause_as<SyncError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->status, c.status);
  }
}

class BlobDownload : public BlobTransfer {
 protected:
  // A three-chunk file uploaded, then its local chunks dropped.
  void SetUp() override {
    BlobTransfer::SetUp();
    // Two full chunks and a rest of 1000 bytes make three. The upload has to succeed before the
    // local copies go, since afterwards the server holds the only ones.
    f = add_test_file(dev->v(), 2 * files::kChunkSize + 1000, true, false);
    ASSERT_TRUE(upload());
    for (const auto& id : f.enc.blob_ids) std::filesystem::remove(blob_file(dev->v(), id));
    // Removes the rows as well as the files, so the vault no longer lists the chunks. The filter
    // on chunk_index spares rows with a negative index.
    vault::testing::sql_exec(dev->db, "DELETE FROM blobs WHERE chunk_index >= 0");
    seen.clear();
    server_->clear_log();
  }
  StoredFile f;
};

TEST_F(BlobDownload, FetchesTheMissingBlobsWithProgressInBlobs) {
  ASSERT_TRUE(download(f.id, Part::Original));
  // Downloads count blobs and uploads count bytes. There is also no report at zero here: the three
  // are 1, 2 and 3 of 3.
  ASSERT_EQ(seen.size(), 3u);
  for (std::uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(seen[k].done, k + 1);
    EXPECT_EQ(seen[k].total, 3u);
  }
  EXPECT_EQ(vault::testing::read_part(dev->v(), f.id, Part::Original), f.data);
  EXPECT_EQ(state_of(f.enc.blob_ids[2]), "cached");

  // Complete now: no request, no progress.
  seen.clear();
  server_->clear_log();
  ASSERT_TRUE(download(f.id, Part::Original));
  ASSERT_TRUE(download(f.id, Part::Thumb));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(server_->log().empty());
}

TEST_F(BlobDownload, AnOversizedBodyIsRefusedAndNothingWritten) {
  // One byte over the limit, the smallest body that must be refused.
  server_->script({{"path", "/v1/blobs/" + f.enc.blob_ids[0]}, {"body_size", kMaxBlobBody + 1}});
  auto r = download(f.id, Part::Original);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Integrity);
  EXPECT_FALSE(std::filesystem::exists(blob_file(dev->v(), f.enc.blob_ids[0])));
  // Neither the file nor the row may remain, because a registered blob would be taken as present
  // and not fetched again.
  EXPECT_FALSE(*dev->v().blob_registered(f.enc.blob_ids[0]));
  EXPECT_TRUE(seen.empty());
}

TEST_F(BlobDownload, AnEmptyOrShortBodyIsRefusedAndFetchedAgainLater) {
  const json cases[] = {
      {{"status", 204}},
      {{"body", ""}},
      {{"body_size", crypto::kEnvelopeOverhead - 1}},
  };
  const std::string& id = f.enc.blob_ids[0];
  // Taken by value because the path is added to each script before it is sent.
  for (json c : cases) {
    c["path"] = "/v1/blobs/" + id;
    server_->script(c);
    auto r = download(f.id, Part::Original);
    ASSERT_FALSE(r) << c.dump();
    EXPECT_EQ(r.error().kind, FileError::Kind::Integrity) << c.dump();
    EXPECT_FALSE(std::filesystem::exists(blob_file(dev->v(), id))) << c.dump();
    EXPECT_FALSE(*dev->v().blob_registered(id)) << c.dump();
  }
  // Each script was consumed by its own attempt. With the real body back, the same download
  // completes, so the refusals left nothing in its way.
  ASSERT_TRUE(download(f.id, Part::Original));
  EXPECT_EQ(vault::testing::read_part(dev->v(), f.id, Part::Original), f.data);
}

TEST_F(BlobDownload, AFailureKeepsWhatCameBefore) {
  // Twice: libcurl repeats a request once on a reused connection that closes.
  for (int i = 0; i < 2; ++i) server_->script({{"path", "/v1/blobs/" + f.enc.blob_ids[1]}, {"drop", true}});
  auto r = download(f.id, Part::Original);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Sync);
  EXPECT_EQ(r.error().cause_as<SyncError>()->kind, SyncError::Kind::Network);
  // Blobs are stored one at a time as they arrive, so the first survives the failure of the second
  // and a retry can go on from there.
  EXPECT_TRUE(*dev->v().blob_registered(f.enc.blob_ids[0]));
  EXPECT_FALSE(*dev->v().blob_registered(f.enc.blob_ids[1]));

  // Blobs are still missing, so this call has work to do and must stop because of the flag.
  cancel = true;
  r = download(f.id, Part::Original);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Cancelled);
}

TEST_F(BlobDownload, ADamagedBodyIsRefusedAndFetchedAgainLater) {
  const std::string& id = f.enc.blob_ids[1];
  // One byte of the envelope's head, of the sealed text and of the tag.
  for (const int at : {0, 5000, -1}) {
    server_->script({{"path", "/v1/blobs/" + id}, {"method", "GET"}, {"flip_at", at}});
    auto r = download(f.id, Part::Original);
    ASSERT_FALSE(r) << at;
    // The length is right this time, so the damage is found by decryption and reported as Crypto.
    // The empty, short and oversized bodies gave Integrity.
    EXPECT_EQ(r.error().kind, FileError::Kind::Crypto) << at;
    EXPECT_FALSE(std::filesystem::exists(blob_file(dev->v(), id))) << at;
    EXPECT_FALSE(*dev->v().blob_registered(id)) << at;
    EXPECT_TRUE(*dev->v().blob_registered(f.enc.blob_ids[0])) << at;  // the good one before it stays
  }
  ASSERT_TRUE(download(f.id, Part::Original));
  EXPECT_EQ(vault::testing::read_part(dev->v(), f.id, Part::Original), f.data);
}

TEST_F(BlobDownload, AReadDropsADamagedCachedBlobSoItIsFetchedAgain) {
  ASSERT_TRUE(download(f.id, Part::Original));
  const std::string& bad = f.enc.blob_ids[1];
  // Inverts all the bits of the byte at offset 100, so it differs whatever it was. The second seek
  // puts the write back on the byte just read, and a file stream also needs a seek between reading
  // and writing.
  auto flip = [](const std::filesystem::path& p) {
    std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(100);
    const char c = static_cast<char>(io.get());
    io.seekp(100);
    io.put(static_cast<char>(~c));
  };
  flip(blob_file(dev->v(), bad));

  auto r = files::read(dev->mutex, dev->vault, f.id, Part::Original);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileError::Kind::Crypto);
  // The failed read itself removes the file and its row. That is permitted because the blob was
  // "cached", meaning that the server has it.
  EXPECT_FALSE(std::filesystem::exists(blob_file(dev->v(), bad)));
  EXPECT_FALSE(*dev->v().blob_registered(bad));
  EXPECT_EQ(state_of(f.enc.blob_ids[0]), "cached");  // the sound chunks stay

  server_->clear_log();
  ASSERT_TRUE(download(f.id, Part::Original));
  // A single request: just the dropped chunk is fetched, and the two good ones are used as they
  // are.
  EXPECT_EQ(blob_requests(), std::vector<std::string>{"GET /v1/blobs/" + bad});
  r = files::read(dev->mutex, dev->vault, f.id, Part::Original);
  ASSERT_TRUE(r) << r.error().message();
  // The form with four iterators also compares the lengths, so a truncated result would fail.
  EXPECT_TRUE(std::equal(r->data(), r->data() + r->size(), f.data.begin(), f.data.end()));

  // A blob still waiting for upload is the only copy: kept, damaged or not.
  auto local = add_test_file(dev->v(), 1000, false, false);
  flip(blob_file(dev->v(), local.enc.blob_ids[0]));
  ASSERT_FALSE(files::read(dev->mutex, dev->vault, local.id, Part::Original));
  EXPECT_TRUE(std::filesystem::exists(blob_file(dev->v(), local.enc.blob_ids[0])));
  EXPECT_EQ(state_of(local.enc.blob_ids[0]), "pending_upload");
}

}  // namespace
}  // namespace zq::sync
