#pragma once
// Shared pieces of the torvanel_lib tests: a temporary folder, an App with
// AppState registered, an event recorder and the in-memory clipboard of the
// shared test platform.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/platform.hpp>
#include <zq/core/vault.hpp>
#include <zq/test/platform.hpp>

namespace zq::app::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("zq-app-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class EventLog : public EventSink {
 public:
  void emit(std::string_view name, const Json&) override {
    std::lock_guard lock(mutex_);
    names_.emplace_back(name);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// The in-memory clipboard of the shared test platform.
using MemClipboard = zq::test::MemoryClipboard;

// The cheapest key-derivation cost a vault accepts: keeps tests fast.
inline crypto::KdfParams cheap_kdf() {
  crypto::KdfParams params;
  params.m_kib = 65536;
  params.t = 1;
  params.p = 1;
  return params;
}

// An App over a temporary folder with AppState (no vault) registered.
struct AppFixture {
  TempDir dir;
  App app;
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  std::shared_ptr<MemClipboard> clipboard = std::make_shared<MemClipboard>();
  std::shared_ptr<AppState> state;

  AppFixture() {
    state = std::make_shared<AppState>(dir.path() / "vault.db", dir.path(), Settings{});
    app.registry().put(state);
    app.registry().put<Clipboard>(clipboard);
    app.set_event_sink(events);
  }

  // Creates an unlocked vault at the cheapest key-derivation cost.
  void create_vault() {
    auto created = vault::Vault::create(state->vault_path, "pw", std::nullopt, cheap_kdf(), false);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    secret_key = created->secret_key;
    state->vault = std::make_unique<vault::Vault>(std::move(created->vault));
  }

  void unlock() {
    auto r = state->vault->unlock_with_password("pw", secret_key);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  crypto::SecretKey secret_key;

  // Dispatches and waits for the answer; `dispatched` reports the return value.
  Answer call(Dispatcher& d, std::string name, std::variant<Json, Bytes> payload, bool* dispatched = nullptr) {
    // Shared: the answering thread may still be inside set_value when get returns.
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    CommandRequest req{std::move(name), std::move(payload), {}, [p](Answer a) { p->set_value(std::move(a)); }};
    std::string n = req.name;
    bool found = d.dispatch_command(std::move(req));
    if (dispatched != nullptr) *dispatched = found;
    if (!found) return Answer::fail(not_found_answer(n));
    return f.get();
  }
};

}  // namespace zq::app::test
