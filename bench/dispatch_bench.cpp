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
//  - BM_Latency/<mode>/<body> and BM_Throughput/<mode>/<body>/<callers>: the
//    two ways a command can reach the blocking pool, side by side. "task" is
//    a coroutine on the async runtime awaiting one blocking call; "pool" is a
//    plain function the dispatcher runs on the blocking pool. The bodies are
//    a trivial one ("cheap") and a vault read ("get_item" on a real, unlocked
//    vault). Latency is from dispatch to the answer, one request at a time
//    (median and p99 in µs); throughput keeps <callers> requests in flight
//    from the one dispatching thread, as the event loop would.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>

#include <benchmark/benchmark.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/runtime.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/core/vault.hpp>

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

// ---- Coroutine task versus plain function on the blocking pool ----------

using Clock = std::chrono::steady_clock;
using boost::asio::awaitable;

Json item_reply(const zq::vault::Item& item) { return Json{{"id", item.id}, {"data", Json(item.data)}}; }

CmdResult<zq::vault::Item> read_item(Ctx& ctx) {
  const auto& id = ctx.args.get<std::string>("id");
  return with_vault(ctx.app.state(), [&](zq::vault::Vault& v) { return v.get_item(id); });
}

// The task bodies await their blocking work exactly as the command bodies
// did: the job is a named local captured by reference.
awaitable<Outcome> cheap_task(Ctx& ctx) {
  int out = 0;
  co_await run_blocking(ctx.app.runtime(), [&out] { out = 1; });
  co_return Reply(out);
}

awaitable<Outcome> get_item_task(Ctx& ctx) {
  std::optional<CmdResult<zq::vault::Item>> item;
  co_await run_blocking(ctx.app.runtime(), [&] { item.emplace(read_item(ctx)); });
  if (!*item) co_return std::unexpected(std::move(item->error()));
  co_return Reply(item_reply(**item));
}

Outcome cheap_pool(Ctx&) { return Reply(1); }

Outcome get_item_pool(Ctx& ctx) {
  auto item = read_item(ctx);
  if (!item) return std::unexpected(std::move(item.error()));
  return Reply(item_reply(*item));
}

CommandTable mode_table() {
  CommandTable t;
  t.add_async("cheap_task", {}, cheap_task);
  t.add_async("get_item_task", {arg::text("id")}, get_item_task);
  t.add_blocking("cheap_pool", {}, cheap_pool);
  t.add_blocking("get_item_pool", {arg::text("id")}, get_item_pool);
  return t;
}

// An App with an unlocked vault holding one item, and the table above.
struct ModeFixture {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zq-bench-" + std::to_string(std::random_device{}()));
  App app;
  std::shared_ptr<AppState> state;
  Dispatcher dispatcher{app, mode_table()};
  std::string item_id;

  ModeFixture() {
    std::filesystem::create_directories(dir);
    state = std::make_shared<AppState>(dir / "vault.db", dir, Settings{});
    app.registry().put(state);
    zq::crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    auto created = zq::vault::Vault::create(state->vault_path, "pw", std::nullopt, cheap, false);
    if (!created) throw std::runtime_error(created.error().message());
    state->vault = std::make_unique<zq::vault::Vault>(std::move(created->vault));
    auto made = state->vault->create_item(zq::vault::ItemType::ApiKey,
                                          {{"name", "bench key"}, {"key", "sk-bench-0123456789"}, {"provider", "openai"}});
    if (!made) throw std::runtime_error(made.error().message());
    item_id = made->id;
    app.runtime();  // pools up before timing
  }
  ~ModeFixture() {
    app.shutdown();
    std::filesystem::remove_all(dir);
  }

  Json args(bool vault_read) const { return vault_read ? Json{{"id", item_id}} : Json::object(); }
};

// Requests in flight, counted down by the answers.
struct InFlight {
  std::mutex m;
  std::condition_variable cv;
  int open = 0;
  bool failed = false;

  void wait_below(int limit) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open < limit; });
  }
};

double percentile(std::vector<double>& v, double q) {
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

constexpr int kLatencyRuns = 5000;
constexpr int kThroughputRuns = 20000;

void BM_Latency(benchmark::State& state, std::string name, bool vault_read) {
  InFlight flight;  // outlives the pools that answer into it
  ModeFixture f;
  const Json args = f.args(vault_read);
  std::vector<double> us;
  us.reserve(kLatencyRuns);
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < kLatencyRuns + 200; ++i) {  // the first 200 warm the pools
      {
        std::lock_guard lock(flight.m);
        flight.open = 1;
      }
      Clock::time_point answered;
      const auto start = Clock::now();
      f.dispatcher.dispatch_command({name, args, {}, [&](Answer a) {
                                       answered = Clock::now();
                                       std::lock_guard lock(flight.m);
                                       flight.failed |= a.kind != Answer::Kind::json;
                                       flight.open = 0;
                                       flight.cv.notify_one();
                                     }});
      flight.wait_below(1);
      if (i >= 200) us.push_back(std::chrono::duration<double, std::micro>(answered - start).count());
    }
  }
  if (flight.failed) state.SkipWithError("a command failed");
  state.counters["median_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_Throughput(benchmark::State& state, std::string name, bool vault_read) {
  InFlight flight;  // outlives the pools that answer into it
  ModeFixture f;
  const Json args = f.args(vault_read);
  const int callers = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kThroughputRuns; ++i) {
      flight.wait_below(callers);
      {
        std::lock_guard lock(flight.m);
        ++flight.open;
      }
      f.dispatcher.dispatch_command({name, args, {}, [&](Answer a) {
                                       std::lock_guard lock(flight.m);
                                       flight.failed |= a.kind != Answer::Kind::json;
                                       --flight.open;
                                       flight.cv.notify_one();
                                     }});
    }
    flight.wait_below(1);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (flight.failed) state.SkipWithError("a command failed");
  state.counters["cmds_per_s"] = kThroughputRuns / seconds;
}

BENCHMARK_CAPTURE(BM_Latency, task_cheap, "cheap_task", false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Latency, pool_cheap, "cheap_pool", false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Latency, task_get_item, "get_item_task", true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Latency, pool_get_item, "get_item_pool", true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, task_cheap, "cheap_task", false)
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, pool_cheap, "cheap_pool", false)
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, task_get_item, "get_item_task", true)
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, pool_get_item, "get_item_pool", true)
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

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
