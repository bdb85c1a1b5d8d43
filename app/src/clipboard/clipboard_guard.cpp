#include <zq/app/clipboard_guard.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <sodium.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/platform.hpp>

namespace zq::app {

namespace {

// Copy number of the latest secret copy; a timer acts only while its own
// number is still the latest.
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

void clearing_timer(std::shared_ptr<Clipboard> clipboard, Digest digest, std::uint64_t number,
                    std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (g_generation.load() != number) return;  // a newer secret owns the clipboard
  auto current = clipboard->read_text();       // wiped when released
  if (!current) return;                        // no text (an image), or unreadable
  Digest now = digest_of(current->data(), current->size());
  if (sodium_memcmp(now.data(), digest.data(), now.size()) == 0) clipboard->clear();
}

}  // namespace

std::expected<void, std::string> copy_secret(const std::shared_ptr<Clipboard>& clipboard, std::string& text,
                                             std::chrono::milliseconds delay) {
  if (sodium_init() < 0) {
    wipe(text);
    return std::unexpected(std::string("libsodium 初始化失败"));
  }
  if (auto set = clipboard->set_text(text, /*secret=*/true); !set) {
    wipe(text);
    return std::unexpected(std::move(set.error()));
  }
  Digest digest = digest_of(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  wipe(text);
  std::uint64_t number = g_generation.fetch_add(1) + 1;
  try {
    std::thread(clearing_timer, clipboard, digest, number, delay).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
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
  auto copied = copy_secret(clipboard, text, std::chrono::seconds(secs));
  if (!copied) return std::unexpected(clipboard_error(copied.error()));
  return {};
}

std::uint64_t secret_copy_generation() noexcept { return g_generation.load(); }

CmdError clipboard_error(std::string_view text) {
  return CmdError::make(code::clipboard, std::string("写入剪贴板失败：") + std::string(text));
}

}  // namespace zq::app
