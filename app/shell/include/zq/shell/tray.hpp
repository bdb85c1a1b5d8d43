#pragma once
// The menu-bar icon on this desktop: an Ayatana AppIndicator, i.e. a
// StatusNotifierItem with its menu exported over D-Bus (an XEmbed icon when
// no StatusNotifier watcher runs). The tooltip becomes the indicator's title;
// the padlocks are PNG files written to a folder and set by name. Hosts open
// the menu on any click and report no icon rectangle, so the left click's
// panel toggle goes to the menu's first entry ("打开浮动面板") and to a
// middle click (the item's SecondaryActivate), and TrayAnchor stays empty.
//
// refresh() may be called from any thread. The inputs are read off the main
// thread (they take the vault lock, which the event loop never waits for);
// icon, title and menu are applied on the main thread. A caller on another
// thread waits until they are applied (within a bound); on the main thread
// refresh only starts the work and returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <zq/app/app.hpp>
#include <zq/app/hooks.hpp>
#include <zq/app/tray.hpp>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace zq::shell {

class Tray final : public app::TrayHook, public std::enable_shared_from_this<Tray> {
 public:
  // `icon_dir` receives the two padlock images; `quit` ends the application
  // (called off the main thread once the vault is locked).
  Tray(app::App& app, std::filesystem::path icon_dir, std::function<void()> quit,
       std::chrono::milliseconds main_wait = std::chrono::seconds(10));
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Main thread, once: builds the indicator with the menu of the current
  // state and the title "Torvanel".
  std::expected<void, std::string> create();

  void refresh() override;

  // Main thread (tests): how many refreshes have been applied.
  std::uint64_t applied() const { return applied_.load(); }

 private:
  void apply(std::uint64_t seq, const app::tray::Inputs& in, bool with_title);
  void post(std::function<void()> work);

  app::App& app_;
  const std::filesystem::path icon_dir_;
  std::function<void()> quit_;
  const std::chrono::milliseconds main_wait_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  AppIndicator* indicator_ = nullptr;  // main thread only
  GtkWidget* menu_ = nullptr;          // main thread only: the menu shown now
  std::atomic<std::uint64_t> next_seq_{0};
  std::uint64_t shown_seq_ = 0;        // main thread only: the newest inputs shown
  std::atomic<std::uint64_t> applied_{0};
};

// The two padlocks as 32 × 32 RGBA pixels, black on transparent, rows from
// the top.
std::vector<std::uint8_t> padlock_pixels(bool open);

}  // namespace zq::shell
