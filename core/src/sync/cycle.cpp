// One sync cycle: push, pull page by page, push what changed meanwhile.
#include "zq/core/sync/cycle.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "zq/core/time.hpp"

namespace zq::sync {
namespace {

constexpr std::string_view kStalledPages = "服务器返回的分页没有前进，已停止同步";
constexpr std::string_view kRevisionOutOfRange = "服务器回复的修订号超出范围";

// Prepares one batch, pushes it and applies the answer. False when there
// was nothing to push.
SyncResult<bool> push_batch(const Client& client, VaultSlot slot, SyncReport& report) {
  auto items = locked(slot, [](vault::Vault& v) { return v.prepare_push(kPushBatch); });
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return false;
  auto reply = client.push(*items);
  if (!reply) return std::unexpected(reply.error());
  auto stats = locked(slot, [&](vault::Vault& v) { return v.apply_push(*items, reply->results); });
  if (!stats) return std::unexpected(stats.error());
  report.conflicts += stats->conflicts;
  report.pushed += stats->applied;
  return true;
}

// The revision of every element of a page, in page order: the items' and
// those of the unread elements that had one.
std::vector<std::optional<std::int64_t>> page_revisions(const proto::PullResponse& page) {
  std::vector<std::optional<std::int64_t>> out;
  out.reserve(page.items.size() + page.unread.size());
  std::size_t unread = 0;
  for (const auto& item : page.items) {
    for (; unread < page.unread.size() && page.unread[unread].index <= out.size(); ++unread)
      out.push_back(page.unread[unread].revision);
    out.push_back(item.revision);
  }
  for (; unread < page.unread.size(); ++unread) out.push_back(page.unread[unread].revision);
  return out;
}

}  // namespace

SyncResult<SyncReport> sync_once(const Client& client, VaultSlot slot) {
  SyncReport report;

  for (int batch = 0; batch < kPushBatchesBeforePull; ++batch) {
    auto pushed = push_batch(client, slot, report);
    if (!pushed) return std::unexpected(pushed.error());
    if (!*pushed) break;
  }

  for (;;) {
    auto since = locked(slot, [](vault::Vault& v) { return v.last_seen_revision(); });
    if (!since) return std::unexpected(since.error());
    auto page = client.pull(*since);
    if (!page) return std::unexpected(page.error());
    if (page->current_revision < *since) return std::unexpected(SyncError::Rollback());
    // The cursor moves no further than the revisions this page carried: a
    // head revision claimed without the items to back it (say 2^63-1) would
    // otherwise stick, and every later page would read as a rollback. An
    // element that did not read counts with its revision when that read, so
    // the cursor passes it and later pulls go on.
    const auto revisions = page_revisions(*page);
    std::int64_t received = *since;
    for (const auto& revision : revisions) {
      if (!revision) continue;
      if (*revision < 0 || *revision > page->current_revision) {
        return std::unexpected(SyncError::BadReply(std::string(kRevisionOutOfRange)));
      }
      received = std::max(received, *revision);
    }
    std::int64_t cursor = received;
    if (page->has_more) {
      // A page that promises more must move the cursor, or the next request
      // would ask for the same page again, without end.
      const auto last = std::find_if(revisions.rbegin(), revisions.rend(), [](const auto& r) { return r.has_value(); });
      if (last == revisions.rend() || **last <= *since) {
        return std::unexpected(SyncError::Api("sync", std::string(kStalledPages), 200));
      }
      cursor = **last;
    }
    auto stats = locked(slot, [&](vault::Vault& v) { return v.apply_pull(page->items, cursor, page->unread); });
    if (!stats) return std::unexpected(stats.error());
    report.applied += stats->applied;
    report.conflicts += stats->conflicts;
    report.set_aside += stats->set_aside;
    if (!page->has_more) break;
  }

  auto pending = locked(slot, [](vault::Vault& v) { return v.has_pending_changes(); });
  if (!pending) return std::unexpected(pending.error());
  if (*pending) {
    auto pushed = push_batch(client, slot, report);
    if (!pushed) return std::unexpected(pushed.error());
  }

  auto stamped = locked(slot, [](vault::Vault& v) -> vault::VaultResult<void> {
    auto st = v.db().prepare("UPDATE account SET last_sync_at = ?1");
    if (!st) return std::unexpected(vault::VaultError::Db(st.error()));
    st->bind(1, core::now_ms());
    if (auto done = st->run(); !done) return std::unexpected(vault::VaultError::Db(done.error()));
    return {};
  });
  if (!stamped) return std::unexpected(stamped.error());
  return report;
}

}  // namespace zq::sync
