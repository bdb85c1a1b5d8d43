// Completing a biometric enrolment that set_biometric left pending, in the
// background after a password unlock.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/biometric_commands.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/log.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/vault.hpp>

#include "commands/blocking_call.hpp"

namespace zq::app {

namespace asio = boost::asio;

namespace {

// Set while a completion task runs. Two tasks side by side would each make a
// hardware key and write the two keychain entries, possibly leaving the blob
// of one enrolment beside the sealed vault key of the other.
struct CompletionRunning {
  std::atomic<bool> running{false};
};

std::shared_ptr<CompletionRunning> completion_flag(App& app) {
  StateRegistry& registry = app.registry();
  if (auto flag = registry.shared<CompletionRunning>()) return flag;
  registry.put(std::make_shared<CompletionRunning>());  // a racing put keeps the first
  return registry.shared<CompletionRunning>();
}

struct AccountKey {
  std::string account;
  crypto::Key32 vault_key;  // a copy, wiped when released
};

// True when the enrolment was completed; false when it stays pending without
// a word (no usable sensor now, or the hardware key could not be made).
asio::awaitable<CmdResult<bool>> try_complete(App& app) {
  const biometric::Probe probe = co_await commands::biometric_probe(app);
  if (!probe.available()) co_return false;

  auto keys = with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<AccountKey> {
    auto key = v.vault_key();
    if (!key) return std::unexpected(key.error());
    return AccountKey{v.account().id, **key};
  });
  if (!keys) co_return std::unexpected(std::move(keys.error()));

  // Not interactive: nothing may be asked of the user here.
  auto make = [&] { return biometric::imp::enroll(keys->account, false); };
  auto enrolled = co_await blocking_call(app, make);
  if (!enrolled) co_return std::unexpected(from_biometric(enrolled.error()));
  if (!*enrolled) co_return false;

  auto save = [&] { return commands::save_biometric_vault_key(keys->account, keys->vault_key.bytes(), **enrolled); };
  auto saved = co_await blocking_call(app, save);
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  auto settings = update_settings(app.state(), [](Settings& s) { s.biometric_pending = false; });
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  co_return true;
}

asio::awaitable<void> complete(App& app) {
  auto done = co_await try_complete(app);
  auto logger = log::get("commands");
  if (!done) {
    // Still pending: the next password unlock tries again.
    logger->warn("补全 Touch ID 解锁失败：{}", done.error().message);
  } else if (*done) {
    logger->info("Touch ID 解锁已完成启用");
    // Only the windows need to learn this; the workers saw the unlock itself.
    app.emit(kVaultChanged);
  }
}

}  // namespace

namespace commands {

void finish_pending_biometric(App& app) {
  AppState& state = app.state();
  {
    std::lock_guard lock(state.settings_mutex);
    if (!state.settings.biometric_enabled || !state.settings.biometric_pending) return;
  }
  auto flag = completion_flag(app);
  if (flag->running.exchange(true)) return;  // the running task does this work
  asio::co_spawn(
      app.runtime().async_executor(), [&app]() -> asio::awaitable<void> { co_await complete(app); },
      [flag](std::exception_ptr failure) {
        flag->running = false;
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          log::get("commands")->error("补全 Touch ID 解锁的任务异常结束：{}", e.what());
        } catch (...) {
          log::get("commands")->error("补全 Touch ID 解锁的任务异常结束");
        }
      });
}

}  // namespace commands
}  // namespace zq::app
