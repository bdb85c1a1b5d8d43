#pragma once
// The desktop facilities the application frame uses, as small interfaces.
// native/ has the Linux implementations (GTK clipboard, XScreenSaver idle
// time, xdg-open); the headless driver registers in-memory stand-ins. Each
// is registered in the StateRegistry under the interface type.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <zq/core/secret_bytes.hpp>

namespace zq::app {

// The system clipboard. Implementations may be called from any thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Replaces the clipboard's contents with `text` as plain text. With
  // `secret`, the entry also carries the marker that tells clipboard
  // managers not to record it, and the implementation keeps its copy of the
  // text only in memory that is wiped once the entry is cleared or replaced.
  // The error is the facility's own text.
  virtual std::expected<void, std::string> set_text(std::string_view text, bool secret) = 0;

  // The clipboard's current text; nothing when it holds no text or cannot be
  // read. The buffer is wiped on release.
  virtual std::optional<core::SecretBytes> read_text() = 0;

  // Empties the clipboard; failures are ignored.
  virtual void clear() = 0;
};

// Where open::open sends a local path.
enum class Target { terminal, editor, folder };

// Hands URLs and paths to other programs. Implementations start them as
// argument lists, never through a shell. Errors are texts for the user.
class Opener {
 public:
  virtual ~Opener() = default;
  // `url` has been checked by open::url: an http, https or mailto URL.
  virtual std::expected<void, std::string> url(const std::string& url) = 0;
  // `path` is absolute.
  virtual std::expected<void, std::string> open(Target target, const std::string& path) = 0;
};

// System-wide time since the last input event of any kind.
class IdleClock {
 public:
  virtual ~IdleClock() = default;
  // Never negative. Zero when the system cannot tell (no display).
  virtual std::chrono::duration<double> idle() = 0;
};

// System notifications (a title and a body). Implementations may be called
// from any thread. The error is the facility's own text.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

}  // namespace zq::app
