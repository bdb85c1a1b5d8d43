#pragma once
// Linux implementations of the application frame's desktop facilities.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <zq/app/platform.hpp>

namespace zq::native {

// The CLIPBOARD selection through GTK 3. Create it on the GTK main thread
// after gtk_init; calls from other threads are run on the main thread (whose
// loop must be running) and wait for it.
//
// A secret is offered with the target "x-kde-passwordManagerHint" = "secret"
// next to the text targets, so clipboard managers do not record it. As the
// X11 owner of the selection the application must keep the text to answer
// pastes; it lives in a buffer that is wiped as soon as the entry is cleared
// or another client takes the clipboard over.
class GtkSystemClipboard : public app::Clipboard {
 public:
  GtkSystemClipboard();
  ~GtkSystemClipboard() override;

  std::expected<void, std::string> set_text(std::string_view text, bool secret) override;
  std::optional<core::SecretBytes> read_text() override;
  void clear() override;

  // Number of secret buffers alive (0 or 1): for tests and diagnostics.
  static int secrets_held() noexcept;

 private:
  std::thread::id main_thread_;
};

// Input idle time from the X server (XScreenSaverQueryInfo). Without a
// display (or without the extension) the idle time is always zero, so only
// the sleep rule of auto-lock applies.
class X11IdleClock : public app::IdleClock {
 public:
  X11IdleClock();
  ~X11IdleClock() override;
  std::chrono::duration<double> idle() override;
  bool has_display() const noexcept { return display_ != nullptr; }

 private:
  std::mutex mutex_;
  void* display_ = nullptr;  // Display*
  bool extension_ = false;
};

// Starts other programs as argument lists (posix_spawnp, never a shell):
// URLs and folders with xdg-open, a terminal with x-terminal-emulator in
// the folder, the editor with VS Code's `code` launcher. Programs are looked
// up on PATH. No argument after the program name may begin with "-".
class SpawnOpener : public app::Opener {
 public:
  std::expected<void, std::string> url(const std::string& url) override;
  std::expected<void, std::string> open(app::Target target, const std::string& path) override;
};

// System notifications through libnotify (the desktop's
// org.freedesktop.Notifications service on the session bus). May be called
// from any thread; each call waits for the service's answer. Without a
// session bus or a notification service `show` fails with the bus's text.
class LibnotifyNotifier : public app::Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name = "Torvanel");
  ~LibnotifyNotifier() override;
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override;

 private:
  std::mutex mutex_;
  std::string app_name_;
  bool initialised_ = false;
};

}  // namespace zq::native
