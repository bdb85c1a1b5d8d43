// Completing a biometric enrolment that set_biometric left pending, in the
// background after a password unlock.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/biometric_commands.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/log.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/vault.hpp>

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
CmdResult<bool> try_complete(App& app) {
  const biometric::Probe probe = commands::biometric_probe(app);
  if (!probe.available()) return false;

  auto keys = with_vault(app.state(), [](vault::Vault& v) -> vault::VaultResult<AccountKey> {
    auto key = v.vault_key();
    if (!key) return std::unexpected(key.error());
    return AccountKey{v.account().id, **key};
  });
  if (!keys) return std::unexpected(std::move(keys.error()));

  // Not interactive: nothing may be asked of the user here.
  auto make = [&] { return biometric::imp::enroll(keys->account, false); };
  auto enrolled = make();
  if (!enrolled) return std::unexpected(from_biometric(enrolled.error()));
  if (!*enrolled) return false;

  auto save = [&] { return commands::save_biometric_vault_key(keys->account, keys->vault_key.bytes(), **enrolled); };
  auto saved = save();
  if (!saved) return std::unexpected(std::move(saved.error()));

  auto settings = update_settings(app.state(), [](Settings& s) { s.biometric_pending = false; });
  if (!settings) return std::unexpected(std::move(settings.error()));
  return true;
}

void complete(App& app) {
  auto done = try_complete(app);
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
  asio::post(app.runtime().blocking_executor(), [&app, flag] {
    try {
      complete(app);
    } catch (const std::exception& e) {
      log::get("commands")->error("补全 Touch ID 解锁的任务异常结束：{}", e.what());
    } catch (...) {
      log::get("commands")->error("补全 Touch ID 解锁的任务异常结束");
    }
    flag->running = false;
  });
}

}  // namespace commands
}  // namespace zq::app
