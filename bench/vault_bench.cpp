// The vault with 10,000 items of mixed types: unlocking next to the key
// derivation alone (at the cost of a new vault), search, listing, creating an
// item, and the memory the unlocked summaries take.
//
// Targets: unlock at most 5% above the derivation (unlock_over_derive, both
// measured in alternating rounds); search median < 1 ms;
// list < 5 ms; create < 1 ms on average; summaries < 30 MB.

#include <zq/core/uuid.hpp>
#include <zq/core/vault.hpp>
#include <zq/app/start.hpp>

#include <benchmark/benchmark.h>

#include "figures.hpp"
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace zq::vault;
using Json = nlohmann::json;
namespace crypto = zq::crypto;

// Builds one temporary vault on first use, fills it with generated items and times operations on
// it. The unlock and derivation benchmarks each open their own handle on the database file, while
// search, listing and creation share the unlocked handle kept in Env. Setup happens before a timed
// loop starts, so filling the vault is not part of a figure. Fixed random seeds make the same
// words and sizes come up in each run. Items added by create_item stay in the shared database, so
// the order of registration at the end matters.
constexpr int kItems = 10000;
// Used both to create the vault and for the bare derivation. The two must agree, or unlock and
// derivation would be compared at different costs. 262144 KiB is 256 MiB.
const crypto::KdfParams kNewVaultCost{crypto::KdfAlg::Argon2id, 262144, 3, 4};
const std::string kPassword = "correct horse battery staple";

// Receives one value per repetition and must not get an empty vector, since it dereferences the
// result of min_element.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Holds 20 words; make_body draws tags with a literal 20, so shortening the list means changing
// that number too. The non-Latin entries are what the queries "密钥" and "ünï" in search aim at.
const char* kWords[] = {"prod", "staging", "alpha", "beta", "billing", "deploy", "github", "openai", "backup",
                        "mail", "server", "home", "work", "личный", "密钥", "Ünïcode", "cloud", "db", "cache", "edge"};

// Takes one random number per word, so changing n for one item type shifts the content of every
// later item. Words may repeat, and n = 0 gives an empty string.
std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

// A plausible body for the i-th item; types cycle through all nine.
std::pair<ItemType, Json> make_body(std::mt19937& rng, int i) {
  // With nine types, item 9 has the type of item 0. 10,000 items are 1,111 full cycles and one
  // more, so the first type occurs 1,112 times and the others 1,111.
  const ItemType type = kItemTypes[static_cast<std::size_t>(i) % kItemTypes.size()];
  Json b = {{"tags", Json::array({kWords[rng() % 20], kWords[rng() % 20]})}};
  switch (type) {
    case ItemType::ApiKey:
      b["name"] = words(rng, 3);
      b["key"] = "sk-proj-" + std::to_string(rng()) + std::to_string(rng()) + std::to_string(rng());
      b["provider"] = "openai";
      break;
    case ItemType::SshKey:
      b["name"] = words(rng, 2);
      b["algorithm"] = "ssh-ed25519";
      b["fingerprint"] = "SHA256:" + std::to_string(rng()) + std::to_string(rng());
      // Filler that gives the sealed body some bulk, so unlocking has bytes to decrypt beyond the
      // short fields.
      b["private_key"] = std::string(400, 'k');
      break;
    case ItemType::GpgKey: b["name"] = words(rng, 2); b["fingerprint"] = std::to_string(rng()); break;
    case ItemType::GitRepo: b["name"] = words(rng, 2); b["url"] = "git@github.com:team/" + words(rng, 1) + ".git"; break;
    case ItemType::AiSubscription: b["name"] = words(rng, 2); b["plan"] = "pro"; break;
    case ItemType::File:
      b["filename"] = words(rng, 2) + ".jpg";
      b["mime"] = "image/jpeg";
      // Only metadata, from 0 to 4,999,999; no file content is stored for these items.
      b["size"] = rng() % 5000000;
      b["width"] = 4032;
      b["height"] = 3024;
      b["thumb"] = {{"blobs", Json::array({"x"})}};
      break;
    case ItemType::Note:
      b["title"] = words(rng, 3);
      // Notes come up every ninth item, and nine steps move i % 4 by one, so one note in four
      // becomes a password list.
      if (i % 4 == 0) {
        b["format"] = "password_list";
        // Five accounts per list, user0 to user4 with one shared URL, which the query "user3
        // example" is made to find.
        Json entries = Json::array();
        for (int e = 0; e < 5; ++e)
          entries.push_back({{"id", "e" + std::to_string(e)}, {"title", words(rng, 1)},
                             {"username", "user" + std::to_string(e)}, {"url", "https://example.com/login"}});
        b["entries"] = entries;
      } else {
        b["format"] = "markdown";
        b["text"] = std::string(600, 't');
      }
      break;
    case ItemType::RepoSecret: b["path"] = ".env." + std::to_string(i); b["content"] = std::string(300, 'c'); break;
    case ItemType::Group: b["name"] = words(rng, 1); b["kind"] = "repo"; break;
  }
  return {type, b};
}

// The second field of statm is the resident size in pages. With 4,096-byte pages the factor is 4,
// so 2,560 pages give 10,240 KiB. An unreadable file gives 0.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Keeps the credentials beside the open vault so that benchmarks can unlock further handles on the
// same file.
struct Env {
  std::filesystem::path dir;
  std::filesystem::path db;
  crypto::SecretKey secret_key;
  crypto::Key32 vault_key;
  std::optional<Vault> vault;  // unlocked, for queries and writes

  Env() {
    zq::app::tune_allocator();  // as the application's main does, before any thread
    // The process id keeps two simultaneous runs out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("zq-vault-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    db = dir / "vault.db";
    auto created = Vault::create(db, kPassword, std::nullopt, kNewVaultCost, true);
    if (!created) std::abort();
    secret_key = created->secret_key;
    Vault& v = created->vault;
    // Copied out while the new vault is still unlocked; it seals the items below and later serves
    // unlock_with_vault_key.
    vault_key = **v.vault_key();

    // Bulk fill in one transaction through the vault's own sealing.
    std::mt19937 rng(42);
    // Without the transaction each of the 10,000 inserts would be a commit of its own.
    auto tx = zq::core::sql::Transaction::begin(v.db());
    auto st = v.db().prepare("INSERT INTO items (id, type, ciphertext, updated_at) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < kItems; ++i) {
      auto [type, body] = make_body(rng, i);
      const std::string id = zq::core::uuid_v7();
      auto sealed = Vault::encrypt_item(vault_key, id, type, body);
      // A statement that has run must be reset before it takes new bindings; on the first pass
      // this changes nothing.
      st->reset();
      // Times run from 1000 to 10999, so no two items share one.
      st->bind(1, id).bind(2, item_type_name(type)).bind(3, std::span<const std::uint8_t>(*sealed)).bind(4, 1000 + i);
      if (!st->run()) std::abort();
    }
    if (!tx->commit()) std::abort();
    // v only refers into created, which ends with this constructor, so the vault moves into the
    // member. Use the member from here on, since v now names a moved-from object.
    vault.emplace(std::move(v));
    // The rows were inserted by plain SQL, past the vault's own methods, so the index has to be
    // built from the table before search and list can find them.
    if (!vault->rebuild_index()) std::abort();
  }
  ~Env() {
    // Closes the database before its folder is deleted. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    vault.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Env& env() {
  static Env e;
  return e;
}

// The handle stays locked and only supplies the salt. The key step after the derivation is timed
// as well, just as in unlock_over_derive.
void derive_only(benchmark::State& state) {
  Env& e = env();
  auto opened = Vault::open(e.db);
  for (auto _ : state) {
    auto mk = crypto::derive_master_key(kPassword, e.secret_key, opened->account().salt, kNewVaultCost);
    crypto::Key32 kek = mk->kek();
    benchmark::DoNotOptimize(kek.data());
  }
}

void unlock_with_password(benchmark::State& state) {
  Env& e = env();
  auto v = Vault::open(e.db);
  for (auto _ : state) {
    if (!v->unlock_with_password(kPassword, e.secret_key)) state.SkipWithError("unlock failed");
    // Each pass must start from a locked vault, but the cost of locking is kept out of the figure.
    state.PauseTiming();
    v->lock();
    state.ResumeTiming();
  }
  state.counters["items"] = kItems;
}

void unlock_with_vault_key(benchmark::State& state) {  // the part beyond the derivation
  Env& e = env();
  auto v = Vault::open(e.db);
  for (auto _ : state) {
    if (!v->unlock_with_vault_key(e.vault_key)) state.SkipWithError("unlock failed");
    state.PauseTiming();
    v->lock();
    state.ResumeTiming();
  }
}

using zq::bench::quantile;

// The derivation alone and a whole password unlock in alternating rounds,
// so that both meet the same load: medians, p95 and the ratio of medians.
void unlock_over_derive(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Env& e = env();
  auto v = Vault::open(e.db);
  std::vector<double> derive_ms, unlock_ms;
  for (auto _ : state) {
    // t1 both ends the derivation and starts the unlock, so each round adds one value to each
    // vector. Locking comes after t2 and counts in neither.
    const auto t0 = Clock::now();
    auto mk = crypto::derive_master_key(kPassword, e.secret_key, v->account().salt, kNewVaultCost);
    crypto::Key32 kek = mk->kek();
    benchmark::DoNotOptimize(kek.data());
    const auto t1 = Clock::now();
    if (!v->unlock_with_password(kPassword, e.secret_key)) state.SkipWithError("unlock failed");
    const auto t2 = Clock::now();
    v->lock();
    derive_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    unlock_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  zq::bench::put_beside(state, "unlock", unlock_ms, "derive", derive_ms);
  state.counters["loadavg"] = zq::bench::load1();
}

void search(benchmark::State& state) {
  Env& e = env();
  // The mix covers single and multiple words, non-ASCII text and a query meant to find nothing.
  // The loop cycles through it, so the reported time is an average over the ten queries.
  const std::vector<std::string> queries = {"prod", "github key", "alpha beta", "密钥", "ünï", "user3 example",
                                            "zzz-nothing", "sk-", "jpg", "deploy cache edge"};
  std::size_t q = 0, found = 0;
  for (auto _ : state) {
    auto r = e.vault->search(queries[q++ % queries.size()]);
    found += r->size();
    benchmark::DoNotOptimize(r->data());
  }
  // The total is divided by the iterations: 30 hits in 10 passes show as 3.
  state.counters["hits/query"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void list(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state) {
    auto r = e.vault->list(std::nullopt);
    benchmark::DoNotOptimize(r->data());
  }
}

void create_item(benchmark::State& state) {
  Env& e = env();
  std::mt19937 rng(7);
  int i = 0;
  for (auto _ : state) {
    // Building the body is inside the timed part and counts towards the creation time.
    auto [type, body] = make_body(rng, i++);
    if (!e.vault->create_item(type, body)) state.SkipWithError("create failed");
  }
}

// Resident memory added by unlocking (the summaries, once the transient
// decrypted bodies are released), next to an estimate from the sizes held.
void summary_memory(benchmark::State& state) {
  Env& e = env();
  long delta = 0;
  std::size_t estimate = 0;
  for (auto _ : state) {
    auto v = Vault::open(e.db);
    // Returns free heap pages to the system first. Otherwise the unlock could reuse pages that are
    // already resident, and the difference would come out too small.
    malloc_trim(0);
    const long before = rss_kib();
    if (!v->unlock_with_vault_key(e.vault_key)) state.SkipWithError("unlock failed");
    // Drops the pages freed during the unlock, so that they do not count as memory held by the
    // summaries.
    malloc_trim(0);
    delta = rss_kib() - before;
    estimate = 0;
    // In libstdc++ a string of up to 15 bytes lives inside the object, which sizeof already
    // counts. Longer ones add their heap block with the terminator: capacity 36 adds 37.
    auto cap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    for (const auto& s : *v->index()) {
      estimate += sizeof(ItemSummary) + cap(s.id) + cap(s.title) + cap(s.subtitle);
      for (const auto& t : s.tags) estimate += sizeof(std::string) + cap(t);
      if (s.note)
        for (const auto& a : s.note->accounts)
          estimate += sizeof(a) + cap(a.id) + cap(a.title) + cap(a.username) + cap(a.host);
    }
  }
  state.counters["rss_delta_MiB"] = static_cast<double>(delta) / 1024.0;
  state.counters["estimate_MiB"] = static_cast<double>(estimate) / (1024.0 * 1024.0);
}

// Real time is used because the derivation may work on several threads, and the default CPU time
// covers only the main one.
BENCHMARK(derive_only)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)
    ->ComputeStatistics("min", min_of)->DisplayAggregatesOnly(true);
BENCHMARK(unlock_with_password)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)
    ->ComputeStatistics("min", min_of)->DisplayAggregatesOnly(true);
BENCHMARK(unlock_with_vault_key)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(unlock_over_derive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);
BENCHMARK(search)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(list)->Unit(benchmark::kMicrosecond);
// The fixed count bounds the growth of the shared vault: 10,000 items become 12,000.
BENCHMARK(create_item)->Unit(benchmark::kMicrosecond)->Iterations(2000);
// One pass only, since the figure is a difference and not a time. In a full run it follows
// create_item and so covers 12,000 items; filtered to run alone, it covers 10,000.
BENCHMARK(summary_memory)->Iterations(1);

}  // namespace
