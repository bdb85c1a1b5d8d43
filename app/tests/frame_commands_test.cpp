#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <zq/app/hooks.hpp>
#include <zq/app/settings_commands.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

struct CountingUpdater : UpdateHook {
  std::atomic<int> wakes{0};
  void wake() override { ++wakes; }
};

struct FrameCommands : ::testing::Test {
  AppFixture f;
  Dispatcher d{f.app, build_command_table()};
  std::shared_ptr<CountingUpdater> updater = std::make_shared<CountingUpdater>();
  void SetUp() override { f.app.registry().put<UpdateHook>(updater); }
  Answer patch(const char* p) { return f.call(d, "update_settings_cmd", Json::parse(std::string("{\"patch\":") + p + "}")); }
};

TEST_F(FrameCommands, GetSettingsAnswersTheCompactRecord) {
  Answer a = f.call(d, "get_settings", Json::object());
  ASSERT_EQ(a.kind, Answer::Kind::json);
  EXPECT_EQ(a.json, settings::to_compact(Settings{}));
}

TEST_F(FrameCommands, UpdateSavesAlwaysAndWakesTheUpdaterOnlyForUpdateAutoTrue) {
  Answer a = patch("{}");
  ASSERT_EQ(a.kind, Answer::Kind::json) << a.json;
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "settings.json"));
  EXPECT_EQ(updater->wakes.load(), 0);

  a = patch(R"({"auto_lock_minutes": 0, "update_auto": true})");
  EXPECT_EQ(Json::parse(a.json)["auto_lock_minutes"], 1);
  EXPECT_EQ(updater->wakes.load(), 1);  // woken although it was already true
  EXPECT_EQ(settings::load(f.dir.path()).auto_lock_minutes, 1u);

  patch(R"({"update_auto": false})");
  EXPECT_EQ(updater->wakes.load(), 1);
}

TEST_F(FrameCommands, InvalidPatchChangesNothing) {
  Answer a = patch(R"({"auto_lock_minutes": "5"})");
  EXPECT_EQ(a.kind, Answer::Kind::failure);
  EXPECT_EQ(a.json, Json("invalid args `patch` for command `update_settings_cmd`: invalid type: string \"5\", "
                         "expected u32")
                        .dump());
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "settings.json"));
  a = f.call(d, "update_settings_cmd", Json::object());
  EXPECT_NE(a.json.find("missing required key patch"), std::string::npos);
}

TEST_F(FrameCommands, FailedSaveAnswersInternalButKeepsTheValuesInMemory) {
  // A file where the configuration folder should be: the save cannot happen.
  std::filesystem::path blocked = f.dir.path() / "blocked";
  std::ofstream(blocked) << "x";
  f.state->data_dir = blocked;
  Answer a = patch(R"({"clipboard_clear_secs": 601, "update_auto": true})");
  ASSERT_EQ(a.kind, Answer::Kind::failure);
  Json err = Json::parse(a.json);
  EXPECT_EQ(err["code"], "internal");
  EXPECT_FALSE(err["message"].get<std::string>().empty());
  EXPECT_EQ(updater->wakes.load(), 0);
  EXPECT_EQ(Json::parse(f.call(d, "get_settings", Json::object()).json)["clipboard_clear_secs"], 600);
}

TEST_F(FrameCommands, UpdateSettingsRoutineForOtherSubsystems) {
  auto r = update_settings(*f.state, [](Settings& s) { s.web_apps.push_back({"id1", "Docs", "https://d"}); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->web_apps.size(), 1u);
  EXPECT_EQ(settings::load(f.dir.path()).web_apps, r->web_apps);
}

// These run on the event loop, so they must never wait for the vault lock
// (which a key derivation may hold for seconds).
TEST_F(FrameCommands, NoneWaitsForTheVaultLock) {
  std::unique_lock held(f.state->vault_mutex);
  const std::vector<std::pair<const char*, const char*>> calls = {
      {"get_settings", "{}"}, {"update_settings_cmd", R"({"patch":{}})"}, {"copy_text", R"({"text":"x"})"}};
  for (const auto& [name, args] : calls) {
    auto answer = std::async(std::launch::async, [&, name = name, args = args] {
      return f.call(d, name, Json::parse(args));
    });
    // A command that waited for the lock would never answer while it is held:
    // the bound only has to outlast a busy machine.
    bool prompt = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << name;
    if (!prompt) held.unlock();  // let it finish rather than hang the suite
    EXPECT_EQ(answer.get().kind, Answer::Kind::json) << name;
    if (!held.owns_lock()) held.lock();
  }
}

// Sends a request without waiting for its answer.
std::future<Answer> send(Dispatcher& d, std::string name, Json args) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto answer = p->get_future();
  CommandRequest req{std::move(name), std::move(args), {}, [p](Answer a) { p->set_value(std::move(a)); }};
  EXPECT_TRUE(d.dispatch_command(std::move(req)));
  return answer;
}

// The save flushes to disk, which may take seconds. A named pipe where the
// temporary file goes stands in for such a disk: opening it for writing
// waits until someone opens it for reading.
TEST_F(FrameCommands, ASlowDiskHoldsUpNeitherTheEventLoopNorTheSettingsReaders) {
  const auto pipe = f.dir.path() / settings::kTempName;
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::future<Answer> update;
  auto dispatched = std::async(std::launch::async, [&] {
    update = send(d, "update_settings_cmd", Json::parse(R"({"patch":{"auto_lock_minutes":7}})"));
  });
  const bool prompt = dispatched.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(prompt) << "the save ran on the dispatching thread";
  if (prompt) {
    // The save soon waits for the disk; reading the settings never does, and
    // shows the change once the ordered queue has applied it (on a busy
    // machine that may take a moment after the dispatch).
    Json seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      auto read = std::async(std::launch::async, [&] { return f.call(d, "get_settings", Json::object()); });
      ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      seen = Json::parse(read.get().json)["auto_lock_minutes"];
      if (seen == 7) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(seen, 7);
  }
  {
    std::ifstream drain(pipe);  // the disk answers: the save goes on
    std::string rest((std::istreambuf_iterator<char>(drain)), std::istreambuf_iterator<char>());
    EXPECT_NE(rest.find("\"auto_lock_minutes\": 7"), std::string::npos);
  }
  dispatched.get();
  // A pipe cannot be flushed: this save fails, and says so.
  Answer a = update.get();
  ASSERT_EQ(a.kind, Answer::Kind::failure) << a.json;
  EXPECT_EQ(Json::parse(a.json)["code"], "internal");
  std::filesystem::remove(pipe);
  a = patch(R"({"clipboard_clear_secs": 20})");
  ASSERT_EQ(a.kind, Answer::Kind::json) << a.json;
  EXPECT_EQ(settings::load(f.dir.path()).auto_lock_minutes, 7u);
}

// Updates sent one after another apply in that order, and the file ends with
// every one of them, also while another subsystem changes its own keys.
TEST_F(FrameCommands, UpdatesApplyInTheOrderSentAndNoneIsLost) {
  std::atomic<bool> done{false};
  std::thread subsystem([&] {
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(update_settings(*f.state, [i](Settings& s) {
        s.web_apps.push_back({"id" + std::to_string(i), "App", "https://a"});
      }));
    }
    done = true;
  });
  std::vector<std::future<Answer>> answers;
  for (int i = 1; i <= 40; ++i) {
    Json patch = i % 2 == 1 ? Json{{"auto_lock_minutes", i}} : Json{{"clipboard_clear_secs", 100 + i}};
    answers.push_back(send(d, "update_settings_cmd", Json{{"patch", patch}}));
  }
  for (int i = 1; i <= 40; ++i) {
    Answer a = answers[i - 1].get();
    ASSERT_EQ(a.kind, Answer::Kind::json) << a.json;
    // Each answer is the record as its own patch left it: the patches before
    // it have applied, the ones after it not yet.
    Json record = Json::parse(a.json);
    EXPECT_EQ(record["auto_lock_minutes"], i % 2 == 1 ? i : i - 1) << i;
    EXPECT_EQ(record["clipboard_clear_secs"], i % 2 == 0 ? 100 + i : (i == 1 ? 30 : 100 + i - 1)) << i;
  }
  subsystem.join();
  ASSERT_TRUE(done);
  Settings final = settings_snapshot(*f.state);
  EXPECT_EQ(final.auto_lock_minutes, 39u);
  EXPECT_EQ(final.clipboard_clear_secs, 140u);
  EXPECT_EQ(final.web_apps.size(), 20u);
  EXPECT_EQ(settings::load(f.dir.path()), final);
}

TEST_F(FrameCommands, CopyText) {
  Answer a = f.call(d, "copy_text", Json::parse(R"({"text":"hello"})"));
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(f.clipboard->text(), "hello");
  EXPECT_FALSE(f.clipboard->secret());
  f.clipboard->fail = true;
  a = f.call(d, "copy_text", Json::parse(R"({"text":"x"})"));
  EXPECT_EQ(a.json, R"({"code":"clipboard","message":"写入剪贴板失败：no clipboard"})");
}

}  // namespace
}  // namespace zq::app::test
