/*
 * Reads the command line into launch options, decides whether they are refused, and copies the
 * overrides into the start options. Parsing does not stop at a mistake: it records the first error
 * and gathers unknown arguments, and launch_refusal turns the result into a message.
 * apply_loopback does not look at the automation switch or at errors, so the refusal has to be
 * asked for first. The inspector address check stands apart from these steps.
 */
#include <zq/shell/automation.hpp>

#include <charconv>

#include <zq/app/start.hpp>
#include <zq/quota/quota.hpp>

namespace zq::shell {

namespace {

// The loopback options that take a text value as it is.
std::optional<std::string>* text_option(LoopbackOptions& l, std::string_view name) {
  if (name == "--server") return &l.server;
  if (name == "--sync-root-ca") return &l.sync_root_ca;
  if (name == "--update-endpoint") return &l.update_endpoint;
  if (name == "--update-pubkey") return &l.update_pubkey;
  if (name == "--quota-base") return &l.quota_base;
  return nullptr;
}

}  // namespace

bool LoopbackOptions::any() const {
  return server || sync_root_ca || update_endpoint || update_pubkey || quota_base || hosting_endpoint;
}

LaunchOptions parse_launch_options(int argc, const char* const* argv) {
  LaunchOptions o;
  bool loopback_seen = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    const std::string_view arg = argv[i];
    auto* text = text_option(o.loopback, arg);
    if (arg == "--automation") {
      o.automation = true;
    } else if (text != nullptr || arg == "--hosting-endpoint") {
      loopback_seen = true;
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        if (!o.error) o.error = std::string(arg) + " 缺少取值";
        // The first error is kept, and parsing goes on so that a later --automation is still
        // noticed.
        continue;
      }
      // The next argument is taken as the value whatever it looks like: "--server --automation"
      // sets the server to "--automation" and leaves automation off, which launch_refusal then
      // reports. A repeated option keeps its last accepted value.
      const std::string_view value = argv[++i];
      if (text != nullptr) {
        *text = std::string(value);
      } else if (app::hosting_endpoint_from(value)) {
        o.loopback.hosting_endpoint = std::string(value);
      } else if (!o.error) {
        o.error = "--hosting-endpoint 需要 scheme://host:port，现在是：" + std::string(value);
      }
    } else {
      o.unknown.emplace_back(arg);
    }
  }
  o.loopback_seen = loopback_seen;
  return o;
}

std::optional<std::string> launch_refusal(const LaunchOptions& o) {
  // Without the switch the message names the switch, whatever else is wrong.
  if (o.loopback_seen && !o.automation)
    return "--server、--sync-root-ca、--update-endpoint、--update-pubkey、--quota-base 和 "
           "--hosting-endpoint 只能与 --automation 一起使用（仅供测试）";
  return o.error;
}

void apply_loopback(const LoopbackOptions& l, app::StartOptions& start) {
  // Options that were not given leave the defaults in place.
  if (l.server) start.server = *l.server;
  if (l.sync_root_ca) start.sync.extra_root_ca = *l.sync_root_ca;
  if (l.update_endpoint) start.updater.endpoint = *l.update_endpoint;
  if (l.update_pubkey) start.updater.pubkey = *l.update_pubkey;
  if (l.quota_base) start.quota.probe.hosts = quota::Hosts::all_at(*l.quota_base);
  if (l.hosting_endpoint) start.hosting = app::hosting_endpoint_from(*l.hosting_endpoint);
}

bool is_loopback_inspector_address(std::string_view address) {
  // The port follows the last colon; a bare "::1" before it is still one
  // host, since the port is required.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  // "::1:9222" splits into "::1" and "9222"; a lone "::1" splits into ":" and "1" and fails the
  // host comparison.
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);

  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so "92a" is caught by comparing end with the end of
  // the port.
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) return false;

  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    // Brackets are accepted around the IPv6 address alone; "[localhost]:9222" is refused.
    return host == "::1";
  }
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace zq::shell
