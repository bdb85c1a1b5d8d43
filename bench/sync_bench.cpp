// The vault's side of a sync cycle at scale: packing N dirty items into push
// records, and applying a pulled page of N records of which half are new
// items and half newer versions of clean local ones (each applied in its own
// transaction, then one index rebuild). Argon2id runs at its minimum cost
// and only when the vault is created, outside the timed part.
//
// Targets: both under 1 s for 10,000 items, growing linearly (compare the
// per-item counters of 1,000 and 10,000).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zq/core/uuid.hpp>
#include <zq/core/vault.hpp>
#include <zq/proto/sync.hpp>

namespace {

using namespace zq::vault;

class BenchDir {
 public:
  BenchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("zq-sync-bench-" + std::to_string(rd()));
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

nlohmann::json note_body(int i, const char* who) {
  return {{"title", std::string(who) + " note " + std::to_string(i)},
          {"content", std::string(200, 'x')},
          {"tags", nlohmann::json::array({"bench"})}};
}

Vault make_vault(const BenchDir& dir) {
  auto created = Vault::create(dir.db(), "bench password", std::nullopt,
                               zq::crypto::KdfParams{zq::crypto::KdfAlg::Argon2id, 65536, 1, 1},
                               false);
  if (!created) throw std::runtime_error(created.error().message());
  return std::move(created->vault);
}

// Inserts `n` sealed notes in one transaction (quicker than n item writes),
// dirty or clean at revision 1, and returns their ids.
std::vector<std::string> insert_notes(Vault& v, int n, bool dirty) {
  const zq::crypto::Key32& key = **v.vault_key();
  std::vector<std::string> ids;
  auto tx = zq::core::sql::Transaction::begin(v.db());
  auto st = v.db().prepare(
      "INSERT INTO items (id, type, ciphertext, revision, updated_at, deleted, dirty)"
      " VALUES (?1, 'note', ?2, ?3, ?4, 0, ?5)");
  for (int i = 0; i < n; ++i) {
    ids.push_back(zq::core::uuid_v7());
    auto sealed = Vault::encrypt_item(key, ids.back(), ItemType::Note, note_body(i, "local"));
    st->reset();
    st->bind(1, ids.back()).bind(2, std::span<const std::uint8_t>(*sealed)).bind(3, dirty ? 0 : 1)
        .bind(4, 1000 + i).bind(5, dirty ? 1 : 0);
    if (!st->run()) throw std::runtime_error("insert failed");
  }
  if (!tx->commit()) throw std::runtime_error("commit failed");
  if (!v.rebuild_index()) throw std::runtime_error("rebuild failed");
  return ids;
}

zq::proto::SyncItem record(const zq::crypto::Key32& key, const std::string& tag, std::string id,
                           int i, std::int64_t revision) {
  auto sealed = Vault::encrypt_item(key, id, ItemType::Note, note_body(i, "server"));
  return zq::proto::SyncItem{std::move(id), tag,
                             zq::proto::Bytes(sealed->begin(), sealed->end()), revision,
                             5000 + i, false};
}

void BM_PreparePush(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchDir dir;
  Vault v = make_vault(dir);
  insert_notes(v, n, true);
  for (auto _ : state) {
    auto pushed = v.prepare_push(n);
    if (!pushed || pushed->size() != static_cast<std::size_t>(n)) {
      state.SkipWithError("prepare_push failed");
      break;
    }
    benchmark::DoNotOptimize(pushed->data());
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A vault holding n/2 clean notes and a page of n records: newer versions
// of those notes, then n/2 new notes.
struct PullSetup {
  BenchDir dir;
  Vault v = make_vault(dir);
  std::vector<zq::proto::SyncItem> page;
  std::int64_t cursor = 1;

  explicit PullSetup(int n) {
    const std::vector<std::string> known = insert_notes(v, n / 2, false);
    const zq::crypto::Key32& key = **v.vault_key();
    const std::string tag = type_tag(key, ItemType::Note);
    page.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n / 2; ++i) page.push_back(record(key, tag, known[i], i, ++cursor));
    for (int i = n / 2; i < n; ++i) page.push_back(record(key, tag, zq::core::uuid_v7(), i, ++cursor));
  }
};

void BM_ApplyPull(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto setup = std::make_unique<PullSetup>(n);
    state.ResumeTiming();

    auto stats = setup->v.apply_pull(setup->page, setup->cursor);

    state.PauseTiming();
    const bool ok = stats && stats->applied == static_cast<std::size_t>(n) &&
                    setup->v.index()->size() == setup->page.size();
    setup.reset();
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("apply_pull failed");
      break;
    }
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// 20,000 as well: somewhere past 1,000 items the file outgrows SQLite's
// default page cache (2 MB) and rows come from the OS cache, a step up in the
// cost per item; from there on it grows with the count.
BENCHMARK(BM_PreparePush)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPull)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
