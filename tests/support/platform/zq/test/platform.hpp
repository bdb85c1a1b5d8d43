#pragma once
// The in-memory desktop of the headless driver and the in-process tests:
// one stand-in per platform facility, shared by both so that each exists
// once. Each stand-in records what it was asked; given a LineWriter it also
// reports each request as one JSON line (the driver's standard output), e.g.
//   {"clipboard": "<text>"}   {"opened": {...}}   {"notification": {...}}
//   {"save_dialog": {...}}    {"dialog": {...}}   {"window": {"op": ...}}
//
//   zq::test::MemoryPlatform m(write_line);
//   app::start(app, m.platform(), options);
//   m.dialogs->push("OK");     // the next message box answers "OK"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zq/app/app.hpp>
#include <zq/app/auto_lock.hpp>
#include <zq/app/dialogs.hpp>
#include <zq/app/json.hpp>
#include <zq/app/platform.hpp>
#include <zq/app/sshkeys.hpp>
#include <zq/app/windows.hpp>

namespace zq::app {
struct Platform;  // zq/app/start.hpp
}

namespace zq::test {

using app::Json;

// Writes one line of output; may be called from any thread. Null: nothing
// is written.
using LineWriter = std::function<void(const Json&)>;

// Every event as {"event", "payload"} (and "window" for a targeted one).
class LineEvents : public app::EventSink {
 public:
  explicit LineEvents(LineWriter write) : write_(std::move(write)) {}
  void emit(std::string_view name, const Json& payload) override;
  void emit_to(const std::string& window, std::string_view name, const Json& payload) override;

 private:
  LineWriter write_;
};

// Holds the text in wiped memory, as the desktop's clipboard would keep a
// secret. `fail` makes every write fail with "no clipboard".
class MemoryClipboard : public app::Clipboard {
 public:
  explicit MemoryClipboard(LineWriter write = {}) : write_(std::move(write)) {}
  std::expected<void, std::string> set_text(std::string_view text, bool secret) override;
  std::optional<core::SecretBytes> read_text() override;
  void clear() override;

  // Something that is not text takes the clipboard's place.
  void put_image();
  std::optional<std::string> text();
  bool secret();

  std::atomic<bool> fail{false};
  std::atomic<int> clears{0};

 private:
  LineWriter write_;
  std::mutex mutex_;
  std::optional<core::SecretBytes> text_;
  bool secret_ = false;
};

class MemoryOpener : public app::Opener {
 public:
  explicit MemoryOpener(LineWriter write = {}) : write_(std::move(write)) {}
  std::expected<void, std::string> url(const std::string& url) override;
  std::expected<void, std::string> open(app::Target target, const std::string& path) override;

 private:
  LineWriter write_;
};

// The desktop's input idle time, always zero: nothing locks for idleness.
class NoIdle : public app::IdleClock {
 public:
  std::chrono::duration<double> idle() override { return std::chrono::duration<double>::zero(); }
};

// Keeps each notification as "title｜body" until taken.
class RecordingNotifier : public app::Notifier {
 public:
  explicit RecordingNotifier(LineWriter write = {}) : write_(std::move(write)) {}
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override;
  std::vector<std::string> take();

 private:
  LineWriter write_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// Every save dialog answers the same path, or cancels without one.
class AnsweringSaveDialog : public app::SaveDialog {
 public:
  explicit AnsweringSaveDialog(std::optional<std::string> answer, LineWriter write = {})
      : answer_(std::move(answer)), write_(std::move(write)) {}
  std::optional<std::string> ask(const app::SaveRequest& r) override;

 private:
  std::optional<std::string> answer_;
  LineWriter write_;
};

// Pickers and message boxes answer from a queue: an array of paths or one
// path for a picker, a button label for a message box, null to cancel. An
// empty queue cancels.
class QueuedDialogs : public app::Dialogs {
 public:
  explicit QueuedDialogs(LineWriter write = {}) : write_(std::move(write)) {}
  void push(Json answer);
  std::vector<std::string> pick(const app::PickRequest& r) override;
  std::optional<std::string> message(const app::MessageRequest& r) override;

 private:
  Json next();
  LineWriter write_;
  std::mutex mutex_;
  std::deque<Json> answers_;
};

// The windows, as lines. With an answer mode it also plays the user of the
// agent's confirmation window, through that window's two commands.
class RecordingWindows : public app::WindowHost {
 public:
  using Call = std::function<std::optional<Json>(const std::string&, Json)>;
  RecordingWindows(LineWriter write, std::optional<std::string> answer, Call call);
  ~RecordingWindows() override;
  // Ends the answering thread; call before the commands it calls go away.
  void end();

  void show_main() override {
    panel_shown_ = false;  // the main window comes up in the panel's stead
    op("show_main");
  }
  void hide_main_window() override { op("hide_main"); }
  void hide_panel() override {
    panel_shown_ = false;
    op("hide_panel");
  }
  void show_panel() override {
    panel_shown_ = true;
    op("show_panel");
  }
  // Only the panel is ever seen: from show_panel until it is hidden.
  bool is_visible(const char* label) override { return std::string_view(label) == app::kPanelLabel && panel_shown_; }
  void on_panel_shortcut() override { op("panel_shortcut"); }
  void show_confirm() override;
  void hide_confirm() override { op("hide_confirm"); }
  void show_preview(const std::string&) override { op("show_preview"); }
  void close_preview() override { op("close_preview"); }
  void activate_app() override {}

 private:
  void op(const char* name);
  void answer_loop();
  LineWriter write_;
  std::optional<std::string> answer_;
  Call call_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t pokes_ = 0;
  bool ending_ = false;
  std::atomic<bool> panel_shown_{false};
  std::thread worker_;
};

// The screen-lock watch on a GLib main loop of its own (the driver has no
// main loop of its own to lend it).
// (An app::ScreenLockWatch.)
std::function<std::shared_ptr<void>(std::function<void(app::LockReason)>)> screen_lock_on_own_thread();

// One of each stand-in, every one writing through `write`.
struct MemoryPlatform {
  explicit MemoryPlatform(LineWriter write, std::optional<std::string> save_answer = std::nullopt,
                          std::optional<std::string> confirm_answer = std::nullopt,
                          RecordingWindows::Call call = {});
  std::shared_ptr<LineEvents> events;
  std::shared_ptr<MemoryClipboard> clipboard;
  std::shared_ptr<MemoryOpener> opener;
  std::shared_ptr<NoIdle> idle;
  std::shared_ptr<RecordingNotifier> notifier;
  std::shared_ptr<AnsweringSaveDialog> save_dialog;
  std::shared_ptr<QueuedDialogs> dialogs;
  std::shared_ptr<RecordingWindows> windows;
  // The facilities above as the start-up takes them, with the screen-lock watch.
  app::Platform platform() const;
};

}  // namespace zq::test
