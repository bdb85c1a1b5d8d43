#pragma once
// Clipboard guard: secrets leave the vault through the clipboard marked so
// that clipboard managers skip them, and are cleared again after a delay —
// but only if the clipboard still holds that same secret and no newer secret
// was copied meanwhile. Only a SHA-256 digest of the secret is kept for the
// comparison.
//
// Each copy gets a number, and a clearing check acts only while its number is
// the latest. The write to the clipboard and the number are taken under one
// lock, so the latest number always belongs to the secret the clipboard
// holds; two copies racing can never leave a secret that no check clears.
// That lock is held while the Clipboard runs: secret copies must not be made
// on the thread a Clipboard implementation hands its work to (the GTK main
// thread), which is why every secret copy runs off the event loop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <zq/app/cmd_error.hpp>

namespace zq::app {

class App;
class Clipboard;

// Runs the clearing checks after their delay. The application uses one
// sleeping thread per check; tests register their own and fire checks at will.
class ClearTimer {
 public:
  virtual ~ClearTimer() = default;
  // Runs `check` once `delay` has passed, on any thread. Must not run it
  // before returning.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> check) = 0;
};

// The timer used when none is given: a detached thread per check.
ClearTimer& thread_clear_timer();

// Copies `text` as a secret and starts its clearing check on `timer`. `text`
// is wiped before return on every path. The error is the clipboard's own text
// (no check is started then).
std::expected<void, std::string> copy_secret(const std::shared_ptr<Clipboard>& clipboard, std::string& text,
                                             std::chrono::milliseconds delay,
                                             ClearTimer& timer = thread_clear_timer());

// The same with the app's clipboard, the `clipboard_clear_secs` setting and
// the registered ClearTimer (else thread_clear_timer()); a failure is
// clipboard_error(). Call only without the vault lock and off the event loop.
CmdResult<void> copy_secret(App& app, std::string& text);

// Number of secret copies made so far in this process.
std::uint64_t secret_copy_generation() noexcept;

// "写入剪贴板失败：" followed by the clipboard's error text, code `clipboard`.
CmdError clipboard_error(std::string_view text);

}  // namespace zq::app
