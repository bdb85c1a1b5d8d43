// The command dispatcher's overhead, and the headless driver's memory over
// many commands.
//
//  - BM_DispatchSmallSync: one synchronous command with one text argument
//    (copy_text on an in-memory clipboard): table lookup, argument decoding,
//    the body and answer encoding. Target: median under 20 µs.
//  - BM_DispatchGetSettings: the same path answering the 26-key record.
//  - BM_DriverRss: 10,000 commands through torvanel-cmd in one process
//    (synchronous and asynchronous ones, successes, command errors, argument
//    errors and unknown names); reports the resident set after the first
//    1,000 and after all 10,000.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/platform.hpp>

#include "../tests/support/cmd_driver.hpp"

namespace {

using namespace zq::app;

struct NullClipboard : Clipboard {
  std::expected<void, std::string> set_text(std::string_view, bool) override { return {}; }
  std::optional<zq::core::SecretBytes> read_text() override { return std::nullopt; }
  void clear() override {}
};

struct Fixture {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zq-bench-" + std::to_string(std::random_device{}()));
  App app;
  Dispatcher dispatcher{app, build_command_table()};
  Fixture() {
    app.registry().put(std::make_shared<AppState>(dir / "vault.db", dir, Settings{}));
    app.registry().put<Clipboard>(std::make_shared<NullClipboard>());
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

void run(benchmark::State& state, const char* name, const Json& args) {
  Fixture f;
  std::size_t bytes = 0;
  for (auto _ : state) {
    CommandRequest req{name, args, {}, [&bytes](Answer a) { bytes += a.json.size(); }};
    benchmark::DoNotOptimize(f.dispatcher.dispatch_command(std::move(req)));
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_DispatchSmallSync(benchmark::State& state) { run(state, "copy_text", Json{{"text", "hello"}}); }
BENCHMARK(BM_DispatchSmallSync)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DispatchGetSettings(benchmark::State& state) { run(state, "get_settings", Json::object()); }
BENCHMARK(BM_DispatchGetSettings)->Repetitions(5)->ReportAggregatesOnly(true);

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void BM_DriverRss(benchmark::State& state) {
  auto driver = std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "app" / "torvanel-cmd";
  if (!std::filesystem::exists(driver)) {
    state.SkipWithError("torvanel-cmd not built");
    return;
  }
  for (auto _ : state) {
    Fixture f;  // only for its temporary folder
    std::filesystem::create_directories(f.dir);
    zq::test::CmdDriver d(driver, f.dir);
    auto one = [&](int i) {
      switch (i % 6) {
        case 0: d.call("get_settings"); break;
        case 1: d.call("copy_text", {{"text", "text " + std::to_string(i)}}); break;
        case 2: d.call("copy_text", {{"text", i}}); break;  // argument error
        case 3: d.call("status"); break;                     // task on the async runtime
        case 4: d.call("list_items"); break;                 // blocking pool; no vault: a CmdError
        default: d.call("not_a_command"); break;
      }
    };
    for (int i = 0; i < 1000; ++i) one(i);
    long before = rss_kb(d.pid());
    for (int i = 1000; i < 10000; ++i) one(i);
    long after = rss_kb(d.pid());
    state.counters["rss_kb_after_1000"] = static_cast<double>(before);
    state.counters["rss_kb_after_10000"] = static_cast<double>(after);
    state.counters["growth_kb"] = static_cast<double>(after - before);
  }
}
BENCHMARK(BM_DriverRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
