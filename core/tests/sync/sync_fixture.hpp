#pragma once
// Devices for the sync tests: each is a real vault file in its own folder
// behind its own mutex, the pair the flows and the cycle take, and all talk
// to one loopback server per test suite.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "../vault/fixture.hpp"
#include "loopback_sync_server.hpp"
#include "zq/core/sync/account.hpp"
#include "zq/core/sync/cycle.hpp"

namespace zq::sync::testing {

inline constexpr const char* kPassword = "correct horse";
inline const proto::DeviceInfo kThisDevice{"test-machine", "linux"};

struct Device {
  vault::testing::TempDir dir;
  std::filesystem::path db = dir / "vault.db";
  std::mutex mutex;
  std::unique_ptr<vault::Vault> vault;
  crypto::SecretKey secret_key;

  VaultSlot slot() { return {mutex, vault}; }
  vault::Vault& v() { return *vault; }

  // A new local vault, made with the cheapest key derivation.
  static std::unique_ptr<Device> created(const char* password = kPassword) {
    auto d = std::make_unique<Device>();
    auto c = vault::Vault::create(d->db, password, std::string("me@example.com"), vault::testing::cheap_kdf(),
                                  false);
    if (!c) throw std::runtime_error(c.error().message());
    d->secret_key = c->secret_key;
    d->vault = std::make_unique<vault::Vault>(std::move(c->vault));
    return d;
  }
};

class SyncServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->reset(); }

  static Client client() {
    auto c = Client::create(server_->url());
    if (!c) throw std::runtime_error(c.error().message());
    return std::move(*c);
  }

  // Registers `d` as the account `email`; returns a client with its token.
  static Client registered(Device& d, const std::string& email = "me@example.com") {
    auto session = register_account(client(), d.slot(), email, kPassword, d.secret_key, std::nullopt, kThisDevice);
    if (!session) throw std::runtime_error(session.error().message());
    return client().with_token(session->token);
  }

  static std::string b64(std::span<const std::uint8_t> bytes) { return proto::b64::encode(bytes); }

  static LoopbackServer* server_;
};
inline LoopbackServer* SyncServerTest::server_ = nullptr;

}  // namespace zq::sync::testing
