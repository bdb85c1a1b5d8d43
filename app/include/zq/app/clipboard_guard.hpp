#pragma once
// Clipboard guard: secrets leave the vault through the clipboard marked so
// that clipboard managers skip them, and are cleared again after a delay —
// but only if the clipboard still holds that same secret and no newer secret
// was copied meanwhile. Only a SHA-256 digest of the secret is kept for the
// comparison.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <zq/app/cmd_error.hpp>

namespace zq::app {

class App;
class Clipboard;

// Copies `text` as a secret and starts its clearing timer. `text` is wiped
// before return on every path. The error is the clipboard's own text (no
// timer is started then).
std::expected<void, std::string> copy_secret(const std::shared_ptr<Clipboard>& clipboard,
                                             std::string& text, std::chrono::milliseconds delay);

// The same with the app's clipboard and the `clipboard_clear_secs` setting;
// a failure is clipboard_error(). Call only without the vault lock.
CmdResult<void> copy_secret(App& app, std::string& text);

// Number of secret copies made so far in this process.
std::uint64_t secret_copy_generation() noexcept;

// "写入剪贴板失败：" followed by the clipboard's error text, code `clipboard`.
CmdError clipboard_error(std::string_view text);

}  // namespace zq::app
