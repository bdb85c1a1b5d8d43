// A full sync of 10,000 items to an empty second device through the
// loopback sync server: login_new_device, then one sync cycle (20 pages of
// 500). Run by hand; needs Debian's python3 with python3-aiohttp.
//
// Target: under 3 s beside one key derivation, at the cost a vault of ours
// is made with (256 MiB, 3 passes, 4 lanes). The iteration time reported is
// login + cycle minus one Argon2id run (measured apart in the same run,
// counter kdf_s): the login derives once. Counters split it into login_s, cycle_s
// and server_s, the time the server itself spent on the pull pages (from its
// request log); total_s is the whole, derivation included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>

#include <zq/core/crypto/kdf.hpp>
#include <zq/core/sync/account.hpp>
#include <zq/core/sync/cycle.hpp>
#include <zq/core/uuid.hpp>

#include "loopback_sync_server.hpp"

namespace {

using namespace zq;
using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench password";
constexpr int kItems = 10'000;

class BenchDir {
 public:
  BenchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("zq-sync-client-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path db() const { return path_ / "vault.db"; }

 private:
  std::filesystem::path path_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Notes sealed and inserted in one transaction, all marked for upload.
void insert_notes(vault::Vault& v, int n) {
  const crypto::Key32& key = **v.vault_key();
  auto tx = core::sql::Transaction::begin(v.db());
  auto st = v.db().prepare(
      "INSERT INTO items (id, type, ciphertext, revision, updated_at, deleted, dirty)"
      " VALUES (?1, 'note', ?2, 0, ?3, 0, 1)");
  for (int i = 0; i < n; ++i) {
    const std::string id = core::uuid_v7();
    const nlohmann::json body = {{"title", "note " + std::to_string(i)}, {"content", std::string(200, 'x')}};
    auto sealed = vault::Vault::encrypt_item(key, id, vault::ItemType::Note, body);
    st->reset();
    st->bind(1, id).bind(2, std::span<const std::uint8_t>(*sealed)).bind(3, 1000 + i);
    if (!st->run()) throw std::runtime_error("insert failed");
  }
  if (!tx->commit() || !v.rebuild_index()) throw std::runtime_error("commit failed");
}

void BM_FullSyncToNewDevice(benchmark::State& state) {
  sync::testing::LoopbackServer server;
  auto base = sync::Client::create(server.url());
  if (!base) return state.SkipWithError("client");

  // The first device uploads everything (outside the timed part).
  BenchDir first_dir;
  auto created = vault::Vault::create(first_dir.db(), kPassword, std::nullopt,
                                      crypto::KdfParams{crypto::KdfAlg::Argon2id, 262'144, 3, 4}, false);
  if (!created) return state.SkipWithError("create");
  const crypto::SecretKey secret_key = created->secret_key;
  std::mutex first_mutex;
  auto first = std::make_unique<vault::Vault>(std::move(created->vault));
  insert_notes(*first, kItems);
  const sync::VaultSlot first_slot{first_mutex, first};
  const proto::DeviceInfo device{"bench", "linux"};
  auto session = sync::register_account(*base, first_slot, "bench@example.com", kPassword, secret_key,
                                        std::nullopt, device);
  if (!session) return state.SkipWithError(session.error().message().c_str());
  const auto first_client = sync::Client(*base).with_token(session->token);
  for (int i = 0; i < 6; ++i) {
    if (!sync::sync_once(first_client, first_slot)) return state.SkipWithError("upload");
  }

  // One key derivation alone, as login_new_device runs it.
  const auto kdf_start = Clock::now();
  {
    auto m = crypto::derive_master_key(kPassword, secret_key, first->account().salt, first->account().kdf_params);
    benchmark::DoNotOptimize(m);
  }
  const double kdf_s = seconds(Clock::now() - kdf_start);

  double login_s = 0, cycle_s = 0, server_s = 0, total_s = 0;
  for (auto _ : state) {
    BenchDir dir;
    server.clear_log();
    const auto start = Clock::now();
    auto joined = sync::login_new_device(*base, dir.db(), "bench@example.com", kPassword, secret_key, device);
    const auto logged_in = Clock::now();
    if (!joined) return state.SkipWithError(joined.error().message().c_str());
    std::mutex mutex;
    auto v = std::make_unique<vault::Vault>(std::move(joined->vault));
    auto report = sync::sync_once(sync::Client(*base).with_token(joined->session.token), {mutex, v});
    const auto done = Clock::now();
    if (!report || report->applied != kItems) return state.SkipWithError("cycle");

    login_s += seconds(logged_in - start);
    cycle_s += seconds(done - logged_in);
    for (const auto& r : server.requests("GET", "/v1/sync")) server_s += r["ms"].get<double>() / 1000.0;
    total_s += seconds(done - start);
    state.SetIterationTime(seconds(done - start) - kdf_s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kdf_s"] = kdf_s;
  state.counters["login_s"] = login_s / n;
  state.counters["cycle_s"] = cycle_s / n;
  state.counters["server_s"] = server_s / n;
  state.counters["total_s"] = total_s / n;
}
BENCHMARK(BM_FullSyncToNewDevice)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
