// A full sync of 10,000 items to an empty second device through the
// loopback sync server: login_new_device, then one sync cycle (20 pages of
// 500); and the same for 10,000 against 100,000 items (BM_FirstSyncScaling).
// Run by hand; needs Debian's python3 with python3-aiohttp.
//
// Target: under 3 s beside one key derivation, at the cost a vault of ours
// is made with (256 MiB, 3 passes, 4 lanes). The iteration time reported is
// login + cycle minus one Argon2id run (measured apart in the same run,
// counter kdf_s): the login derives once. Counters split it into login_s, cycle_s
// and server_s, the time the server itself spent on the pull pages (from its
// request log); total_s is the whole, derivation included.
#include <benchmark/benchmark.h>

#include "figures.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <random>

#include <zq/core/crypto/kdf.hpp>
#include <zq/core/sync/account.hpp>
#include <zq/core/sync/cycle.hpp>
#include <zq/core/uuid.hpp>
#include <zq/core/vault_sync.hpp>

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

// Notes sealed under `key` and pushed straight to the server in batches, as
// another device would have uploaded them (quicker than a vault's cycles).
bool upload_notes(const sync::Client& client, const crypto::Key32& key, int n) {
  const std::string tag = vault::type_tag(key, vault::ItemType::Note);
  std::vector<proto::PushItem> batch;
  for (int i = 0; i < n; ++i) {
    const std::string id = core::uuid_v7();
    const nlohmann::json body = {{"title", "note " + std::to_string(i)}, {"content", std::string(200, 'x')}};
    auto sealed = vault::Vault::encrypt_item(key, id, vault::ItemType::Note, body);
    if (!sealed) return false;
    batch.push_back({.id = id, .base_revision = 0, .type_enc = tag,
                     .ciphertext = proto::Bytes(sealed->begin(), sealed->end()), .updated_at = 1000 + i});
    if (batch.size() == 500 || i == n - 1) {
      if (!client.push(batch)) return false;
      batch.clear();
    }
  }
  return true;
}

const crypto::KdfParams kOurCost{crypto::KdfAlg::Argon2id, 262'144, 3, 4};

// One account on the server holding `items` notes.
struct Account {
  std::string email;
  crypto::SecretKey secret_key;
  crypto::KdfParams params;
  std::vector<std::uint8_t> salt;
  int items = 0;
};

std::optional<Account> make_account(const sync::Client& base, const std::string& email, int items) {
  BenchDir dir;
  auto created = vault::Vault::create(dir.db(), kPassword, std::nullopt, kOurCost, false);
  if (!created) return std::nullopt;
  std::mutex mutex;
  auto v = std::make_unique<vault::Vault>(std::move(created->vault));
  const crypto::Key32 key = **v->vault_key();
  auto session = sync::register_account(base, {mutex, v}, email, kPassword, created->secret_key, std::nullopt,
                                        proto::DeviceInfo{"bench", "linux"});
  if (!session || !upload_notes(sync::Client(base).with_token(session->token), key, items)) return std::nullopt;
  return Account{email, created->secret_key, v->account().kdf_params, v->account().salt, items};
}

using zq::bench::quantile;


void BM_FullSyncToNewDevice(benchmark::State& state) {
  sync::testing::LoopbackServer server;
  auto base = sync::Client::create(server.url());
  if (!base) return state.SkipWithError("client");

  // The first device uploads everything (outside the timed part).
  BenchDir first_dir;
  auto created = vault::Vault::create(first_dir.db(), kPassword, std::nullopt, kOurCost, false);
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

// 10,000 and 100,000 notes pulled to a new device, in alternating rounds on
// one server. Per round and size: the whole (login and one cycle) minus a
// key derivation measured in the same round, and that again minus the time
// the server itself spent answering the pull pages (its request log): the
// client's own part. Target: 100,000 at most 12 times 10,000.
void BM_FirstSyncScaling(benchmark::State& state) {
  sync::testing::LoopbackServer server;
  auto base = sync::Client::create(server.url());
  if (!base) return state.SkipWithError("client");
  std::vector<Account> accounts;
  for (int n : {10'000, 100'000}) {
    auto a = make_account(*base, "bench" + std::to_string(n) + "@example.com", n);
    if (!a) return state.SkipWithError("upload");
    accounts.push_back(std::move(*a));
  }
  const proto::DeviceInfo device{"bench", "linux"};
  std::vector<double> whole[2], client[2], server_part[2];
  for (auto _ : state) {
    for (std::size_t k = 0; k < accounts.size(); ++k) {
      const Account& a = accounts[k];
      const auto kdf_start = Clock::now();
      benchmark::DoNotOptimize(crypto::derive_master_key(kPassword, a.secret_key, a.salt, a.params));
      const double kdf_s = seconds(Clock::now() - kdf_start);

      BenchDir dir;
      server.clear_log();
      const auto start = Clock::now();
      auto joined = sync::login_new_device(*base, dir.db(), a.email, kPassword, a.secret_key, device);
      if (!joined) return state.SkipWithError(joined.error().message().c_str());
      std::mutex mutex;
      auto v = std::make_unique<vault::Vault>(std::move(joined->vault));
      auto report = sync::sync_once(sync::Client(*base).with_token(joined->session.token), {mutex, v});
      const double total = seconds(Clock::now() - start);
      if (!report || report->applied != static_cast<std::uint64_t>(a.items) ||
          v->index()->size() != static_cast<std::size_t>(a.items))
        return state.SkipWithError("cycle");
      double served = 0;
      for (const auto& r : server.requests("GET", "/v1/sync")) served += r["ms"].get<double>() / 1000.0;
      whole[k].push_back(total - kdf_s);
      server_part[k].push_back(served);
      client[k].push_back(total - kdf_s - served);
    }
  }
  auto put = [&](const char* name, const std::vector<double>* v) {
    state.counters[std::string(name) + "10k_med"] = quantile(v[0], 0.5);
    state.counters[std::string(name) + "100k_med"] = quantile(v[1], 0.5);
    state.counters[std::string(name) + "100k_p95"] = quantile(v[1], 0.95);
    state.counters[std::string(name) + "10k_p95"] = quantile(v[0], 0.95);
    state.counters[std::string(name) + "ratio"] = quantile(v[1], 0.5) / quantile(v[0], 0.5);
  };
  put("whole_", whole);
  put("client_", client);
  put("server_", server_part);
  state.counters["loadavg"] = zq::bench::load1();
}
BENCHMARK(BM_FirstSyncScaling)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
