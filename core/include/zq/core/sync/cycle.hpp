#pragma once
// One sync cycle between the open vault and the server: up to three push
// batches of 500 changed items, every pull page above the vault's cursor,
// one more batch for what changed meanwhile, then the time of the sync.
//
// The vault mutex is held for each vault step alone, never while waiting for
// the server. An interrupted cycle leaves every completed step in place; the
// next one goes on from the cursor and the change marks.

#include <cstdint>

#include <zq/core/sync/account.hpp>
#include <zq/core/sync/client.hpp>

namespace zq::sync {

struct SyncReport {
  std::uint64_t applied = 0;    // server items taken in by the pull pages
  std::uint64_t conflicts = 0;  // merges that found a conflict, push and pull
  std::uint64_t set_aside = 0;  // pulled records that did not open or read, kept aside
  std::uint64_t pushed = 0;     // local changes the server accepted
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

inline constexpr std::int64_t kPushBatch = 500;
inline constexpr int kPushBatchesBeforePull = 3;

// Runs one cycle with `client` (carrying the device's token). Fails with the
// first error: Network or Api from the server, VaultFailure from a vault
// step, Rollback when the server's head revision is below the cursor, and
// Api "sync" when a page says there is more but does not move the cursor
// (so no cycle asks for the same page for ever), and BadReply when an item's
// revision is negative or above the page's head revision. The cursor never
// moves past the highest revision the pages carried.
SyncResult<SyncReport> sync_once(const Client& client, VaultSlot slot);

}  // namespace zq::sync
