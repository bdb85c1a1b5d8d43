#include <zq/shell/automation.hpp>

#include <charconv>

namespace zq::shell {

LaunchOptions parse_launch_options(int argc, const char* const* argv) {
  LaunchOptions o;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      o.automation = true;
    } else {
      o.unknown.emplace_back(arg);
    }
  }
  return o;
}

bool is_loopback_inspector_address(std::string_view address) {
  // The port follows the last colon; a bare "::1" before it is still one
  // host, since the port is required.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);

  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) return false;

  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    return host == "::1";
  }
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace zq::shell
