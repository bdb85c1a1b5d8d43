// The probe frame: one client per probe, the dispatch, the clean-up of the
// snapshot and the `fetched_at` stamp.

#include <zq/core/time.hpp>
#include <zq/quota/providers.hpp>
#include <zq/quota/quota.hpp>

namespace zq::quota {

std::int64_t now_ms() noexcept { return core::now_ms(); }

// Fails before any request when the client cannot be created, and then the trace list is empty.
std::pair<ProbeResult<Snapshot>, std::vector<http::Trace>> fetch_traced(ProviderId provider,
                                                                       const Credential& credential,
                                                                       bool interactive, bool trace,
                                                                       const ProbeOptions& options) {
  auto client = http::Http::create(trace, options.client);
  if (!client) return {std::unexpected(client.error()), {}};
  auto probed = providers::fetch(provider, *client, credential, interactive, options.hosts);
  // Taken before the result is checked, so a failed probe still hands back the replies that led to
  // its error.
  std::vector<http::Trace> traces = client->take_traces();
  if (!probed) return {std::unexpected(probed.error()), std::move(traces)};
  Snapshot snapshot{std::move(probed->plan), std::move(probed->windows), 0};
  // One clock reading serves both `finish` and `fetched_at`, so the windows and the stamp refer to
  // the same instant.
  const std::int64_t now = now_ms();
  finish(snapshot.windows, now);
  snapshot.fetched_at = now;
  return {std::move(snapshot), std::move(traces)};
}

// Runs the traced form with tracing off and keeps only the result.
ProbeResult<Snapshot> fetch(ProviderId provider, const Credential& credential, bool interactive,
                            const ProbeOptions& options) {
  return fetch_traced(provider, credential, interactive, false, options).first;
}

}  // namespace zq::quota
