// The file hub in process: its wake channel, the verification window and
// what forget and on_lock reset.

#include <chrono>
#include <thread>

#include <zq/app/clock.hpp>
#include <zq/app/file_hub.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

using namespace std::chrono_literals;

class StillClock : public WallClock {
 public:
  std::int64_t now_ms() override { return ms.load(); }
  std::atomic<std::int64_t> ms{1'000'000};
};

template <class F>
bool eventually(F done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(FileHub, PokesDuringAPassLeadToExactlyOneMore) {
  AppFixture fx;
  files::FileHubConfig config;
  config.period = 10min;  // passes come from pokes only
  auto hub = files::spawn(fx.app, config);
  {
    // The pass stops at its first vault step while the test holds the lock.
    std::unique_lock vault_lock(fx.state->vault_mutex);
    hub->poke();
    ASSERT_TRUE(eventually([&] { return hub->queued_pokes() == 0; }));
    for (int i = 0; i < 10; ++i) hub->poke();
    EXPECT_EQ(hub->passes(), 0u);
  }
  ASSERT_TRUE(eventually([&] { return hub->passes() == 2; }));
  // No poke is left for a third pass, and the period is ten minutes away.
  EXPECT_EQ(hub->queued_pokes(), 0u);
  EXPECT_EQ(hub->passes(), 2u);
  // No vault: the passes emitted nothing.
  EXPECT_TRUE(fx.events->names().empty());
}

TEST(FileHub, VerificationWindowIsStrictAndClosedByLockAndForget) {
  AppFixture fx;
  auto clock = std::make_shared<StillClock>();
  fx.app.registry().put<WallClock>(clock);
  files::FileHub hub(fx.app, {});
  EXPECT_FALSE(hub.verified());
  hub.set_verified();
  EXPECT_EQ(fx.events->names(), std::vector<std::string>{"file-verified"});
  clock->ms += 299'999;
  EXPECT_TRUE(hub.verified());
  clock->ms += 1;
  EXPECT_FALSE(hub.verified());

  files::FileBasic plain, sensitive;
  sensitive.sensitive = true;
  fx.app.registry().put(std::shared_ptr<files::FileHub>(&hub, [](files::FileHub*) {}));
  EXPECT_TRUE(files::require_verified(fx.app, plain));
  auto refused = files::require_verified(fx.app, sensitive);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "verify_required");
  EXPECT_EQ(refused.error().message, "这是高敏感文件，打开前需要验证身份");
  hub.set_verified();
  EXPECT_TRUE(files::require_verified(fx.app, sensitive));

  hub.set_previewing("item-1");
  EXPECT_EQ(hub.keep(), std::vector<std::string>{"item-1"});
  hub.on_lock();
  EXPECT_FALSE(hub.verified());
  EXPECT_TRUE(hub.keep().empty());
  EXPECT_EQ(fx.events->names().size(), 2u);  // on_lock emits nothing

  hub.set_verified();
  hub.set_previewing("item-2");
  files::file_transfer_pause(fx.app, true);
  hub.state()->update([](files::Transfer& t) {
    t.pending_files = 3;
    t.error = "x";
    t.active = files::Active{"i", "n", "upload", 1, 2};
  });
  hub.forget();
  EXPECT_EQ(files::file_transfer(fx.app), files::Transfer{});
  EXPECT_FALSE(hub.state()->pause.load());  // flag and snapshot agree
  EXPECT_FALSE(hub.verified());
  EXPECT_TRUE(hub.keep().empty());
}

TEST(FileHub, StopCancelsTransfersAndNoPauseChangeUndoesIt) {
  AppFixture fx;
  files::FileHub hub(fx.app, {});
  auto& s = *hub.state();
  s.set_pause(true);
  EXPECT_TRUE(s.halt_uploads.load());
  EXPECT_FALSE(s.stop.load());
  s.set_pause(false);
  EXPECT_FALSE(s.halt_uploads.load());

  hub.stop();
  EXPECT_TRUE(s.stop.load());
  // A resume or an account switch after it leaves the pass cancelled.
  s.set_pause(false);
  hub.forget();
  EXPECT_TRUE(s.stop.load());
  EXPECT_TRUE(s.halt_uploads.load());
}

TEST(FileHub, SnapshotJsonKeepsItsKeyOrder) {
  files::Transfer t;
  EXPECT_EQ(t.to_json().dump(),
            R"({"paused":false,"active":null,"pending_files":0,"pending_bytes":0,"error":null})");
  t.active = files::Active{"id", "a.txt", "download", 5, 10};
  t.error = "e";
  EXPECT_EQ(t.to_json().dump(),
            R"({"paused":false,"active":{"item_id":"id","name":"a.txt","direction":"download","done_bytes":5,)"
            R"("total_bytes":10},"pending_files":0,"pending_bytes":0,"error":"e"})");
}

}  // namespace
}  // namespace zq::app::test
