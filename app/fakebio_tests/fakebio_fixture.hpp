#pragma once
// In-process command tests over the fake biometric module: an App with the
// full command table, a cheap key derivation for new vaults, a settable wall
// clock, and the process-wide keychain store on an in-memory backend.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <zq/app/clock.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/time.hpp>
#include <zq/native/keychain/keystore.hpp>

#include "app_fixture.hpp"
#include "fake_module.hpp"

namespace zq::app::test {

// The in-memory backend behind keystore::global(), installed before the
// store's first keychain call in this process.
inline std::shared_ptr<keystore::MemoryBackend> memory_keychain() {
  static const std::shared_ptr<keystore::MemoryBackend> backend = [] {
    auto b = std::make_shared<keystore::MemoryBackend>();
    if (!keystore::use_backend(b)) throw std::logic_error("keychain store used before the test backend");
    return b;
  }();
  return backend;
}

class SetClock : public WallClock {
 public:
  std::int64_t now_ms() override { return now.load(); }
  std::atomic<std::int64_t> now{core::now_ms()};
};

struct FakeBioFixture : AppFixture {
  std::shared_ptr<keystore::MemoryBackend> keychain = memory_keychain();
  std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
  Dispatcher dispatcher{app, build_command_table()};

  FakeBioFixture() {
    fake_bio::reset();
    keychain->fail_with(std::nullopt);
    app.registry().put(std::make_shared<NewVaultCost>(NewVaultCost{cheap_kdf()}));
    app.registry().put<WallClock>(clock);
  }

  // The command's answer as JSON: {"ok": value} or {"err": failure}.
  Json run(const std::string& name, Json args = Json::object()) {
    Answer a = call(dispatcher, name, std::move(args));
    if (a.kind == Answer::Kind::json) return Json{{"ok", Json::parse(a.json)}};
    return Json{{"err", Json::parse(a.json)}};
  }

  // create_vault through the command; answers the Secret Key text.
  std::string make_vault(const std::string& password = "pw") {
    Json r = run("create_vault", {{"password", password}, {"withRecoveryCode", false}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"]["secret_key"].get<std::string>() : std::string();
  }

  std::string account() {
    std::lock_guard lock(state->vault_mutex);
    return state->vault ? state->vault->account().id : std::string();
  }
  std::int64_t last_password_unlock() {
    std::lock_guard lock(state->vault_mutex);
    return state->vault->account().last_password_unlock_at;
  }
  bool unlocked() {
    std::lock_guard lock(state->vault_mutex);
    return state->vault && state->vault->is_unlocked();
  }
  void lock_vault() {
    std::lock_guard lock(state->vault_mutex);
    state->vault->lock();
  }
  std::optional<keystore::Value> entry(std::string_view key) { return keychain->peek(account() + "/" + std::string(key)); }

  Settings settings() { return settings_snapshot(*state); }
  void set_flags(bool enabled, bool pending) {
    ASSERT_TRUE(update_settings(*state, [&](Settings& s) {
                  s.biometric_enabled = enabled;
                  s.biometric_pending = pending;
                }).has_value());
  }
  std::size_t event_count(std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : events->names()) n += e == name;
    return n;
  }

  // Waits (bounded) until `done` holds; false when it never did.
  template <class F>
  bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

inline Json error_of(std::string_view code, std::string_view message) {
  return Json{{"err", Json{{"code", code}, {"message", message}}}};
}
inline const Json kOkNull = Json{{"ok", nullptr}};

}  // namespace zq::app::test
