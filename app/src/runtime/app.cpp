#include <zq/app/app.hpp>

#include <cxxabi.h>

#include <cstdlib>

#include <zq/app/app_state.hpp>
#include <zq/app/log.hpp>

namespace zq::app {

void fatal(std::string_view what) {
  log::get("app")->critical("fatal: {}", what);
  log::get("app")->flush();
  std::abort();
}

namespace {

std::string readable(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

}  // namespace

StateNotRegistered::StateNotRegistered(const std::type_info& type)
    : std::logic_error("state not registered: " + readable(type)), type_name_(readable(type)) {}

App::App() {
  // The vault core logs under "vault" when it finds one; registering it here
  // sends those lines to our sinks instead of spdlog's console default, which
  // would write into the headless driver's answer stream.
  log::get("vault");
}

App::~App() {
  shutdown();
  registry_.clear();
}

AppState& App::state() {
  AppState* s = registry_.get<AppState>();
  if (s == nullptr) throw StateNotRegistered(typeid(AppState));
  return *s;
}

void App::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

namespace {

// A failed send is ignored, as for a closed window.
template <class Send>
void send_guarded(std::mutex& m, const std::shared_ptr<EventSink>& held, std::string_view name, Send send) noexcept {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(m);
    sink = held;
  }
  if (!sink) return;
  try {
    send(*sink);
  } catch (const std::exception& e) {
    log::get("app")->debug("event {} not sent: {}", name, e.what());
  }
}

}  // namespace

void App::emit(std::string_view name, const Json& payload) noexcept {
  send_guarded(sink_mutex_, sink_, name, [&](EventSink& s) { s.emit(name, payload); });
}

void App::emit_to(const std::string& window, std::string_view name, const Json& payload) noexcept {
  send_guarded(sink_mutex_, sink_, name, [&](EventSink& s) { s.emit_to(window, name, payload); });
}

Runtime& App::runtime() {
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
  return *runtime_;
}

void App::shutdown() {
  // Reading runtime_ races only with a first runtime() call; the owner calls
  // shutdown after its last dispatch.
  if (runtime_) runtime_->stop();
}

namespace {
thread_local bool t_on_event_loop = false;
}

bool on_event_loop() noexcept { return t_on_event_loop; }

EventLoopScope::EventLoopScope() noexcept : previous_(t_on_event_loop) { t_on_event_loop = true; }
EventLoopScope::~EventLoopScope() { t_on_event_loop = previous_; }

}  // namespace zq::app
