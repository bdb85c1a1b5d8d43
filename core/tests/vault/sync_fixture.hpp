#pragma once
// Helpers of the synchronisation tests: an in-process stand-in for the sync
// server, the client's push/pull cycle, and two devices of one account.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "zq/proto/account.hpp"
#include "zq/proto/sync.hpp"

namespace zq::vault::testing {

// Keeps the newest accepted version of every record and numbers versions
// with one increasing revision counter, as the sync server does. A push
// based on anything but the stored revision is a conflict answered with the
// stored copy.
class FakeSyncServer {
 public:
  std::vector<proto::PushResult> push(const std::vector<proto::PushItem>& items) {
    std::vector<proto::PushResult> results;
    for (const auto& p : items) {
      auto it = records_.find(p.id);
      if (it != records_.end() && it->second.revision != p.base_revision) {
        results.push_back({proto::PushResult::Conflict{p.id, it->second}});
        continue;
      }
      ++revision_;
      records_[p.id] = proto::SyncItem{p.id, p.type_enc, p.ciphertext, revision_, p.updated_at, p.deleted};
      results.push_back({proto::PushResult::Ok{p.id, revision_}});
    }
    return results;
  }

  // Records above `since`, in revision order, at most `limit`.
  proto::PullResponse pull(std::int64_t since, std::size_t limit) const {
    std::vector<proto::SyncItem> newer;
    for (const auto& [id, r] : records_)
      if (r.revision > since) newer.push_back(r);
    std::ranges::sort(newer, {}, &proto::SyncItem::revision);
    proto::PullResponse page;
    page.has_more = newer.size() > limit;
    if (page.has_more) newer.resize(limit);
    page.items = std::move(newer);
    page.current_revision = revision_;
    return page;
  }

  // Stores a record as another device's accepted push would.
  std::int64_t put(proto::SyncItem item) {
    item.revision = ++revision_;
    records_[item.id] = item;
    return revision_;
  }

  const proto::SyncItem* find(const std::string& id) const {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
  }
  std::int64_t revision() const { return revision_; }

 private:
  std::map<std::string, proto::SyncItem> records_;
  std::int64_t revision_ = 0;
};

struct CycleStats {
  std::uint64_t pushed = 0;
  std::uint64_t pulled = 0;
  std::uint64_t conflicts = 0;
};

// One sync cycle as the client runs it: up to three push batches, every page
// above the last seen revision, and one more batch if changes are pending.
inline VaultResult<CycleStats> sync_cycle(Vault& v, FakeSyncServer& server, std::int64_t batch = 500) {
  CycleStats stats;
  auto push_batch = [&]() -> VaultResult<bool> {
    auto items = v.prepare_push(batch);
    if (!items) return std::unexpected(items.error());
    if (items->empty()) return false;
    auto applied = v.apply_push(*items, server.push(*items));
    if (!applied) return std::unexpected(applied.error());
    stats.pushed += applied->applied;
    stats.conflicts += applied->conflicts;
    return true;
  };
  for (int i = 0; i < 3; ++i) {
    auto more = push_batch();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  auto since = v.last_seen_revision();
  if (!since) return std::unexpected(since.error());
  std::int64_t cursor = *since;
  for (;;) {
    const auto page = server.pull(cursor, static_cast<std::size_t>(batch));
    cursor = page.has_more ? page.items.back().revision : page.current_revision;
    auto applied = v.apply_pull(page.items, cursor);
    if (!applied) return std::unexpected(applied.error());
    stats.pulled += applied->applied;
    stats.conflicts += applied->conflicts;
    if (!page.has_more) break;
  }
  auto pending = v.has_pending_changes();
  if (!pending) return std::unexpected(pending.error());
  if (*pending) {
    auto more = push_batch();
    if (!more) return std::unexpected(more.error());
  }
  return stats;
}

// The account bundle the server hands out after `v` registered.
inline proto::AccountBundle bundle_of(const Vault& v, std::string_view password,
                                      const crypto::SecretKey& secret_key) {
  auto m = v.register_material(password, secret_key);
  if (!m) throw std::runtime_error(m.error().message());
  proto::AccountBundle b;
  b.account_id = m->account_id;
  b.email = "me@example.com";
  b.kdf_params = m->kdf_params;
  b.salt.assign(m->salt.begin(), m->salt.end());
  b.wrapped_vault_key.assign(m->wrapped_vault_key.begin(), m->wrapped_vault_key.end());
  if (m->wrapped_by_recovery)
    b.wrapped_by_recovery = proto::Bytes(m->wrapped_by_recovery->begin(), m->wrapped_by_recovery->end());
  b.key_check.assign(m->key_check.begin(), m->key_check.end());
  return b;
}

inline constexpr const char* kPassword = "correct horse";

// Two devices of one account: `a` created the vault, `b` logged in from the
// account bundle. Each has its own folder; `server` links them.
struct TwoDevices {
  CreatedFixture a_fix{false, kPassword};
  TempDir b_dir;
  std::filesystem::path b_db = b_dir / "vault.db";
  std::optional<Vault> b_vault;
  FakeSyncServer server;
  Vault& a = *a_fix.vault;

  TwoDevices() {
    auto b = Vault::create_from_bundle(b_db, bundle_of(a, kPassword, a_fix.secret_key), kPassword,
                                       a_fix.secret_key);
    if (!b) throw std::runtime_error(b.error().message());
    b_vault.emplace(std::move(*b));
  }
  Vault& b() { return *b_vault; }
};

}  // namespace zq::vault::testing
