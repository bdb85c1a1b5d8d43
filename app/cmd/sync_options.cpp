/*
 * Collects the sync switches in SyncDriverOptions and copies them into the start options in one
 * step at the end. The timing list is split into name=milliseconds items by parse_timings, and
 * set_timing maps each name to its field through a table.
 */
#include "sync_options.hpp"

#include <charconv>
#include <string_view>


namespace zq::cmd {

namespace {

bool set_timing(app::SyncTimings& t, std::string_view name, std::chrono::milliseconds value) {
  struct Field {
    std::string_view name;
    std::chrono::milliseconds app::SyncTimings::*field;
  };
  // Each entry pairs a command-line name with a pointer to a member, so a new timing needs only a
  // new row here; a name without a row makes the whole option fail.
  static constexpr Field fields[] = {
      {"period", &app::SyncTimings::period},           {"quiet", &app::SyncTimings::quiet},
      {"poll", &app::SyncTimings::credentials_poll},    {"read", &app::SyncTimings::read_timeout},
      {"backoff", &app::SyncTimings::backoff_first},    {"backoff-max", &app::SyncTimings::backoff_max},
      {"connect", &app::SyncTimings::connect_timeout},
  };
  for (const auto& f : fields) {
    if (f.name == name) {
      t.*f.field = value;
      return true;
    }
  }
  return false;
}

bool parse_timings(std::string_view text, app::SyncTimings& t) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // Without a comma the rest becomes empty, which ends the loop. "quiet=50,poll=20" yields
    // "quiet=50" first and leaves "poll=20"; a trailing comma is harmless, since it leaves nothing
    // to read.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    long long ms = 0;
    const std::string_view number = item.substr(eq + 1);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
    if (ec != std::errc() || end != number.data() + number.size() || ms <= 0) return false;
    if (!set_timing(t, item.substr(0, eq), std::chrono::milliseconds(ms))) return false;
  }
  return true;
}

}  // namespace

bool parse_sync_option(int& i, int argc, char** argv, SyncDriverOptions& out) {
  const std::string_view a = argv[i];
  const bool has_value = i + 1 < argc;
  if (a == "--sync-worker") return true;  // the worker runs anyway; kept for old command lines
  if (a == "--no-sync-worker") {
    out.worker = false;
    return true;
  }
  if (a == "--server" && has_value) {
    out.server = argv[++i];
    return true;
  }
  if (a == "--sync-timing" && has_value) return parse_timings(argv[++i], out.sync.timings);
  if (a == "--sync-root-ca" && has_value) {
    out.sync.extra_root_ca = argv[++i];
    return true;
  }
  return false;
}

void apply_sync_options(app::StartOptions& start, const SyncDriverOptions& options) {
  start.server = options.server;
  // Replaces the whole sync struct, so anything set in start.sync before this call is lost.
  start.sync = options.sync;
  start.workers.sync = options.worker;
}

}  // namespace zq::cmd
