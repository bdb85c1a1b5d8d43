// Reading files for display through the command dispatcher, in-process on a
// real vault:
//
//  - BM_FileThumb/plain and /blurred: file_thumb over 200 stored thumbnails
//    (256 × 192 JPEGs), the blurred ones for sensitive files outside the
//    verification window. Counters: the median and 95th percentile of one
//    call in ms. Targets: median under 5 ms plain, under 20 ms blurred.
//  - BM_ThumbRead/marked and /unmarked: the same thumbnails read with the
//    vault's read (decrypt, then mark the blob as used) and decrypted alone;
//    the difference is what marking costs per read.
//  - BM_FileContent100MiB: file_content of a 100 MiB file against
//    decrypt_to_memory of the same handle (reading and opening its chunks
//    alone), alternating round by round (which goes first alternates too).
//    Counters, in ms: the median and 95th percentile of each side
//    (content_*, decrypt_*), the ratio of the medians and the load average
//    read during the run (load1). Target: the command within 1.3× of the
//    decryption alone.
//
// Needs ImageMagick's `convert` for the source picture.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "figures.hpp"

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/file_hub.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/blob.hpp>
#include <zq/core/vault.hpp>
#include <zq/core/vault_files.hpp>
#include <zq/native/keychain/keystore.hpp>

namespace {

namespace fs = std::filesystem;
using namespace zq::app;
using Clock = std::chrono::steady_clock;

// Builds one scratch vault on first use and lets each benchmark below work on it, so the slow
// set-up stays outside the timed loops. The set-up imports the same pictures twice, once plain and
// once sensitive, plus one large random file, and sets ok only when each of them got an id; the
// benchmarks skip themselves otherwise. Commands go through call(), which turns the dispatcher's
// callback into a blocking wait, while the comparison sides read through handles resolved
// beforehand. Times are gathered per call and turned into medians and percentiles after the loop.
constexpr int kThumbs = 200;
constexpr std::size_t kBigMiB = 100;
constexpr int kContentRounds = 11;

struct Vault {
  fs::path dir = fs::temp_directory_path() / ("zq-bench-view-" + std::to_string(std::random_device{}()));
  App app;
  // Built from app, so it must stay declared after it: members are constructed in this order and
  // destroyed in reverse.
  Dispatcher dispatcher{app, build_command_table()};
  std::vector<std::string> plain, sensitive;
  std::string big;
  bool ok = false;

  // Sends one command and blocks until its callback delivers the answer. The promise is shared so
  // that it lives as long as the callback does and the lambda stays copyable. A refused command
  // returns at once, because waiting on a promise nobody will fulfil would hang.
  Answer call(const std::string& name, std::variant<Json, Bytes> payload) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    CommandRequest req{name, std::move(payload), {}, [p](Answer a) { p->set_value(std::move(a)); }};
    if (!dispatcher.dispatch_command(std::move(req))) return Answer::fail("not found");
    return f.get();
  }

  // Returns the ids of the rows that got one, so the list can be shorter than paths, and it is
  // empty when the whole command fails. The constructor compares the counts to notice this.
  std::vector<std::string> import(const std::vector<std::string>& paths, bool secret) {
    Json options = {{"sensitive", secret}, {"strip_metadata", false}, {"compress", false}};
    Answer a = call("file_import", Json{{"paths", paths}, {"options", options}});
    std::vector<std::string> ids;
    if (a.kind != Answer::Kind::json) return ids;
    for (const auto& row : Json::parse(a.json))
      if (row["id"].is_string()) ids.push_back(row["id"]);
    return ids;
  }

  // The order matters: the key store backend, the state and the vault cost are in place before
  // create_vault runs, and the imports need the vault it makes. An early return leaves ok false,
  // which makes the benchmarks skip instead of measuring a half-filled vault.
  Vault() {
    zq::keystore::use_backend(std::make_shared<zq::keystore::MemoryBackend>());
    fs::create_directories(dir);
    app.registry().put(std::make_shared<AppState>(dir / "vault.db", dir, Settings{}));
    // Lowered key derivation cost, 65536 KiB (64 MiB) and one pass, to shorten set-up; it has to
    // be registered before create_vault.
    zq::crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    app.registry().put(std::make_shared<NewVaultCost>(NewVaultCost{cheap}));
    files::start_file_hub(app, {std::chrono::hours(24), [] { return false; }});
    if (Answer a = call("create_vault", Json{{"password", "bench password"}, {"withRecoveryCode", false}});
        a.kind != Answer::Kind::json) {
      std::fprintf(stderr, "set-up: create_vault: %s\n", a.json.c_str());
      return;
    }
    const fs::path src = dir / "src";
    fs::create_directories(src);
    if (std::system(("convert -size 1024x768 plasma:fractal -seed 1 " + (src / "p.jpg").string()).c_str()) != 0) return;
    std::vector<std::string> paths;
    for (int i = 0; i < kThumbs; ++i) {
      const fs::path p = src / ("p" + std::to_string(i) + ".jpg");
      fs::copy_file(src / "p.jpg", p, fs::copy_options::overwrite_existing);
      paths.push_back(p.string());
    }
    plain = import(paths, false);
    sensitive = import(paths, true);
    {
      // The inner scope closes the stream, and so flushes the last bytes, before the import below
      // opens the file.
      std::ofstream out(src / "big.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      // A fixed seed gives the same bytes on each run, and random content leaves nothing for
      // compression to gain.
      std::mt19937_64 rng(7);
      for (std::size_t i = 0; i < kBigMiB; ++i) {
        for (auto& c : block) c = static_cast<char>(rng());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    auto ids = import({(src / "big.bin").string()}, false);
    if (!ids.empty()) big = ids[0];
    ok = plain.size() == kThumbs && sensitive.size() == kThumbs && !big.empty();
    if (!ok) std::fprintf(stderr, "set-up: %zu plain, %zu sensitive, big %s\n", plain.size(), sensitive.size(), big.c_str());
  }
  // Stops the hub before its directory disappears. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  ~Vault() {
    if (auto hub = app.registry().shared<files::FileHub>()) hub->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Looks the handle up under the vault mutex and returns it by value, so the caller can decrypt
  // without holding the lock. The id must name a file that has this part, since the result is
  // dereferenced directly.
  zq::files::FileHandle handle(const std::string& id, zq::files::Part part) {
    AppState& s = app.state();
    std::lock_guard lock(s.vault_mutex);
    return *s.vault->file_handle(id, part);
  }
};

Vault& vault() {
  static Vault v;
  return v;
}

// Takes its own copy to sort. With 3 iterations over 200 thumbnails there are 600 samples, so the
// median is the one at index 300 and the 95th percentile the one at index 570. No samples means no
// counters.
void report_latencies(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}

void BM_FileThumb(benchmark::State& state) {
  Vault& v = vault();
  if (!v.ok) return state.SkipWithError("set-up failed (convert missing?)");
  const auto& ids = state.range(0) == 0 ? v.plain : v.sensitive;
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& id : ids) {
      const auto t0 = Clock::now();
      Answer a = v.call("file_thumb", Json{{"id", id}});
      // The clock is read before the answer is inspected or freed, so neither counts towards the
      // call.
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      bytes += a.bytes.size();
    }
  }
  if (bytes == 0) state.SkipWithError("no thumbnail answered");
  report_latencies(state, std::move(ms));
}
// One iteration is a pass over all 200 thumbnails, so the time printed by the library is per pass
// and only the counters are per call. Wall time is used because the caller mostly waits on a
// future.
BENCHMARK(BM_FileThumb)->Arg(0)->Arg(1)->ArgNames({"blurred"})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbRead(benchmark::State& state) {
  Vault& v = vault();
  if (!v.ok) return state.SkipWithError("set-up failed");
  AppState& s = v.app.state();
  const bool marked = state.range(0) == 1;
  std::vector<zq::files::FileHandle> handles;
  // Resolved before the loop, so the unmarked side times decryption without a lookup by id.
  for (const auto& id : v.plain) handles.push_back(v.handle(id, zq::files::Part::Thumb));
  const fs::path blobs = s.vault->blob_dir();
  std::vector<double> ms;
  for (auto _ : state) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      const auto t0 = Clock::now();
      if (marked) {
        auto r = zq::files::read(s.vault_mutex, s.vault, v.plain[i], zq::files::Part::Thumb);
        benchmark::DoNotOptimize(r);
      } else {
        auto r = zq::files::decrypt_to_memory(blobs, handles[i]);
        benchmark::DoNotOptimize(r);
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  report_latencies(state, std::move(ms));
}
BENCHMARK(BM_ThumbRead)->Arg(0)->Arg(1)->ArgNames({"marked"})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

using zq::bench::load1;
using zq::bench::quantile;

void BM_FileContent100MiB(benchmark::State& state) {
  Vault& v = vault();
  if (!v.ok) return state.SkipWithError("set-up failed");
  const auto h = v.handle(v.big, zq::files::Part::Original);
  const fs::path blobs = v.app.state().vault->blob_dir();
  const std::size_t size = kBigMiB << 20;
  std::vector<double> content, decrypt;
  double load = 0;
  // Both lambdas take the time first and check the size afterwards; releasing the 100 MiB result
  // also falls outside the measurement.
  auto run_content = [&] {
    const auto t0 = Clock::now();
    Answer a = v.call("file_content", Json{{"id", v.big}});
    content.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return a.bytes.size() == size;
  };
  auto run_decrypt = [&] {
    const auto t0 = Clock::now();
    auto r = zq::files::decrypt_to_memory(blobs, h);
    decrypt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return r && r->size() == size;
  };
  for (auto _ : state) {
    // Each finished round adds one content sample, so its count is the round number: rounds 0, 2,
    // 4 start with the command, rounds 1, 3, 5 with the decryption. Neither side always profits
    // from what the other left in the caches.
    const bool decrypt_first = content.size() % 2 == 1;
    bool ok = decrypt_first ? run_decrypt() && run_content() : run_content() && run_decrypt();
    if (!ok) return state.SkipWithError("wrong size or failed read");
    // Keeps the highest load seen after any round, so a single busy moment shows up beside the
    // figures.
    load = std::max(load, load1());
  }
  zq::bench::put_beside(state, "content", content, "decrypt", decrypt);
  state.counters["load1"] = load;
}
BENCHMARK(BM_FileContent100MiB)->Iterations(kContentRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
