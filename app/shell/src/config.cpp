/*
 * Assembles the application's fixed settings into one AppConfig: version, updater settings, window
 * permissions, a drawn icon and the asset table. build_app_config throws when the version or the
 * development address is malformed. build_on_config_thread runs such a builder on a thread with an
 * 8 MiB stack and joins it. A failure there ends the process, so the caller either receives a
 * complete value or does not return.
 */
#include <zq/shell/config.hpp>

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>

#include <zq/app/about.hpp>
#include <zq/app/paths.hpp>

namespace zq::shell {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Accepts exactly three unsigned numbers joined by dots. "1.2.3" passes, "1.2" fails at the
// missing second dot, and "1.2.3-beta" fails because text is left over.
Version parse_version(const std::string& text) {
  Version v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // from_chars takes no sign or leading space for an unsigned value and reports overflow through
    // ec, so all of these are refused here.
    if (ec != std::errc() || next == p) throw std::runtime_error("malformed version: " + text);
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::runtime_error("malformed version: " + text);
      ++p;
    }
  }
  if (p != end) throw std::runtime_error("malformed version: " + text);
  return v;
}

// Denies by default: an unlisted window label gets nothing, and the call name must match an entry
// exactly.
bool AppConfig::permits(const std::string& label, const std::string& call) const {
  auto it = window_permissions.find(label);
  return it != window_permissions.end() && it->second.contains(call);
}

namespace {

constexpr const char* kDevUrl = "http://localhost:1420/";
constexpr const char* kUpdateEndpoint = "https://torvanel.app/downloads/update.json";
// The minisign public key (file form, base64) that release updates are signed with.
constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzc3RTg1MTk4Mjg4QTFCNwpSV1Mzb1lpQ0dZVitkMmNFaHJKMGhGTXhk"
    "S25JTUMzK2JFNW5sUHFrN25xRUtFN1JSaHBoYU5XUgo=";

// The application's mark: a white padlock with a round keyhole on an orange
// square with rounded corners, transparent outside them.
std::vector<std::uint8_t> draw_icon() {
  constexpr int n = 32;
  std::vector<std::uint8_t> px(n * n * 4, 0);
  // Clamps the point into the rectangle shrunk by r, then measures the distance to the clamped
  // point, so only the corners are rounded. For the 32-pixel square with r = 7, the centre of
  // pixel (0,0) clamps to (7,7); its squared distance 84.5 exceeds 49, so it stays transparent. r
  // must not exceed half a side, or the clamp bounds cross.
  auto inside_rounded = [](double x, double y, double x0, double y0, double x1, double y1, double r) {
    double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= x0 && x <= x1 && y >= y0 && y <= y1;
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      double fx = x + 0.5, fy = y + 0.5;
      std::uint8_t* p = &px[(y * n + x) * 4];
      if (!inside_rounded(fx, fy, 0, 0, 32, 32, 7)) continue;
      p[0] = 0xF2, p[1] = 0x7A, p[2] = 0x1A, p[3] = 0xFF;  // orange
      double ring = std::hypot(fx - 16, fy - 13);
      bool shackle = fy <= 14 && ring >= 4 && ring <= 6.5;
      bool body = inside_rounded(fx, fy, 8, 13, 24, 26, 2);
      bool keyhole = std::hypot(fx - 16, fy - 19) <= 2.2;
      // The keyhole is left in the orange already painted, not drawn over the white.
      if ((shackle || body) && !keyhole) p[0] = p[1] = p[2] = 0xFF;
    }
  }
  return px;
}

}  // namespace

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = "Torvanel";
  c.version = parse_version(std::string(app::about::app_version()));
  c.identifier = app::kAppIdentifier;
  c.package_name = c.product_name;
  c.package_authors = "";
  c.package_description = c.product_name + " 开发者的本地加密保险库";
  c.package_name_lower = "torvanel";
  c.dev_url = kDevUrl;
  // rfind with position 0 matches only at the start, so this is a prefix test.
  if (c.dev_url.rfind("http://localhost:", 0) != 0 && c.dev_url.rfind("http://127.0.0.1:", 0) != 0)
    throw std::runtime_error("malformed development address: " + c.dev_url);
  c.frontend_dist = "../dist";
  c.csp = kContentSecurityPolicy;
  c.updater = nlohmann::ordered_json::object();
  // The set-up code in run.cpp reads element 0 of this array and the pubkey string, so both must
  // stay present in these shapes.
  c.updater["endpoints"] = nlohmann::ordered_json::array({kUpdateEndpoint});
  c.updater["pubkey"] = kUpdaterPubkey;
  c.updater["requireSignedVersion"] = true;
  c.updater["windows"] = {{"installMode", "passive"}};
  for (const char* label : {"main", "panel", "confirm", "preview", "webapp"})
    c.window_permissions[label] = {"event:listen", "event:unlisten"};
  c.icon_rgba = draw_icon();
  c.assets = asset_table();
  return c;
}

namespace {

struct ConfigJob {
  AppConfig (*build)();
  std::optional<AppConfig> result;
  bool panicked = false;
};

void* run_config_job(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  // Linux limits a thread name to 15 characters; a longer one is refused and the name is not set.
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    job->result = job->build();
  } catch (...) {
    // An exception must not leave a thread's start function, as that would terminate the process
    // before the caller could report it.
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

AppConfig build_on_config_thread(AppConfig (*build)()) {
  // The job lives on this stack frame while the new thread writes to it, so the join below must
  // come before any return.
  ConfigJob job{build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) == 0 &&
                 pthread_create(&thread, &attr, run_config_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    // _Exit skips exit handlers and static destructors and need not flush streams, hence the
    // explicit flush before it.
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace zq::shell
