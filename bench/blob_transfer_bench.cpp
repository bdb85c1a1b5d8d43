// Upload and download of a 200 MiB file (50 blobs) through the loopback sync
// server, beside the curl tool sending and fetching the same 50 blob files
// against the same server in the same run. Run by hand; needs Debian's
// python3 with python3-aiohttp and curl.
//
// Target: each direction within 1.3x of curl's. Counters: curl_s (curl's
// time for the same blobs), ratio (ours / curl's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <sodium.h>

#include <zq/core/blob_transfer.hpp>
#include <zq/core/hex.hpp>
#include <zq/core/sync/account.hpp>
#include <zq/core/uuid.hpp>
#include <zq/core/vault.hpp>

#include "loopback_sync_server.hpp"

namespace {

using namespace zq;
using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench password";
constexpr std::size_t kSize = 200ull * 1024 * 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Setup {
  std::filesystem::path dir;
  sync::testing::LoopbackServer server;
  std::mutex mutex;
  std::unique_ptr<vault::Vault> vault;
  std::optional<sync::Client> client;
  std::string token;
  std::string item;
  files::EncryptedFile enc;

  Setup() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("zq-blob-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    server.control("POST", "/_test/config", {{"log_bodies", false}});
    auto created = vault::Vault::create(dir / "vault.db", kPassword, std::nullopt,
                                        crypto::KdfParams{crypto::KdfAlg::Argon2id, 65536, 1, 1}, false);
    if (!created) throw std::runtime_error("create");
    const crypto::SecretKey secret_key = created->secret_key;
    vault = std::make_unique<vault::Vault>(std::move(created->vault));
    auto base = sync::Client::create(server.url());
    auto session = sync::register_account(*base, {mutex, vault}, "bench@example.com", kPassword, secret_key,
                                          std::nullopt, proto::DeviceInfo{"bench", "linux"});
    if (!session) throw std::runtime_error(session.error().message());
    token = session->token;
    client.emplace(sync::Client(*base).with_token(token));

    std::vector<std::uint8_t> data(kSize);
    randombytes_buf(data.data(), data.size());
    item = core::uuid_v7();
    auto key = *crypto::Key32::generate();
    auto e = files::encrypt_stream(vault->blob_dir(), item, key, data);
    if (!e) throw std::runtime_error(e.error().message());
    enc = *e;
    if (!vault->add_file(item, key, enc, {{"name", "big.bin"}}, std::nullopt, std::nullopt))
      throw std::runtime_error("add_file");
  }
  ~Setup() {
    vault.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::filesystem::path blob(const std::string& id) const { return *files::blob_path(vault->blob_dir(), id); }

  // curl with one config file of 50 transfers over one connection.
  double curl(bool put) {
    const auto cfg = dir / (put ? "put.cfg" : "get.cfg");
    {
      std::ofstream out(cfg);
      bool first = true;
      for (const auto& id : enc.blob_ids) {
        if (!first) out << "next\n";
        first = false;
        out << "url = \"" << server.url() << "/v1/blobs/" << id << "\"\n";
        out << "header = \"Authorization: Bearer " << token << "\"\n";
        out << "silent\nfail\n";
        if (put) {
          std::ifstream in(blob(id), std::ios::binary);
          std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
          std::array<std::uint8_t, crypto_hash_sha256_BYTES> d{};
          crypto_hash_sha256(d.data(), bytes.data(), bytes.size());
          out << "upload-file = \"" << blob(id).string() << "\"\n";
          out << "header = \"x-zq-file-item: " << item << "\"\n";
          out << "header = \"x-zq-sha256: " << core::to_hex(d) << "\"\n";
          out << "header = \"Content-Type: application/octet-stream\"\n";
        } else {
          out << "output = \"/dev/null\"\n";
        }
      }
    }
    const auto start = Clock::now();
    if (std::system(("curl -K " + cfg.string()).c_str()) != 0) throw std::runtime_error("curl failed");
    return seconds(Clock::now() - start);
  }

  // Every chunk back to waiting for upload / gone from this device.
  void reset_upload() {
    vault->mark_blobs_pending(item, enc.blob_ids);
  }
  void drop_local() {
    for (const auto& id : enc.blob_ids) std::filesystem::remove(blob(id));
    (void)vault->missing_local_blobs(item, files::Part::Original);  // drops the rows of gone files
    for (const auto& id : enc.blob_ids) {
      auto st = vault->db().prepare("DELETE FROM blobs WHERE blob_id = ?1");
      st->bind(1, id);
      (void)st->run();
    }
  }
};

void BM_Upload200MiB(benchmark::State& state) {
  Setup s;
  std::atomic<bool> cancel{false};
  double curl_s = 0, ours_s = 0;
  for (auto _ : state) {
    s.reset_upload();
    const auto start = Clock::now();
    auto r = files::upload_pending(*s.client, s.mutex, s.vault, [](const files::Progress&) {}, cancel);
    const double t = seconds(Clock::now() - start);
    if (!r || r->blobs != 50) return state.SkipWithError("upload");
    ours_s += t;
    curl_s += s.curl(true);
    state.SetIterationTime(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["curl_s"] = curl_s / n;
  state.counters["ratio"] = ours_s / curl_s;
}
BENCHMARK(BM_Upload200MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Download200MiB(benchmark::State& state) {
  Setup s;
  std::atomic<bool> cancel{false};
  if (!files::upload_pending(*s.client, s.mutex, s.vault, [](const files::Progress&) {}, cancel))
    return state.SkipWithError("upload");
  double curl_s = 0, ours_s = 0;
  for (auto _ : state) {
    s.drop_local();
    const auto start = Clock::now();
    auto r = files::download(*s.client, s.mutex, s.vault, s.item, files::Part::Original,
                             [](const files::Progress&) {}, cancel);
    const double t = seconds(Clock::now() - start);
    if (!r) return state.SkipWithError(r.error().message().c_str());
    ours_s += t;
    curl_s += s.curl(false);
    state.SetIterationTime(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["curl_s"] = curl_s / n;
  state.counters["ratio"] = ours_s / curl_s;
}
BENCHMARK(BM_Download200MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
