/*
 * Grabs global shortcuts through keybinder and passes their presses to the application. Public
 * calls may come from any thread: on_main moves the work to the main thread and waits a limited
 * time for it, while bind_on_main and unbind_on_main do the grabbing and releasing there. The
 * table bound_ links each grabbed key string to its accelerator, and on_key uses it to find what
 * was pressed. It has no lock, so it must be touched only on the main thread.
 */
#include <zq/shell/global_keys.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <zq/app/windows.hpp>
#include <zq/shell/main_loop.hpp>

namespace zq::shell {

namespace {

struct Named {
  const char* code;
  const char* keysym;
};
// Key codes whose X name follows no pattern; x_keysym handles letters, digits, numpad digits and
// function keys before looking here.
constexpr Named kKeysyms[] = {
    {"Space", "space"},        {"Enter", "Return"},          {"Tab", "Tab"},
    {"Escape", "Escape"},      {"Backspace", "BackSpace"},   {"Delete", "Delete"},
    {"Insert", "Insert"},      {"Home", "Home"},             {"End", "End"},
    {"PageUp", "Page_Up"},     {"PageDown", "Page_Down"},    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},     {"ArrowLeft", "Left"},        {"ArrowRight", "Right"},
    {"Backquote", "grave"},    {"Backslash", "backslash"},   {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"}, {"Comma", "comma"},   {"Equal", "equal"},
    {"Minus", "minus"},        {"Period", "period"},         {"Quote", "apostrophe"},
    {"Semicolon", "semicolon"}, {"Slash", "slash"},          {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"}, {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"}, {"NumpadDecimal", "KP_Decimal"}, {"NumpadEnter", "KP_Enter"},
};

// The result is both what keybinder parses and the key into bound_, so one accelerator must always
// give the same text. Ctrl and Shift with l gives "<Ctrl><Shift>l".
std::string keystring(const app::shortcuts::Accel& a, const std::string& keysym) {
  using namespace app::shortcuts;
  std::string s;
  if (a.mods & kCtrl) s += "<Ctrl>";
  if (a.mods & kSuper) s += "<Super>";
  if (a.mods & kAlt) s += "<Alt>";
  if (a.mods & kShift) s += "<Shift>";
  return s + keysym;
}

}  // namespace

// Translates a key code to an X key symbol name, or to an empty string when unknown. "KeyL"
// becomes "l" (76 + 32 = 108), "Digit7" becomes "7", "Numpad5" becomes "KP_5", and "F12" stays as
// it is. The length checks let names such as "NumpadAdd" fall through to the table.
std::string x_keysym(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key")) return std::string(1, static_cast<char>(code[3] + 32));
  if (code.size() == 6 && code.starts_with("Digit")) return code.substr(5);
  if (code.size() == 7 && code.starts_with("Numpad")) return "KP_" + code.substr(6);
  if (code.size() >= 2 && code[0] == 'F' && code.find_first_not_of("0123456789", 1) == std::string::npos) return code;
  for (const auto& n : kKeysyms)
    if (code == n.code) return n.keysym;
  return {};
}

KeybinderKeys::KeybinderKeys(app::App& app, std::chrono::milliseconds main_wait) : app_(app), main_wait_(main_wait) {
  keybinder_init();
  // Compare presses by the key's unshifted symbol and every modifier held:
  // "cooked" matching drops Shift from a shifted letter, so Ctrl+Shift+L
  // would never match its own grab.
  keybinder_set_use_cooked_accelerators(FALSE);
}

KeybinderKeys::~KeybinderKeys() {
  // Unbinds directly, since unregister_all goes through a weak pointer that can no longer be
  // locked once destruction has begun.
  if (std::this_thread::get_id() == main_thread_) unbind_on_main();
}

// Runs work on the main thread and returns its result, or fallback if the loop is closing or does
// not start the work in time. On the main thread it runs at once, as waiting there would block the
// very loop that has to run it.
template <class F>
auto KeybinderKeys::on_main(F work, decltype(work()) fallback) -> decltype(work()) {
  using R = decltype(work());
  if (std::this_thread::get_id() == main_thread_) return work();
  // Nothing would run it once the main loop has stopped.
  if (main_loop_closing()) return fallback;
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<R> result;
    bool abandoned = false;  // the caller gave up and reported the fallback
  };
  // Shared by caller and job, because after a timeout the job may still be queued when the caller
  // has returned.
  auto slot = std::make_shared<Slot>();
  auto* job = new std::function<void()>([slot, work = std::move(work)]() mutable {
    // Held throughout, so the caller either gets this result or has given
    // up before it starts: a grab reported as failed never happens later.
    std::lock_guard lock(slot->mutex);
    if (slot->abandoned) return;
    slot->result = work();
    slot->done.notify_all();
  });
  // Always queued: invoking would run it right here, on this thread, while
  // no thread owns the default context.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  std::unique_lock lock(slot->mutex);
  // The wait must retake the mutex before it can time out, and a running job holds it. With a 100
  // ms limit, a job begun at 99 ms and taking 50 ms still delivers its result, so the limit covers
  // the start of the work and not its length.
  if (!slot->done.wait_for(lock, main_wait_, [&] { return slot->result.has_value(); })) {
    slot->abandoned = true;
    return fallback;
  }
  return std::move(*slot->result);
}

void KeybinderKeys::unregister_all() {
  // A queued job can outlive this object, so it holds a weak pointer and does nothing if the
  // object has gone.
  std::weak_ptr<KeybinderKeys> weak = weak_from_this();
  on_main(
      [weak] {
        if (auto self = weak.lock()) self->unbind_on_main();
        // on_main stores its result in an optional, which cannot hold void, so the job returns a
        // dummy value.
        return true;
      },
      false);
}

std::expected<void, std::string> KeybinderKeys::register_accel(const app::shortcuts::Accel& accel) {
  std::weak_ptr<KeybinderKeys> weak = weak_from_this();
  using R = std::expected<void, std::string>;
  return on_main(
      [weak, accel]() -> R {
        auto self = weak.lock();
        if (!self) return std::unexpected(std::string(app::shortcuts::kRefusedText) + ": shutting down");
        return self->bind_on_main(accel);
      },
      R(std::unexpected(std::string(app::shortcuts::kRefusedText) + ": the main loop did not answer")));
}

void KeybinderKeys::unbind_on_main() {
  if (std::this_thread::get_id() != main_thread_) return;
  for (const auto& [ks, accel] : bound_) keybinder_unbind_all(ks.c_str());
  bound_.clear();
}

std::expected<void, std::string> KeybinderKeys::bind_on_main(const app::shortcuts::Accel& accel) {
  if (std::this_thread::get_id() != main_thread_)
    return std::unexpected(std::string(app::shortcuts::kRefusedText) + ": not on the main thread");
  // An unknown code gives an empty name and keyval 0, and GDK answers a name it does not know with
  // VoidSymbol; both are refused below.
  const std::string sym = x_keysym(accel.key);
  const guint keyval = sym.empty() ? 0 : gdk_keyval_from_name(sym.c_str());
  GdkDisplay* display = gdk_display_get_default();
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol || display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return std::unexpected(std::string(app::shortcuts::kRefusedText) + ": no key symbol for " + accel.key);
  // A key symbol this keyboard has no key for can never be pressed.
  if (XKeysymToKeycode(gdk_x11_display_get_xdisplay(display), keyval) == 0)
    return std::unexpected(std::string(app::shortcuts::kRefusedText) + ": no key for " + sym);
  const std::string ks = keystring(accel, sym);
  // keybinder keeps this raw pointer for on_key, so the binding has to be removed before the
  // object goes away.
  if (!keybinder_bind(ks.c_str(), &KeybinderKeys::on_key, this))
    return std::unexpected("HotKey " + ks + " " + app::shortcuts::kTakenText + " by another program");
  // Recorded only after a successful grab, so unbind_on_main releases just what was bound here.
  bound_[ks] = accel;
  return {};
}

// The accelerator's role is looked up at each press, not stored at binding time. One that matches
// no current shortcut is still reported, as none.
void KeybinderKeys::on_key(const char* keystring, void* data) {
  auto* self = static_cast<KeybinderKeys*>(data);
  auto it = self->bound_.find(keystring);
  if (it == self->bound_.end()) return;
  // keybinder reports presses only; releases never reach here.
  auto which = app::shortcuts::which(self->app_, it->second);
  app::AppShortcut shortcut = app::AppShortcut::none;
  if (which) shortcut = *which == app::shortcuts::Which::panel ? app::AppShortcut::panel : app::AppShortcut::lock;
  app::on_global_shortcut(self->app_, shortcut, true);
}

}  // namespace zq::shell
