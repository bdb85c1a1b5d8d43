// The biometric probe of the command layer, sealing the vault key under the
// device key, and the commands set_biometric and unlock_with_biometric.

#include <zq/app/biometric_commands.hpp>

#include <mutex>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/clock.hpp>
#include <zq/app/device_errors.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/vault_access.hpp>
#include <zq/app/vault_commands.hpp>
#include <zq/core/vault.hpp>
#include <zq/native/keychain/keystore.hpp>

namespace zq::app {

using biometric::Issue;
using biometric::Probe;

namespace commands {

// Combines the module's answer with the stored biometric_seen flag, so the same "unsupported"
// reads as Offline on a machine that once had a sensor and as Unsupported on one that never showed
// any.
Probe biometric_probe(App& app) {
  auto ask = [] { return biometric::imp::probe(); };
  const Probe probe = ask();

  AppState& state = app.state();
  bool seen = false;
  {
    std::lock_guard lock(state.settings_mutex);
    seen = state.settings.biometric_seen;
  }
  // A machine that has shown the hardware before and answers "unsupported"
  // now has its sensor away (lid closed, keyboard unplugged).
  if (!probe.supported()) return seen ? Probe::Unavailable(Issue::Offline) : Probe::Unsupported;
  if (!seen) {
    // Runs only while the flag is still false, so later probes write no settings. A failed write
    // costs a warning; the probe's answer is returned all the same.
    auto saved = update_settings(state, [](Settings& s) { s.biometric_seen = true; });
    if (!saved) log::get("commands")->warn("记录本机有 Touch ID 失败：{}", saved.error().message);
  }
  return probe;
}

CmdResult<void> save_biometric_vault_key(std::string_view account_id, std::span<const std::uint8_t, 32> vault_key,
                                         const crypto::Key32& device_key) {
  // The account id goes into the associated data, and unlock_with_biometric must open with the
  // same Aad and device key. Changing either side alone makes stored entries fail to open.
  auto sealed = crypto::seal(device_key, crypto::Aad::vault_key_device(account_id), vault_key);
  if (!sealed) return std::unexpected(from_crypto(sealed.error()));
  auto stored = keystore::set(account_id, keystore::kBiometricVaultKey, *sealed);
  if (!stored) return std::unexpected(from_keystore(stored.error()));
  return {};
}

}  // namespace commands

namespace {

// The settings are written last: a failure in reading the vault, probing, enrolling, sealing or
// storing returns before biometric_enabled is set.
Outcome switch_on(App& app) {
  AppState& state = app.state();
  auto account = with_vault(state, [](vault::Vault& v) -> vault::VaultResult<std::string> {
    return v.account().id;
  });
  if (!account) return std::unexpected(std::move(account.error()));
  bool pending = false;

  // Copies the key out, so the vault lock is not held while the probe and a possible fingerprint
  // dialog run. If the vault cannot give its key, the command ends before anything is enrolled.
  auto key = with_vault(state, [](vault::Vault& v) -> vault::VaultResult<crypto::Key32> {
    auto k = v.vault_key();
    if (!k) return std::unexpected(k.error());
    return **k;
  });
  if (!key) return std::unexpected(std::move(key.error()));

  const Probe probe = commands::biometric_probe(app);
  bool enrol = false;
  switch (probe.kind()) {
    case Probe::Kind::Available: enrol = true; break;
    case Probe::Kind::Unavailable:
      if (probe.issue() == Issue::NotEnrolled)
        pending = true;  // nothing to enrol with yet: the next password unlock tries again
      else
        enrol = true;  // offline or locked out: enrol without a dialog
      break;
    case Probe::Kind::Unsupported:
      return std::unexpected(from_biometric(biometric::BiometricError::Unsupported()));
  }

  if (enrol) {
    const bool interactive = probe.available();
    auto make = [&] { return biometric::imp::enroll(*account, interactive); };
    auto enrolled = make();
    if (!enrolled) return std::unexpected(from_biometric(enrolled.error()));
    // Enrolment can also succeed without a device key. Nothing is sealed then, and the feature is
    // switched on with pending set, as for NotEnrolled.
    if (*enrolled) {
      auto save = [&] { return commands::save_biometric_vault_key(*account, key->bytes(), **enrolled); };
      auto saved = save();
      if (!saved) return std::unexpected(std::move(saved.error()));
    } else {
      pending = true;
    }
  }

  // Both flags change in one update. NotEnrolled gives enabled = true, pending = true; a stored
  // key gives enabled = true, pending = false, which also clears a pending mark left by an earlier
  // attempt.
  auto settings = update_settings(state, [pending](Settings& s) {
    s.biometric_enabled = true;
    s.biometric_pending = pending;
  });
  if (!settings) return std::unexpected(std::move(settings.error()));
  notify(app, kVaultChanged);
  return Reply(nullptr);
}

// The sealed vault key goes first, and a failure there returns with the settings untouched, so the
// feature is not reported off while that key may still be in the keychain.
Outcome switch_off(App& app) {
  AppState& state = app.state();
  auto account = with_vault(state, [](vault::Vault& v) -> vault::VaultResult<std::string> {
    return v.account().id;
  });
  if (!account) return std::unexpected(std::move(account.error()));

  auto drop_sealed = [&] { return keystore::delete_(*account, keystore::kBiometricVaultKey); };
  auto dropped = drop_sealed();
  if (!dropped) return std::unexpected(from_keystore(dropped.error()));
  // Without the sealed vault key the blob unlocks nothing; a failure to
  // remove it is no reason to keep biometric unlock on.
  auto drop_blob = [&] { return keystore::delete_(*account, keystore::kBiometricSeKey).has_value(); };
  drop_blob();

  auto settings = update_settings(state, [](Settings& s) {
    s.biometric_enabled = false;
    s.biometric_pending = false;
  });
  if (!settings) return std::unexpected(std::move(settings.error()));
  notify(app, kVaultChanged);
  return Reply(nullptr);
}

Outcome set_biometric(Ctx& ctx) {
  if (ctx.args.get<bool>("enabled")) return switch_on(ctx.app);
  return switch_off(ctx.app);
}

// The refusals that need no dialog come first: the age of the last password unlock, then whether a
// sealed key is stored. Only after both is the device key asked for with the unlock prompt.
Outcome unlock_with_biometric(Ctx& ctx) {
  App& app = ctx.app;
  struct Gate {
    std::string account;
    bool password_required = true;
  };
  // Account id and password age are taken under one hold of the vault lock, so they describe the
  // same account.
  auto gate = with_vault(app.state(), [&app](vault::Vault& v) -> vault::VaultResult<Gate> {
    return Gate{v.account().id, password_required(now_ms(app), v.account().last_password_unlock_at)};
  });
  if (!gate) return std::unexpected(std::move(gate.error()));
  if (gate->password_required)
    return std::unexpected(
        CmdError::make(code::password_required, "已超过 14 天未输入主密码，请输入主密码解锁"));

  const std::string& account = gate->account;
  auto read = [&] { return keystore::get(account, keystore::kBiometricVaultKey); };
  auto sealed = read();
  if (!sealed) return std::unexpected(from_keystore(sealed.error()));
  // The outer result tells a keychain failure, the inner one a missing entry; a missing entry
  // means biometric unlock was not set up for this account.
  if (!*sealed) return std::unexpected(CmdError::make(code::biometric_not_enabled, "未启用生物识别解锁"));

  auto derive = [&] { return biometric::imp::device_key(account, biometric::kUnlockPrompt); };
  auto device_key = derive();
  if (!device_key) return std::unexpected(from_biometric(device_key.error()));

  // Opening is authenticated, so a device key other than the one used for sealing gives an error
  // here and not a wrong vault key.
  auto opened = crypto::open(*device_key, crypto::Aad::vault_key_device(account), (*sealed)->span());
  if (!opened)
    return std::unexpected(
        CmdError::make(code::biometric_failed, "生物识别密钥已变化，请用主密码解锁后重新启用"));
  auto vault_key = crypto::Key32::from_bytes(opened->span());  // the opened buffer wipes itself
  if (!vault_key) return std::unexpected(CmdError::make(code::biometric_failed, "数据损坏"));

  // The key is captured by pointer so that the lambda holds no second copy of it; vault_key stays
  // alive until with_vault has returned.
  auto unlocked = with_vault(app.state(), [key = &*vault_key](vault::Vault& v) {
    return v.unlock_with_vault_key(*key);
  });
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));
  notify(app, kVaultChanged);
  return Reply(nullptr);
}

}  // namespace

// Both commands go to the blocking pool because the keychain and the fingerprint dialog can wait
// without bound, which must not hold up the dispatching thread.
void add_biometric_commands(CommandTable& table) {
  table.add_blocking("set_biometric", {arg::boolean("enabled")}, set_biometric);
  table.add_blocking("unlock_with_biometric", {}, unlock_with_biometric);
}

}  // namespace zq::app
