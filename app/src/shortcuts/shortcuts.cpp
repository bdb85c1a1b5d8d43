// The global shortcuts: registration from the settings, the rules a new
// combination must pass, the pause while the front end records one, and
// the commands shortcut_info, set_shortcut and pause_shortcuts.

#include <cstdlib>
#include <system_error>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/log.hpp>
#include <zq/app/settings_commands.hpp>
#include <zq/app/shortcuts.hpp>

namespace zq::app::shortcuts {

namespace {

constexpr const char* kLog = "torvanel_lib::shortcuts";

constexpr const char* kUnreadable = "这个组合无法识别，请重新录制";
constexpr const char* kTaken = "这个组合已被其他程序占用，换一个试试";
constexpr const char* kRefused = "系统没有接受这个组合，换一个试试";
constexpr const char* kWayland = "Wayland 会话下全局快捷键可能不起作用（X11 会话可用）";

// The typing rules, with the keys named as this desktop's front end names
// them (Super for ⌘, Alt for ⌥, Ctrl for ⌃, Shift for ⇧).
constexpr const char* kNeedModifier = "至少要带 Super、Alt、Ctrl 中的一个，单按或只加 Shift 会挡住正常输入";
constexpr const char* kSuperOnly =
    "只用 Super 加一个键会占掉各程序里的常用快捷键（如 Super+S、Super+Space），请再加上 Shift、Alt 或 Ctrl";
constexpr const char* kAltTyping = "Alt 加字母、数字或符号在 Linux 上用来打开菜单和按下按钮（助记键），请再加上 Super 或 Ctrl";
constexpr const char* kCtrlTyping =
    "Ctrl 加字母是 Linux 文本框里的编辑快捷键（如 Ctrl+A 全选），请再加上 Super、Alt 或 Shift";

// A combination the user may not take, and the text that tells them what it is used for. The accel
// is run through parse before comparing, so its spelling need not be the canonical one.
struct Reserved {
  const char* accel;
  const char* label;
};
constexpr Reserved kReserved[] = {
    {"Control+Space", "切换输入法"},
    {"Control+Alt+Space", "切换输入法"},
    {"CommandOrControl+Shift+3", "截屏"},
    {"CommandOrControl+Shift+4", "截屏"},
    {"CommandOrControl+Shift+5", "截屏"},
    {"CommandOrControl+Shift+6", "截屏"},
    {"CommandOrControl+Alt+Escape", "强制退出"},
    {"CommandOrControl+Control+Q", "锁定屏幕"},
    {"CommandOrControl+Control+Space", "表情与符号"},
    {"CommandOrControl+Control+F", "全屏"},
};

// Returns a reference into s, so s must outlive it, and for the live settings the lock must be
// held while it is used.
const std::string& stored(const Settings& s, Which which) {
  return which == Which::panel ? s.shortcut_panel : s.shortcut_lock;
}

// The default record is built once, on the first call, and lives to the end of the program, so the
// reference stays valid.
const std::string& default_of(Which which) {
  static const Settings defaults;
  return stored(defaults, which);
}

// Either variable is enough. An empty WAYLAND_DISPLAY counts as unset.
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type != nullptr && std::string_view(type) == "wayland") || (display != nullptr && *display != '\0');
}

// True for F13 to F24, which may be used without a modifier. "F13" gives 1 * 10 + 3 = 13; "F12"
// gives 12 and fails, and "F5" fails on its length.
bool exempt(const std::string& key) {
  if (key.size() != 3 || key[0] != 'F') return false;
  const int n = (key[1] - '0') * 10 + (key[2] - '0');
  return n >= 13 && n <= 24;
}

CmdError invalid(std::string message) { return CmdError{std::string(code::shortcut_invalid), std::move(message)}; }

// The typing rules and the reserved table; nothing when `a` passes.
std::optional<CmdError> refusal(const Accel& a) {
  if (!exempt(a.key)) {
    const bool typing = is_typing_key(a.key);
    // Clearing the Shift bit leaves zero both for no modifier and for Shift alone.
    if ((a.mods & ~static_cast<unsigned>(kShift)) == 0) return invalid(kNeedModifier);
    // An exact comparison, so Super with any second modifier passes.
    if (a.mods == kSuper) return invalid(kSuperOnly);
    // Alt+K and Alt+Shift+K are refused, while Alt+F5 and Ctrl+Alt+K pass.
    if ((a.mods == kAlt || a.mods == (kAlt | kShift)) && typing) return invalid(kAltTyping);
    // Ctrl+K is refused and Ctrl+Shift+K passes. Ctrl+Space is not a typing key, so it is the
    // table below that stops it.
    if (a.mods == kCtrl && typing) return invalid(kCtrlTyping);
  }
  // Checked for the exempt keys too. The first matching row supplies the label in the message.
  for (const auto& r : kReserved) {
    if (parse(r.accel) == a) return invalid(std::string("这是系统“") + r.label + "”的快捷键，换一个吧");
  }
  return std::nullopt;
}

// The state of one shortcut for the front end. A registration error comes before the general
// Wayland notice, and a shortcut that is switched off (empty text) gets neither.
Json entry(const Settings& s, const std::map<Which, std::string>& errors, Which which) {
  Json e = Json::object();
  e["accel"] = stored(s, which);
  e["default"] = default_of(which);
  if (auto it = errors.find(which); it != errors.end()) {
    e["error"] = it->second;
  } else if (!stored(s, which).empty() && wayland_session()) {
    // The grabs work only for X11 clients; whether the compositor passes
    // the keys on cannot be told from here.
    e["error"] = kWayland;
  } else {
    e["error"] = nullptr;
  }
  return e;
}

CmdResult<void> store(App& app, Which which, const std::string& text) {
  auto r = update_settings(app.state(), [&](Settings& s) {
    (which == Which::panel ? s.shortcut_panel : s.shortcut_lock) = text;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// Checks, saves and registers a new combination, and puts the old one back if registering fails.
// Text that is empty or only white space skips the checks and switches the shortcut off.
CmdResult<Json> change(App& app, Which which, const std::string& accel) {
  std::string text;
  const auto first = accel.find_first_not_of(" \t\r\n\f\v");
  if (first != std::string::npos) {
    const auto last = accel.find_last_not_of(" \t\r\n\f\v");
    const auto parsed = parse(std::string_view(accel).substr(first, last - first + 1));
    if (!parsed) return std::unexpected(invalid(kUnreadable));
    if (auto no = refusal(*parsed)) return std::unexpected(*no);
    // The canonical text is what gets stored: " cmd+shift+k " is trimmed and saved as
    // "Super+Shift+K".
    text = canonical(*parsed);
  }

  std::string previous;
  {
    AppState& state = app.state();
    // Held only for this block. update_settings, called through store below, locks the same mutex.
    std::lock_guard lock(state.settings_mutex);
    const Which other = which == Which::panel ? Which::lock : Which::panel;
    if (!text.empty()) {
      auto mine = parse(text);
      // Compares parsed values, so different spellings of one combination still clash. An empty or
      // unreadable text for the other shortcut parses to nothing and can't clash.
      auto theirs = parse(stored(state.settings, other));
      if (mine && theirs && *mine == *theirs)
        return std::unexpected(invalid(std::string("和“") + label(other) + "”用了同一个组合"));
    }
    previous = stored(state.settings, which);
  }

  if (auto saved = store(app, which, text); !saved) return std::unexpected(saved.error());
  register_all(app);
  // Only this shortcut's own error undoes the change; trouble with the other one shows up in info.
  // Without a hub there is no record of errors and the change stands.
  if (auto failed = app.registry().get<ShortcutHub>() ? app.registry().get<ShortcutHub>()->error(which)
                                                      : std::nullopt) {
    if (auto saved = store(app, which, previous); !saved) return std::unexpected(saved.error());
    // Registers again so that the keys in force match the settings just restored. The reported
    // reason was copied into failed before this call replaces the hub's errors.
    register_all(app);
    return std::unexpected(CmdError{std::string(code::shortcut_unavailable), *failed});
  }
  return info(app);
}

// A value that is not a string equals neither text and gets the same error.
std::expected<Which, std::string> read_which(const Json& v) {
  if (v == "panel") return Which::panel;
  if (v == "lock") return Which::lock;
  return std::unexpected(std::string("unknown variant, expected `panel` or `lock`"));
}

}  // namespace

ShortcutHub::~ShortcutHub() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a timer can't miss it between testing the condition and going to
    // sleep.
    closing_ = true;
  }
  wake_.notify_all();
  // Joined without holding mutex_, which the timers need to wake up and finish. A std::thread
  // destroyed while still joinable would end the program.
  for (auto& t : timers_)
    if (t.thread.joinable()) t.thread.join();
}

std::optional<std::string> ShortcutHub::error(Which which) {
  std::lock_guard lock(mutex_);
  auto it = errors_.find(which);
  if (it == errors_.end()) return std::nullopt;
  return it->second;
}

// Returns a copy, so the caller can use it after the lock is gone.
std::map<Which, std::string> ShortcutHub::errors() {
  std::lock_guard lock(mutex_);
  return errors_;
}

bool ShortcutHub::paused() {
  std::lock_guard lock(mutex_);
  return pause_.has_value();
}

// Drops all grabs and sets them up again from the stored settings, then records the errors and
// ends any pause. It locks the hub's mutex_, so callers must not hold it.
void register_all(App& app) {
  const Settings s = settings_snapshot(app.state());
  auto* keys = app.registry().get<GlobalKeys>();
  if (keys != nullptr) keys->unregister_all();

  std::map<Which, std::string> errors;
  for (Which which : {Which::panel, Which::lock}) {
    const std::string& text = stored(s, which);
    if (text.empty()) continue;
    std::string error;
    if (auto accel = parse(text); !accel) {
      error = "无法识别的组合";
    } else if (keys != nullptr) {
      // Without GlobalKeys nothing is grabbed, and only texts that can't be parsed count as
      // errors.
      if (auto r = keys->register_accel(*accel); !r) error = r.error();
    }
    if (error.empty()) continue;
    log::get(kLog)->warn("全局快捷键 {}（{}）注册失败：{}", label(which), text, error);
    // The log keeps the raw reason, and the user gets one of three fixed texts chosen by the
    // phrase found in it. Anything with neither phrase counts as unreadable, the parse failure
    // above included.
    if (error.find(kTakenText) != std::string::npos)
      errors[which] = kTaken;
    else if (error.find(kRefusedText) != std::string::npos)
      errors[which] = kRefused;
    else
      errors[which] = kUnreadable;
  }

  if (auto* hub = app.registry().get<ShortcutHub>()) {
    // Errors and pause change under one lock. With pause_ empty, a timer still waiting finds that
    // its number no longer matches and does nothing.
    std::lock_guard lock(hub->mutex_);
    hub->errors_ = std::move(errors);
    hub->pause_.reset();
  }
}

Json info(App& app) {
  const Settings s = settings_snapshot(app.state());
  std::map<Which, std::string> errors;
  if (auto* hub = app.registry().get<ShortcutHub>()) errors = hub->errors();
  Json out = Json::object();
  out["panel"] = entry(s, errors, Which::panel);
  out["lock"] = entry(s, errors, Which::lock);
  return out;
}

CmdResult<Json> set_shortcut(App& app, Which which, const std::string& accel) {
  auto result = change(app, which, accel);
  // Any answer ends a pause in force, the refusals included.
  if (auto* hub = app.registry().get<ShortcutHub>(); hub != nullptr && hub->paused()) register_all(app);
  // Sent after refusals as well as successes.
  app.emit("shortcuts-changed", nullptr);
  return result;
}

// Pausing releases the grabs so that the front end can receive the keys being recorded. Resuming
// registers again only if a pause is in force, so a second resume does nothing.
void pause_shortcuts(App& app, bool paused) {
  auto hub = app.registry().shared<ShortcutHub>();
  if (!paused) {
    if (hub && hub->paused()) register_all(app);
    return;
  }
  if (auto* keys = app.registry().get<GlobalKeys>()) keys->unregister_all();
  if (!hub) return;
  std::unique_lock lock(hub->mutex_);
  // The number identifies this pause. If pause 2 starts while the timer of pause 1 is waiting,
  // timer 1 wakes to find 2 in pause_ and leaves it alone.
  const std::uint64_t value = ++hub->counter_;
  hub->pause_ = value;
  // Each pause has a timer of its own; it re-registers only when its pause
  // is still the one in force. Timers end early when the hub goes.
  // Timers that have ended are joined here rather than left to the end.
  std::erase_if(hub->timers_, [](ShortcutHub::Timer& t) {
    // Joining under the mutex can't deadlock: a timer sets done only after its last need to take
    // mutex_, and one that still held it would have kept this thread from getting here.
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  try {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Takes a raw pointer because the hub's destructor joins the thread. The thread first waits
    // for the mutex held here, so it can't run ahead of the push_back below.
    std::thread timer([h = hub.get(), &app, value, done] {
      std::unique_lock timer_lock(h->mutex_);
      const auto until = std::chrono::steady_clock::now() + h->pause_limit_;
      // Ends at the limit or when the hub closes; the condition guards against wake-ups without
      // cause.
      h->wake_.wait_until(timer_lock, until, [&] { return h->closing_; });
      if (!h->closing_ && h->pause_ == value) {
        // register_all locks the same mutex, so it must be free by then.
        timer_lock.unlock();
        log::get(kLog)->info("录制快捷键超时，恢复全局快捷键");
        register_all(app);
      }
      done->store(true);
    });
    hub->timers_.push_back({std::move(timer), std::move(done)});
  } catch (const std::system_error& e) {
    // Without its timer, a pause the front end never ends would leave the shortcuts off.
    fatal(std::string("启动快捷键计时线程：") + e.what());
  }
}

// Finds which shortcut a pressed combination belongs to, going by the settings as they are now.
// Returns nothing when neither matches, for example when the setting changed after the key was
// pressed.
std::optional<Which> which(App& app, const Accel& pressed) {
  const Settings s = settings_snapshot(app.state());
  if (auto panel = parse(s.shortcut_panel); panel && *panel == pressed) return Which::panel;
  if (auto lock = parse(s.shortcut_lock); lock && *lock == pressed) return Which::lock;
  return std::nullopt;
}

void add_shortcut_commands(CommandTable& table) {
  table.add_sync("shortcut_info", {}, [](Ctx& ctx) -> Outcome { return info(ctx.app); });
  table.add_sync("set_shortcut", {arg::record<Which>("which", read_which), arg::text("accel")},
                 [](Ctx& ctx) -> Outcome {
                   auto r = set_shortcut(ctx.app, ctx.args.get<Which>("which"), ctx.args.get<std::string>("accel"));
                   if (!r) return std::unexpected(r.error());
                   return std::move(*r);
                 });
  table.add_sync("pause_shortcuts", {arg::boolean("paused")}, [](Ctx& ctx) -> Outcome {
    pause_shortcuts(ctx.app, ctx.args.get<bool>("paused"));
    return Json(nullptr);
  });
}

}  // namespace zq::app::shortcuts
