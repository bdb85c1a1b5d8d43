#pragma once
// The global shortcuts' grabs on this desktop: keybinder (X11 key grabs on
// the display's root window). Grabs are made and dropped on the main
// thread; calls from other threads wait for it, within a bound, so a main
// loop that has ended costs a failed registration rather than a stall.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <zq/app/app.hpp>
#include <zq/app/shortcuts.hpp>

namespace zq::shell {

// The X key-symbol name of a key code name ("KeyA" → "a", "ArrowUp" → "Up");
// empty when the key has none.
std::string x_keysym(const std::string& code);

// Made with std::make_shared on the main thread, after gtk_init.
class KeybinderKeys final : public app::shortcuts::GlobalKeys, public std::enable_shared_from_this<KeybinderKeys> {
 public:
  explicit KeybinderKeys(app::App& app, std::chrono::milliseconds main_wait = std::chrono::seconds(10));
  ~KeybinderKeys() override;

  void unregister_all() override;
  std::expected<void, std::string> register_accel(const app::shortcuts::Accel& accel) override;

 private:
  template <class F>
  auto on_main(F work, decltype(work()) fallback) -> decltype(work());
  void unbind_on_main();
  std::expected<void, std::string> bind_on_main(const app::shortcuts::Accel& accel);
  static void on_key(const char* keystring, void* self);

  app::App& app_;
  const std::chrono::milliseconds main_wait_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::map<std::string, app::shortcuts::Accel> bound_;  // main thread only
};

}  // namespace zq::shell
