// One change between two linked devices: two headless drivers against the
// loopback sync server, each running the sync worker. Timed from the moment
// device A's cycle starts (its "sync-status" event with phase "syncing") to
// device B's "items-changed" (B woken by the real-time channel, its cycle
// pulled the change).
//
// Target: median under 50 ms on loopback. Run by hand:
//   build/bench/sync_realtime_bench --benchmark_repetitions=30 \
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "cmd_driver.hpp"
#include "loopback_sync_server.hpp"

namespace {

using zq::test::CmdDriver;
using J = CmdDriver::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench password";

struct Folder {
  Folder() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / ("zq-sync-realtime-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

bool is(const J& l, const char* event) { return l.contains("event") && l["event"] == event; }
bool is_phase(const J& l, const char* phase) { return is(l, "sync-status") && l["payload"]["phase"] == phase; }

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Two linked devices, set up once for every repetition.
struct Pair {
  zq::sync::testing::LoopbackServer server;
  Folder dir_a, dir_b;
  std::unique_ptr<CmdDriver> a, b;
  int n = 0;

  Pair() {
    // A 20 ms quiet period: A's cycle starts after the create_item answer.
    const std::vector<std::string> args = {"--cheap-kdf", "--server", server.url(), "--sync-worker",
                                           "--sync-timing", "quiet=20,period=600000"};
    a = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, dir_a.path, std::nullopt, args);
    b = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, dir_b.path, std::nullopt, args);
    auto made = a->call("create_vault", {{"password", kPassword}, {"email", "bench@example.com"}, {"withRecoveryCode", false}});
    require(made.ok(), "create_vault");
    const std::string key = (*made.value)["secret_key"].get<std::string>();
    require(a->call("sync_connect", {{"email", "bench@example.com"}, {"password", kPassword}, {"mode", "register"}}).ok(),
            "sync_connect");
    require(b->call("sync_login_new_device", {{"email", "bench@example.com"}, {"password", kPassword}, {"secretKey", key}}).ok(),
            "sync_login_new_device");
    require(b->wait_for([](const J& l) { return is(l, "sync-status") && l["payload"]["realtime"] == true; },
                        std::chrono::seconds(20))
                .has_value(),
            "B's channel");
    settle();
  }

  // Lets both sides go quiet and drops what they wrote meanwhile.
  void settle() {
    a->wait_for([](const J&) { return false; }, std::chrono::milliseconds(300));
    b->wait_for([](const J&) { return false; }, std::chrono::milliseconds(300));
  }

  double one_change() {
    ++n;
    auto r = a->call("create_item", {{"itemType", "api_key"}, {"data", {{"name", "k" + std::to_string(n)}, {"key", "v"}}}});
    require(r.ok(), "create_item");
    Clock::time_point start;
    bool started = false;
    for (const auto& e : r.events)
      if (is_phase(e, "syncing")) started = true, start = Clock::now();
    if (!started) {
      require(a->wait_for([](const J& l) { return is_phase(l, "syncing"); }, std::chrono::seconds(10)).has_value(),
              "A's cycle");
      start = Clock::now();
    }
    require(b->wait_for([](const J& l) { return is(l, "items-changed"); }, std::chrono::seconds(10)).has_value(),
            "B's items-changed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    settle();
    return seconds;
  }
};

void BM_ChangeReachesOtherDevice(benchmark::State& state) {
  static Pair pair;
  for (auto _ : state) state.SetIterationTime(pair.one_change());
}
BENCHMARK(BM_ChangeReachesOtherDevice)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
