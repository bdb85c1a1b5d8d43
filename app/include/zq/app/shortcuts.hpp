#pragma once
// The two global shortcuts: one summons the quick panel, one locks the vault.
//
// Accelerator texts are modifier names and one key joined by "+"
// ("CommandOrControl+Shift+Space"). On this desktop "CommandOrControl" and
// "Control" both mean Ctrl, "Super" (also written "Command") is the logo
// key; the typing rules treat Super as the primary modifier and Ctrl as the
// text-editing one. The canonical text writes Ctrl as "CommandOrControl",
// so the stored defaults stay as they are.
//
// The platform's grab facility is behind GlobalKeys; the desktop shell
// registers an X11 one, the headless driver none (registration then always
// succeeds and nothing is grabbed).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>

namespace zq::app {

class App;
class CommandTable;

namespace shortcuts {

enum Mod : unsigned { kCtrl = 1, kSuper = 2, kAlt = 4, kShift = 8 };

// A parsed accelerator: its modifiers and its key as a W3C `code` name
// ("KeyA", "Digit5", "Space", "F13", "ArrowUp"…). Two texts that denote the
// same combination parse to equal values.
struct Accel {
  unsigned mods = 0;
  std::string key;
  friend bool operator==(const Accel&, const Accel&) = default;
};

// Reads an accelerator; modifier and key names are taken without regard to
// case. Nothing when it is not one key with any modifiers.
std::optional<Accel> parse(std::string_view text);
// "CommandOrControl", "Super", "Alt", "Shift", then the key (letters and
// digits shortened: "KeyA" → "A").
std::string canonical(const Accel& accel);
// Letters, main-row digits and the eleven punctuation keys.
bool is_typing_key(std::string_view code);

enum class Which { panel, lock };
const char* to_string(Which which) noexcept;   // "panel", "lock"
const char* label(Which which) noexcept;       // "呼出面板", "立即锁定"

// Messages of a refused registration, chosen from the facility's error text.
inline constexpr const char* kTakenText = "already registered";
inline constexpr const char* kRefusedText = "Unable to register";

// Grabs global key combinations. Calls come from any thread; an
// implementation carries them to the thread its facility needs.
class GlobalKeys {
 public:
  virtual ~GlobalKeys() = default;
  // Drops every grab of the application.
  virtual void unregister_all() = 0;
  // Grabs `accel`. The error text contains kTakenText when another program
  // holds the combination and kRefusedText when the system cannot grab it.
  virtual std::expected<void, std::string> register_accel(const Accel& accel) = 0;
};

// Registration errors and the pause while the front end records a
// combination. Registered by set-up; the pause timers end with it.
class ShortcutHub {
 public:
  // How long a pause lasts without pause_shortcuts(false).
  explicit ShortcutHub(std::chrono::milliseconds pause_limit = std::chrono::seconds(60))
      : pause_limit_(pause_limit) {}
  ~ShortcutHub();
  ShortcutHub(const ShortcutHub&) = delete;
  ShortcutHub& operator=(const ShortcutHub&) = delete;

  std::optional<std::string> error(Which which);
  std::map<Which, std::string> errors();
  bool paused();

 private:
  friend void register_all(App& app);
  friend void pause_shortcuts(App& app, bool paused);

  const std::chrono::milliseconds pause_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Which, std::string> errors_;
  std::optional<std::uint64_t> pause_;
  std::uint64_t counter_ = 0;
  bool closing_ = false;
  struct Timer {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Timer> timers_;
};

// Unregisters everything, registers both shortcuts from the settings,
// replaces the hub's error map and ends a pause.
void register_all(App& app);
// {"panel": entry, "lock": entry}; entry = {accel, default, error}.
Json info(App& app);
CmdResult<Json> set_shortcut(App& app, Which which, const std::string& accel);
void pause_shortcuts(App& app, bool paused);
// Which shortcut `pressed` is by the current settings (the panel first).
std::optional<Which> which(App& app, const Accel& pressed);

// shortcut_info, set_shortcut, pause_shortcuts.
void add_shortcut_commands(CommandTable& table);

}  // namespace shortcuts
}  // namespace zq::app
