// Upload and download of a 200 MiB file (50 blobs) through the loopback sync
// server, beside the curl tool sending and fetching the same 50 blob files
// against the same server in the same run. Run by hand; needs Debian's
// python3 with python3-aiohttp and curl.
//
// Target: each direction within 1.3x of curl's (downloads: curl writing to
// /dev/null; curl_files_* is curl writing the blobs into files, for scale;
// curl_durable_* and ratio_durable: curl writing them into files flushed to
// the disk one by one, which is what a download has to do before it records
// a blob as present). Ours and curl alternate
// round by round (which goes first alternates too). Counters, in seconds:
// the median and 95th percentile of each side (ours_*, curl_*), the ratio
// of the medians, and the load average read during the run (load1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "figures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <sodium.h>

#include <zq/core/blob.hpp>
#include <zq/core/blob_transfer.hpp>
#include <zq/core/sync/account.hpp>
#include <zq/core/uuid.hpp>
#include <zq/core/vault.hpp>

#include "loopback_sync_server.hpp"

namespace {

using namespace zq;
using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench password";
constexpr std::size_t kSize = 200ull * 1024 * 1024;

constexpr int kRounds = 9;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using zq::bench::load1;
using zq::bench::quantile;

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& curl,
            double load) {
  zq::bench::put_beside(state, "ours", ours, "curl", curl);
  state.counters["load1"] = load;
}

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

  // curl with one config file of 50 transfers over one connection; a
  // download goes to /dev/null or, with `to_files`, into files of a folder
  // on the vault's disk (written; with `flush` each one then flushed to the
  // disk as our download does, the time of the flushes included).
  double curl(bool put, bool to_files = false, bool flush = false) {
    const auto cfg = dir / (put ? "put.cfg" : to_files ? "get-files.cfg" : "get.cfg");
    const auto landed = dir / "curl-landed";
    std::filesystem::remove_all(landed);
    std::filesystem::create_directories(landed);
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
          files::Sha256 d;
          d.update(bytes);
          out << "upload-file = \"" << blob(id).string() << "\"\n";
          out << "header = \"x-zq-file-item: " << item << "\"\n";
          out << "header = \"x-zq-sha256: " << d.finish_hex() << "\"\n";
          out << "header = \"Content-Type: application/octet-stream\"\n";
        } else {
          out << "output = \"" << (to_files ? (landed / id).string() : std::string("/dev/null")) << "\"\n";
        }
      }
    }
    const auto start = Clock::now();
    if (std::system(("curl -K " + cfg.string()).c_str()) != 0) throw std::runtime_error("curl failed");
    if (flush)
      for (const auto& id : enc.blob_ids) {
        const int fd = ::open((landed / id).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("flush failed");
        ::close(fd);
      }
    const double took = seconds(Clock::now() - start);
    // Gone before their write-back: the next round's flushes do not pay for them.
    std::filesystem::remove_all(landed);
    return took;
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
  std::vector<double> ours, curl;
  double load = 0;
  auto run_ours = [&]() -> bool {
    s.reset_upload();
    const auto start = Clock::now();
    auto r = files::upload_pending(*s.client, s.mutex, s.vault, [](const files::Progress&) {}, cancel);
    ours.push_back(seconds(Clock::now() - start));
    return r && r->blobs == 50;
  };
  for (auto _ : state) {
    const bool curl_first = ours.size() % 2 == 1;
    if (curl_first) curl.push_back(s.curl(true));
    if (!run_ours()) return state.SkipWithError("upload");
    if (!curl_first) curl.push_back(s.curl(true));
    load = std::max(load, load1());
    state.SetIterationTime(ours.back());
  }
  report(state, ours, curl, load);
}
BENCHMARK(BM_Upload200MiB)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Download200MiB(benchmark::State& state) {
  Setup s;
  std::atomic<bool> cancel{false};
  if (!files::upload_pending(*s.client, s.mutex, s.vault, [](const files::Progress&) {}, cancel))
    return state.SkipWithError("upload");
  std::vector<double> ours, curl, curl_files, curl_durable;
  double load = 0;
  for (auto _ : state) {
    const bool curl_first = ours.size() % 2 == 1;
    if (curl_first) curl.push_back(s.curl(false));
    curl_files.push_back(s.curl(false, true));
    curl_durable.push_back(s.curl(false, true, true));
    s.drop_local();
    const auto start = Clock::now();
    auto r = files::download(*s.client, s.mutex, s.vault, s.item, files::Part::Original,
                             [](const files::Progress&) {}, cancel);
    ours.push_back(seconds(Clock::now() - start));
    if (!r) return state.SkipWithError(r.error().message().c_str());
    if (!curl_first) curl.push_back(s.curl(false));
    load = std::max(load, load1());
    state.SetIterationTime(ours.back());
  }
  report(state, ours, curl, load);
  zq::bench::put_spread(state, "curl_files", curl_files);
  zq::bench::put_spread(state, "curl_durable", curl_durable);
  state.counters["ratio_durable"] = quantile(ours, 0.5) / quantile(curl_durable, 0.5);
}
BENCHMARK(BM_Download200MiB)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
