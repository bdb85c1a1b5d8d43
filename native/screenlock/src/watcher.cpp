// The screen-lock watcher: connects to both buses in the background, finds our
// logind session, subscribes to the signals that mean "lock now" and passes
// each one on as a Reason. Everything here runs on the owner's main context.
#include <zq/native/screenlock.hpp>

#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "glib_ptr.hpp"

namespace zq::screenlock {

namespace {

using detail::ErrorPtr;
using detail::ObjectPtr;
using detail::ThreadDefault;
using detail::VariantPtr;

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerIface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
constexpr std::array<const char*, 2> kScreenSaverIfaces = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

// A lookup or round trip that has not answered in this time is given up:
// the watcher then simply does without what it would have brought.
constexpr int kCallTimeoutMs = 10'000;

void log_warn(std::string_view text) noexcept {
  try {
    // The application registers its loggers by module name; a program that
    // did not (tests, tools) gets spdlog's default one.
    auto logger = spdlog::get("screenlock");
    if (!logger) logger = spdlog::default_logger();
    if (logger) logger->warn("{}", text);
  } catch (...) {
    // Logging never stops the watcher.
  }
}

std::string error_text(const GError* error) { return error && error->message ? error->message : "unknown error"; }

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

std::string_view to_string(Reason r) noexcept { return r == Reason::ScreenLock ? "ScreenLock" : "Sleep"; }

enum class BusKind { System, Session };

// One bus: the connection, our subscriptions on it, and whether the bus has
// seen all of them (or we gave up on it).
struct BusLink {
  ObjectPtr<GDBusConnection> connection;
  bool own_connection = false;  // made for an explicit address: ours to close
  std::vector<guint> subscriptions;
  bool settled = false;
};

struct Watcher::State : std::enable_shared_from_this<Watcher::State> {
  Callback on_lock;
  GMainContext* context;
  ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  std::string session_id;  // $XDG_SESSION_ID when the watcher started
  BusLink system;
  BusLink session;
  bool logind_session = false;
  bool sleep = false;
  bool screen_saver = false;

  State(Callback cb, GMainContext* ctx) : on_lock(std::move(cb)), context(g_main_context_ref(ctx)) {}
  ~State() {
    stop();
    g_main_context_unref(context);
  }

  BusLink& link(BusKind kind) { return kind == BusKind::System ? system : session; }

  // Cancels what is in flight and drops every subscription. Callbacks still
  // queued on the context find the state gone (they hold weak references).
  void stop() noexcept {
    g_cancellable_cancel(cancellable.get());
    for (BusLink* bus : {&system, &session}) {
      if (!bus->connection) continue;
      for (guint id : bus->subscriptions) g_dbus_connection_signal_unsubscribe(bus->connection.get(), id);
      bus->subscriptions.clear();
      if (bus->own_connection) g_dbus_connection_close(bus->connection.get(), nullptr, nullptr, nullptr);
      bus->connection.reset();
    }
    on_lock = nullptr;
  }

  void fire(Reason reason) noexcept {
    if (!on_lock) return;
    try {
      // A copy: the callback may destroy the watcher, and with it on_lock.
      Callback call = on_lock;
      call(reason);
    } catch (...) {
      // The callback runs from the main loop, inside GLib's C frames: an
      // exception must not travel through them.
      log_warn("screen-lock callback failed");
    }
  }
};

namespace {

using State = Watcher::State;
using Weak = std::weak_ptr<State>;

// What an async call carries back: the state (if it still lives) and which
// bus the call was about.
struct Pending {
  Weak state;
  BusKind kind;
};

void delete_weak(gpointer data) { delete static_cast<Weak*>(data); }

// --- signals ---------------------------------------------------------------

bool single_bool(GVariant* params, bool& value) {
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return false;
  gboolean b = FALSE;
  g_variant_get(params, "(b)", &b);
  value = b != FALSE;
  return true;
}

// PropertiesChanged of our session: true when it says LockedHint is now true.
bool locked_hint_set(GVariant* params) {
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return false;
  VariantPtr changed(g_variant_get_child_value(params, 1));
  VariantPtr hint(g_variant_lookup_value(changed.get(), "LockedHint", G_VARIANT_TYPE_BOOLEAN));
  return hint && g_variant_get_boolean(hint.get());
}

void on_signal(GDBusConnection*, const char* /*sender*/, const char* /*path*/, const char* /*iface*/, const char* member,
               GVariant* params, gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  if (!state) return;
  // Each subscription names its interface, so the member tells them apart.
  const std::string_view m = member ? member : "";
  bool on = false;
  if (m == "PrepareForSleep") {
    if (single_bool(params, on) && on) state->fire(Reason::Sleep);
  } else if (m == "Lock") {
    state->fire(Reason::ScreenLock);
  } else if (m == "PropertiesChanged") {
    if (locked_hint_set(params)) state->fire(Reason::ScreenLock);
  } else if (m == "ActiveChanged") {
    if (single_bool(params, on) && on) state->fire(Reason::ScreenLock);
  }
}

void subscribe(State& state, BusLink& bus, const char* sender, const char* iface, const char* member,
               const char* path, const char* arg0) {
  guint id = g_dbus_connection_signal_subscribe(bus.connection.get(), sender, iface, member, path, arg0,
                                                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new Weak(state.weak_from_this()),
                                                delete_weak);
  bus.subscriptions.push_back(id);
}

// --- settling --------------------------------------------------------------

void on_confirmed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  ErrorPtr error(raw);
  if (error && cancelled(error.get())) return;
  auto state = pending->state.lock();
  if (!state) return;
  // Whatever the answer, the bus has handled our match rules by now.
  state->link(pending->kind).settled = true;
}

// The bus handles one connection's messages in order, so once it answers a
// call sent after our subscriptions, it knows all of them: a signal sent
// from then on reaches us.
void confirm(State& state, BusKind kind) {
  BusLink& bus = state.link(kind);
  g_dbus_connection_call(bus.connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         state.cancellable.get(), on_confirmed, new Pending{state.weak_from_this(), kind});
}

// --- the logind session ----------------------------------------------------

void look_up_session(State& state, bool by_id);

void watch_session(State& state, const char* path) {
  subscribe(state, state.system, kLogindName, kSessionIface, "Lock", path, nullptr);
  subscribe(state, state.system, kLogindName, kPropertiesIface, "PropertiesChanged", path, kSessionIface);
  state.logind_session = true;
}

struct SessionLookup {
  Weak state;
  bool by_id;
};

void on_session(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SessionLookup> lookup(static_cast<SessionLookup*>(data));
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  ErrorPtr error(raw);
  if (error && cancelled(error.get())) return;
  auto state = lookup->state.lock();
  if (!state || !state->system.connection) return;
  ThreadDefault scope(state->context);
  if (!reply) {
    // logind may not know the id we were started with (a stale variable
    // inherited from another session); our own pid still finds ours.
    if (lookup->by_id) return look_up_session(*state, false);
    log_warn("no logind session found (" + error_text(error.get()) +
             "): locking the screen will not lock the vault");
  } else {
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    watch_session(*state, path);
  }
  confirm(*state, BusKind::System);
}

void look_up_session(State& state, bool by_id) {
  const bool use_id = by_id && !state.session_id.empty();
  GVariant* args = use_id ? g_variant_new("(s)", state.session_id.c_str())
                          : g_variant_new("(u)", static_cast<guint32>(getpid()));
  g_dbus_connection_call(state.system.connection.get(), kLogindName, kLogindPath, kManagerIface,
                         use_id ? "GetSession" : "GetSessionByPID", args, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, state.cancellable.get(), on_session,
                         new SessionLookup{state.weak_from_this(), use_id});
}

// --- connecting ------------------------------------------------------------

void on_connected(State& state, BusKind kind, GDBusConnection* connection, const GError* error) {
  BusLink& bus = state.link(kind);
  if (connection == nullptr) {
    log_warn(std::string(kind == BusKind::System ? "no system bus" : "no session bus") + " (" + error_text(error) +
             "): " +
             (kind == BusKind::System ? "locking the screen or sleeping will not lock the vault at once"
                                      : "screen savers will not lock the vault"));
    bus.settled = true;
    return;
  }
  bus.connection.reset(connection);
  ThreadDefault scope(state.context);
  if (kind == BusKind::System) {
    subscribe(state, bus, kLogindName, kManagerIface, "PrepareForSleep", kLogindPath, nullptr);
    state.sleep = true;
    look_up_session(state, true);  // confirms the bus when it is done
  } else {
    for (const char* iface : kScreenSaverIfaces) subscribe(state, bus, nullptr, iface, "ActiveChanged", nullptr, nullptr);
    state.screen_saver = true;
    confirm(state, kind);
  }
}

template <GDBusConnection* (*Finish)(GAsyncResult*, GError**)>
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  ObjectPtr<GDBusConnection> connection(Finish(result, &raw));
  ErrorPtr error(raw);
  if (error && cancelled(error.get())) return;
  auto state = pending->state.lock();
  if (!state) return;
  on_connected(*state, pending->kind, connection.release(), error.get());
}

void connect(State& state, BusKind kind, const std::string& address) {
  auto* pending = new Pending{state.weak_from_this(), kind};
  if (address.empty()) {
    // The process's shared connection, as the rest of the application uses.
    g_bus_get(kind == BusKind::System ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, state.cancellable.get(),
              on_bus<g_bus_get_finish>, pending);
  } else {
    state.link(kind).own_connection = true;
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, state.cancellable.get(), on_bus<g_dbus_connection_new_for_address_finish>, pending);
  }
}

}  // namespace

Watcher::Watcher(Callback on_lock, Options options)
    : state_(std::make_shared<State>(std::move(on_lock),
                                     options.context ? options.context : g_main_context_default())) {
  if (const char* id = g_getenv("XDG_SESSION_ID")) state_->session_id = id;
  ThreadDefault scope(state_->context);
  connect(*state_, BusKind::System, options.system_bus_address);
  connect(*state_, BusKind::Session, options.session_bus_address);
}

Watcher::~Watcher() { state_->stop(); }

bool Watcher::settled() const noexcept { return state_->system.settled && state_->session.settled; }
bool Watcher::watching_logind_session() const noexcept { return state_->logind_session; }
bool Watcher::watching_sleep() const noexcept { return state_->sleep; }
bool Watcher::watching_screen_saver() const noexcept { return state_->screen_saver; }

}  // namespace zq::screenlock
