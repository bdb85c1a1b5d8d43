#pragma once
// App: the application handle that command bodies, the change notifier and
// the workers share. It owns the registry of shared state (AppState, hubs,
// platform facilities), the channel of events to the front end and the async
// runtime. One per process (tests may build several in turn).

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include <zq/app/json.hpp>
#include <zq/app/registry.hpp>
#include <zq/app/runtime.hpp>

namespace zq::app {

struct AppState;

// Receives every event sent to the front end.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Every window.
  virtual void emit(std::string_view name, const Json& payload) = 0;
  // The window labelled `window` only; nothing when there is no such window.
  // A sink without windows treats it as any other event.
  virtual void emit_to(const std::string& window, std::string_view name, const Json& payload) {
    (void)window;
    emit(name, payload);
  }
};

// Logs `what` and ends the process: broken invariants (a missing AppState,
// a failed thread start) are not recoverable.
[[noreturn]] void fatal(std::string_view what);

// Thrown by App::require when a facility is not registered. Inside a command
// body the dispatcher answers it as a failure before the body (a JSON
// string); anywhere else nothing catches it and the process ends.
class StateNotRegistered : public std::logic_error {
 public:
  explicit StateNotRegistered(const std::type_info& type);
  // The readable name of the missing type, e.g. "zq::app::Clipboard".
  const std::string& type_name() const noexcept { return type_name_; }

 private:
  std::string type_name_;
};

class App {
 public:
  App();
  ~App();  // stops the runtime before anything it might touch goes away
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& registry() noexcept { return registry_; }

  // The registered AppState. Registered before any command or thread can
  // run; were it missing, this throws StateNotRegistered like require.
  AppState& state();

  // The registered T (platform facilities, registered before the first
  // command). Throws StateNotRegistered when it is missing.
  template <class T>
  T& require() {
    T* p = registry_.get<T>();
    if (p == nullptr) throw StateNotRegistered(typeid(T));
    return *p;
  }
  // The same, shared (for work that outlives the call, such as a timer).
  template <class T>
  std::shared_ptr<T> require_shared() {
    auto p = registry_.shared<T>();
    if (p == nullptr) throw StateNotRegistered(typeid(T));
    return p;
  }

  void set_event_sink(std::shared_ptr<EventSink> sink);
  // Sends `name` with `payload` to every window; never fails (without a sink
  // the event goes nowhere).
  void emit(std::string_view name, const Json& payload = nullptr) noexcept;
  // Sends `name` to the window labelled `window` only; never fails.
  void emit_to(const std::string& window, std::string_view name, const Json& payload = nullptr) noexcept;

  // The async runtime, created on first use.
  Runtime& runtime();
  // Stops the runtime (tasks already queued finish first).
  void shutdown();

 private:
  StateRegistry registry_;
  std::mutex sink_mutex_;
  std::shared_ptr<EventSink> sink_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
};

// True on the thread that runs synchronous command bodies (the event loop)
// while it runs one. Lets code that may block on the vault lock notice that
// it was called where waiting would freeze the windows.
bool on_event_loop() noexcept;

class EventLoopScope {
 public:
  EventLoopScope() noexcept;
  ~EventLoopScope();
  EventLoopScope(const EventLoopScope&) = delete;
  EventLoopScope& operator=(const EventLoopScope&) = delete;

 private:
  bool previous_;
};

}  // namespace zq::app
