/*
 * Gathers the updater switches in UpdateOptions, builds the updater's configuration from them, and
 * registers a file mover that refuses chosen steps when asked. Options left out keep the start's
 * own values, except the endpoint, the public key and, without an endpoint, the waits. The restart
 * callback writes a line through the caller's function instead of launching anything.
 */
#include "update_options.hpp"

#include <cstdlib>

#include <zq/app/about.hpp>
#include <zq/app/updater.hpp>

namespace torvanel_cmd {

namespace {

// Port 9 (discard) on loopback: nothing listens there, so a check fails at
// once without leaving the machine.
constexpr const char* kNoUpdateSite = "http://127.0.0.1:9/update.json";

std::optional<std::int64_t> number(const char* text) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // Refusing negatives here also keeps the later cast of the minimum rate to an unsigned type from
  // wrapping to a huge number.
  if (end == text || *end != '\0' || v < 0) return std::nullopt;
  return v;
}

}  // namespace

bool parse_update_option(UpdateOptions& o, int argc, char** argv, int& i) {
  const std::string a = argv[i];
  if (a == "--update-worker") return true;  // the thread runs anyway; kept for old command lines
  if (a == "--no-update-worker") {
    o.worker = false;
    return true;
  }
  // The assignment itself yields true, so one statement sets the flag and reports the option as
  // taken.
  if (a == "--refuse-vault-move") return o.refuse_vault_move = true;
  if (a == "--refuse-wipe-delete") return o.refuse_wipe_delete = true;
  if (a == "--refuse-restart") return o.refuse_restart = true;
  if (i + 1 >= argc) return false;
  const char* value = argv[i + 1];
  if (a == "--update-endpoint" || a == "--update-pubkey" || a == "--update-target") {
    (a == "--update-endpoint" ? o.endpoint : a == "--update-pubkey" ? o.pubkey : o.target) = std::string(value);
  } else if (a == "--update-wake-ms" || a == "--update-stall-ms" || a == "--update-min-rate-bytes" ||
             a == "--update-rate-window-ms") {
    auto v = number(value);
    if (!v) return false;
    (a == "--update-wake-ms"           ? o.wake_ms
     : a == "--update-stall-ms"        ? o.stall_ms
     : a == "--update-min-rate-bytes" ? o.min_rate_bytes
                                       : o.rate_window_ms) = *v;
  } else {
    return false;
  }
  ++i;
  return true;
}

void apply_updater(zq::app::StartOptions& start, const UpdateOptions& o,
                   std::function<void(const std::string&)> write_line) {
  auto& config = start.updater;
  if (o.endpoint) {
    config.endpoint = *o.endpoint;
  } else {
    config.endpoint = kNoUpdateSite;
    config.first_wait = config.period = std::chrono::hours(24);
  }
  config.pubkey = o.pubkey.value_or("");
  if (o.target) config.target = *o.target;
  // Must follow the endpoint branch, so that an explicit wake time replaces the 24 hours set
  // there: with --update-wake-ms 50 and no endpoint, both waits are 50 ms.
  if (o.wake_ms) config.first_wait = config.period = std::chrono::milliseconds(*o.wake_ms);
  if (o.stall_ms) config.limits.stall = std::chrono::milliseconds(*o.stall_ms);
  if (o.min_rate_bytes) config.limits.min_rate_bytes = static_cast<std::uint64_t>(*o.min_rate_bytes);
  if (o.rate_window_ms) config.limits.rate_window = std::chrono::milliseconds(*o.rate_window_ms);
  // The lambda keeps its own copies of write_line and the flag, because it can run after this
  // function has returned. The line is written before the refusal, so a refused restart is still
  // recorded.
  config.restart = [write_line, refuse = o.refuse_restart](
                       const std::filesystem::path& target) -> std::expected<void, std::string> {
    zq::app::Json line = zq::app::Json::object({{"restart", target.string()}});
    write_line(line.dump(-1, ' ', false, zq::app::Json::error_handler_t::replace));
    if (refuse) return std::unexpected(std::string("Exec format error"));
    return {};
  };
  start.workers.updater = o.worker;
}

void install_mover(zq::app::App& app, const UpdateOptions& o) {
  if (o.refuse_vault_move || o.refuse_wipe_delete) {
    auto mover = std::make_shared<zq::app::about::VaultMover>();
    if (o.refuse_vault_move) {
      mover->move = [](const std::filesystem::path& from, const std::filesystem::path& to) -> std::error_code {
        // Only a source named vault.db is refused; other files are really renamed, and a failure
        // comes back as an error code rather than an exception.
        if (from.filename() == "vault.db") return std::make_error_code(std::errc::permission_denied);
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        return ec;
      };
    }
    if (o.refuse_wipe_delete)
      mover->remove = [](const std::filesystem::path&) { return std::make_error_code(std::errc::permission_denied); };
    // A step that was not asked to fail keeps the function VaultMover has by default. With neither
    // flag set, nothing is registered.
    app.registry().put(mover);
  }
}

}  // namespace torvanel_cmd
