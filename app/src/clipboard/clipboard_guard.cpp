#include <zq/app/clipboard_guard.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <sodium.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>
#include <zq/app/platform.hpp>

namespace zq::app {

namespace {

// Taken around each clipboard write together with its copy number, and
// around each clearing check, so that the latest number is always the one
// of the secret on the clipboard.
std::mutex g_copy_mutex;
// Copy number of the latest secret copy; changed only under g_copy_mutex.
std::atomic<std::uint64_t> g_generation{0};

using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

Digest digest_of(const unsigned char* data, std::size_t len) {
  Digest d{};
  crypto_hash_sha256(d.data(), data, len);
  return d;
}

void wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

void clearing_check(Clipboard& clipboard, const Digest& digest, std::uint64_t number) {
  // Held across the read and the clear: a copy made in between would
  // otherwise be cleared by this older check.
  std::lock_guard lock(g_copy_mutex);
  if (g_generation != number) return;     // a newer secret owns the clipboard
  auto current = clipboard.read_text();  // wiped when released
  if (!current) return;                  // no text (an image), or unreadable
  Digest now = digest_of(current->data(), current->size());
  if (sodium_memcmp(now.data(), digest.data(), now.size()) == 0) clipboard.clear();
}

class ThreadClearTimer final : public ClearTimer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> check) override {
    try {
      std::thread([delay, check = std::move(check)] {
        std::this_thread::sleep_for(delay);
        check();
      }).detach();
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
  }
};

}  // namespace

ClearTimer& thread_clear_timer() {
  static ThreadClearTimer timer;
  return timer;
}

std::expected<void, std::string> copy_secret(const std::shared_ptr<Clipboard>& clipboard, std::string& text,
                                             std::chrono::milliseconds delay, ClearTimer& timer) {
  if (sodium_init() < 0) {
    wipe(text);
    return std::unexpected(std::string("libsodium 初始化失败"));
  }
  if (on_event_loop()) {
    // The copy lock is held while the clipboard runs, and a clearing check
    // holding it may be waiting for this very thread.
    log::get("clipboard")->error("secret copied on the event-loop thread");
  }
  const Digest digest = digest_of(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::uint64_t number = 0;
  {
    std::lock_guard lock(g_copy_mutex);
    auto set = clipboard->set_text(text, /*secret=*/true);
    wipe(text);
    if (!set) return std::unexpected(std::move(set.error()));
    number = ++g_generation;
  }
  timer.after(delay, [clipboard, digest, number] { clearing_check(*clipboard, digest, number); });
  return {};
}

CmdResult<void> copy_secret(App& app, std::string& text) {
  std::uint32_t secs = 0;
  {
    AppState& state = app.state();
    std::lock_guard lock(state.settings_mutex);
    secs = state.settings.clipboard_clear_secs;
  }
  auto clipboard = app.require_shared<Clipboard>();
  ClearTimer* timer = app.registry().get<ClearTimer>();
  auto copied = copy_secret(clipboard, text, std::chrono::seconds(secs),
                            timer != nullptr ? *timer : thread_clear_timer());
  if (!copied) return std::unexpected(clipboard_error(copied.error()));
  return {};
}

std::uint64_t secret_copy_generation() noexcept { return g_generation.load(); }

CmdError clipboard_error(std::string_view text) {
  return CmdError::make(code::clipboard, std::string("写入剪贴板失败：") + std::string(text));
}

}  // namespace zq::app
