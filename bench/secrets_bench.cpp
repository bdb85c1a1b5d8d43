// One drift-check pass over 100 tracked secret files (10 work trees × 10
// files of 1–4 KiB, vault unlocked): all in sync (target: under 100 ms,
// median of 20), and a pass in which 10 settled local edits are saved into
// the vault. Run by hand: ./secrets_bench --benchmark_repetitions=20
// --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/repos.hpp>
#include <zq/app/secrets.hpp>
#include <zq/core/vault.hpp>
#include <zq/proto/b64.hpp>

namespace {
namespace fs = std::filesystem;
using namespace zq;

// Times passes of the secrets drift check over real files on disk. A single World, built on first
// use and shared by both benchmarks, holds a temporary folder, an unlocked vault and ten git work
// trees whose files match their vault items. The first benchmark runs the check as things stand;
// the second rewrites one file per tree with the timer paused, then times the check that follows.
// Setup failures it tests for abort the process.
struct World {
  fs::path dir;
  app::App app;
  std::shared_ptr<app::AppState> state;
  std::vector<fs::path> edited;  // one file per work tree

  World() {
    // mkdtemp replaces the X's in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "zq-secrets-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    state = std::make_shared<app::AppState>(dir / "vault.db", dir, app::Settings{});
    app.registry().put(state);
    crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    auto created = vault::Vault::create(state->vault_path, "pw", std::nullopt, cheap, false);
    if (!created) std::abort();
    state->vault = std::make_unique<vault::Vault>(std::move(created->vault));
    app::secrets::spawn(app, {}, false);
    vault::Vault& v = *state->vault;
    for (int r = 0; r < 10; ++r) {
      const fs::path work = dir / ("w" + std::to_string(r));
      if (std::system(("git init -q '" + work.string() + "'").c_str()) != 0) std::abort();
      std::ofstream(work / ".gitignore") << "*.env\n";
      auto repo = v.create_item(vault::ItemType::GitRepo, {{"name", "r"}, {"url", "u"}});
      if (!repo || !v.set_device_local(repo->id, app::repos::kLocalPath, work.string())) std::abort();
      for (int i = 0; i < 10; ++i) {
        const std::string rel = "f" + std::to_string(i) + ".env";
        // Sizes cycle through 1 to 4 KiB and each file has its own letter: f0 is 1 KiB of 'a', f3
        // is 4 KiB of 'd', f4 is 1 KiB of 'e'.
        std::string text(1024 * (1 + (i % 4)), 'a' + static_cast<char>(i));
        std::ofstream(work / rel, std::ios::binary) << text;
        const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        nlohmann::json body = {{"repo_id", repo->id}, {"path", rel}, {"scope", "all"}};
        app::secrets::content_fields(body, bytes);
        auto s = v.create_item(vault::ItemType::RepoSecret, body);
        // The base hash is taken from the same bytes as the file and the item, so all three agree
        // at the start.
        if (!s || !v.set_device_local(s->id, app::secrets::kBase, app::sha256_hex(bytes))) std::abort();
        if (i == 0) edited.push_back(work / rel);
      }
    }
    // An untimed first pass, so that its cost stays out of the figures.
    app::secrets::check_all(app);
  }
  ~World() {
    // The app is shut down before its vault and work trees are deleted.
    app.shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_CheckAllInSync(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(app::secrets::check_all(w.app));
}
BENCHMARK(BM_CheckAllInSync)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CheckAllSavesTen(benchmark::State& state) {
  World& w = world();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (const auto& p : w.edited) {
      std::ofstream(p, std::ios::binary) << "edit " << round << "\n";
      timespec ts[2];
      ::clock_gettime(CLOCK_REALTIME, &ts[0]);
      // Backdated by ten seconds so the edit counts as settled. The stream above is a temporary,
      // already closed here, so no later write can move the time forward again.
      ts[0].tv_sec -= 10;
      ts[1] = ts[0];
      ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(app::secrets::check_all(w.app));
  }
}
BENCHMARK(BM_CheckAllSavesTen)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
