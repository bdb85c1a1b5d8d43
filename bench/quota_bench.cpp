// One quota_refresh pass ({ids: [], interactive: false}) over automatic
// subscriptions of all six providers, against the loopback stand-in of their
// usage endpoints answering after 100 to 600 ms (one delay per provider).
// The probes of a pass run at once, so a pass should last about as long as
// the slowest answer (600 ms) plus little, not the sum of the delays.
//
//   build/bench/quota_bench   (starts tests/fixtures/quota_server.py itself)

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sodium.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/quota.hpp>
#include <zq/core/vault.hpp>

#include "child_process.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Provider {
  const char* path;  // the usage path that answers late
  int delay_ms;
  const char* reply;
};
// claude, codex, opencode, kimi, zhipu, deepseek.
const Provider kProviders[] = {
    {"/api/oauth/usage", 100, R"({"five_hour":{"utilization":12.0},"seven_day":{"utilization":30.0}})"},
    {"/backend-api/wham/usage", 200,
     R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":10,"limit_window_seconds":18000}}})"},
    {"/zen/go/v1/usage", 300, R"({"usage":{"rolling":{"percent":5},"weekly":{"percent":15}}})"},
    {"/coding/v1/usages", 400, R"({"usages":{"limit_5h":{"used_ratio":0.25},"limit_7d":{"used_ratio":0.5}}})"},
    {"/api/monitor/usage/quota/limit", 500,
     R"({"success":true,"code":200,"data":{"level":"pro","limits":[{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":12}]}})"},
    {"/user/balance", 600, R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"88.50"}]})"},
};

class StandIn {
 public:
  // The child has to be running before its port can be asked for, so child_ must stay declared
  // before origin_.
  StandIn()
      : child_({"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/quota_server.py"}),
        origin_("http://127.0.0.1:" + std::to_string(child_.port())) {}
  const std::string& origin() const { return origin_; }
  void script(const std::string& path, const json& replies) {
    const std::string body = json{{"path", path}, {"replies", replies}}.dump();
    const std::string url = origin_ + "/_test/script";
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer for POSTFIELDS, so body must outlive the perform call.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    // Swallows the reply by reporting every byte as handled; without a callback libcurl would
    // print it to stdout among the results. The plus sign turns the lambda into a plain function
    // pointer, which the variadic setopt needs.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
  }

 private:
  zq::test::PortChild child_;
  std::string origin_;
};

// Members are destroyed in reverse order, so the server outlives the app that sends requests to
// it.
struct World {
  fs::path dir;
  StandIn server;
  zq::app::App app;
  std::unique_ptr<zq::app::Dispatcher> dispatcher;
  int per_provider = 1;

  explicit World(int copies) : per_provider(copies) {
    // A negative result is the only failure; 1 means the library was already initialised.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    std::random_device rd;
    dir = fs::temp_directory_path() / ("zq-quota-bench-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir / ".claude");
    fs::create_directories(dir / ".codex");
    // Points home lookups at the scratch directory, where the two login files are written below,
    // and clears variables that could lead elsewhere. This keeps the login of whoever runs the
    // benchmark out of the figures.
    setenv("HOME", dir.c_str(), 1);
    for (const char* v : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "KIMI_CODE_HOME", "KIMI_CODE_BASE_URL"}) unsetenv(v);
    std::ofstream(dir / ".claude/.credentials.json") << R"({"claudeAiOauth":{"accessToken":"t","expiresAt":4102444800000}})";
    std::ofstream(dir / ".codex/auth.json") << R"({"tokens":{"access_token":"c","account_id":"a"}})";

    auto state = std::make_shared<zq::app::AppState>(dir / "vault.db", dir, zq::app::Settings{});
    zq::crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    auto created = zq::vault::Vault::create(state->vault_path, "pw", std::nullopt, cheap, false);
    if (!created) throw std::runtime_error("vault");
    state->vault = std::make_unique<zq::vault::Vault>(std::move(created->vault));
    app.registry().put(state);

    zq::app::quota::QuotaConfig config;
    // Sends the probes of all providers to the loopback server; it must be set before the hub is
    // built from this config.
    config.probe.hosts = zq::quota::Hosts::all_at(server.origin());
    auto hub = std::make_shared<zq::app::quota::QuotaHub>(app, config);
    app.registry().put(hub);

    auto& v = *state->vault;
    // Stores an API key item and returns its id, which the subscription then carries as its
    // credential_ref. The claude and codex entries name a local login instead and need no key
    // item.
    auto key = [&](const json& body) { return v.create_item(zq::vault::ItemType::ApiKey, body)->id; };
    auto sub = [&](const char* provider, const std::string& ref) {
      v.create_item(zq::vault::ItemType::AiSubscription,
                    {{"name", provider}, {"provider", provider}, {"credential_ref", ref}});
    };
    // Each round adds one subscription per provider, so 5 copies make 30.
    for (int i = 0; i < copies; ++i) {
      sub("claude", "local:claude-code");
      sub("codex", "local:codex");
      sub("opencode", key({{"name", "go"}, {"key", "k-go"}, {"provider", "opencode"}, {"variant", "go"}}));
      sub("kimi", key({{"name", "kimi"}, {"key", "sk-kimi-1"}, {"provider", "kimi"}, {"variant", "code-cn"}}));
      sub("zhipu", key({{"name", "glm"}, {"key", "z.1"}, {"provider", "zhipu"}, {"variant", "cn-coding"}}));
      sub("deepseek", key({{"name", "ds"}, {"key", "sk-ds"}, {"provider", "deepseek"}}));
    }
    dispatcher = std::make_unique<zq::app::Dispatcher>(app, zq::app::build_command_table());
  }
  // Drops the dispatcher while the app it refers to still exists, then shuts the app down, and
  // only then deletes the files the vault lives in.
  ~World() {
    dispatcher.reset();
    app.shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Queues one reply per copy on each provider's path, so each subscription of the coming pass has
  // an answer waiting. It has to run before each refresh().
  void arm() {
    for (const auto& p : kProviders) {
      json replies = json::array();
      for (int i = 0; i < per_provider; ++i) {
        // The script takes seconds, so 100 ms becomes 0.1; dividing by the integer 1000 would give
        // 0 for every delay.
        json reply = {{"delay", p.delay_ms / 1000.0}, {"json", json::parse(p.reply)}};
        replies.push_back(reply);
      }
      server.script(p.path, replies);
    }
  }
  // An empty id list with interactive off asks for the automatic pass. The call blocks until the
  // command answers, so the whole pass falls inside the timed region, and anything but a JSON
  // answer ends the benchmark with an exception.
  void refresh() {
    auto done = std::make_shared<std::promise<zq::app::Answer>>();
    auto f = done->get_future();
    zq::app::CommandRequest req{"quota_refresh", zq::app::Json{{"ids", zq::app::Json::array()}, {"interactive", false}}, {},
                                [done](zq::app::Answer a) { done->set_value(std::move(a)); }};
    dispatcher->dispatch_command(std::move(req));
    if (f.get().kind != zq::app::Answer::Kind::json) throw std::runtime_error("quota_refresh failed");
  }
  // Subscriptions whose last probe failed (the figures only count when 0).
  std::size_t failed() {
    auto* hub = app.registry().get<zq::app::quota::QuotaHub>();
    std::lock_guard lock(hub->entries_mutex);
    std::size_t n = 0;
    // The comparison adds 0 or 1, so an entry with both an error and no snapshot still counts
    // once.
    for (const auto& [id, e] : hub->entries) n += e.error.has_value() || !e.snapshot.has_value();
    return n;
  }
};

void QuotaRefreshPass(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Scripting the server costs several HTTP requests, which must not count towards the pass.
    state.PauseTiming();
    world.arm();
    state.ResumeTiming();
    world.refresh();
  }
  state.counters["subscriptions"] = static_cast<double>(6 * state.range(0));
  // Read after the loop, so it describes the state left by the last pass.
  state.counters["failed"] = static_cast<double>(world.failed());
}
// Wall time is essential here: a pass mostly waits for the network, and CPU time would hide the
// delays being measured.
BENCHMARK(QuotaRefreshPass)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
