// The screen-lock watcher against real buses: a private system bus with
// python3-dbusmock's logind template standing in for systemd-logind, and a
// private session bus (both from tests/with_buses.sh). The tests drive the
// stand-in through its mock interface and send screen-saver signals from a
// connection of their own, then run the watcher's main context until the
// callback has what they expect, within a bounded time.
//
// "Nothing is called" is shown without waiting: the signal that must be
// ignored goes first and a signal that must lock goes after it, from the same
// sender on the same bus, which D-Bus delivers in order. Once the second one
// has arrived, the first one has been handled.
#include <zq/native/screenlock.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace zq::screenlock {

// Failures show the reason by name.
void PrintTo(Reason r, std::ostream* os) { *os << to_string(r); }

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr auto kBound = std::chrono::seconds(20);

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// --- the main context the watcher reports on ------------------------------

// A private main context, run by the test thread only while it waits.
class Context {
 public:
  Context() : context_(g_main_context_new()) {}
  ~Context() {
    // Let callbacks queued by stopped watchers (cancelled calls, dropped
    // subscriptions) run their clean-up.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  GMainContext* get() const { return context_; }

  // Runs the context until `done` holds or the bound passes; says which.
  bool run_until(const std::function<bool()>& done) {
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kBound).count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context_);
    while (!done() && !expired) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
  }

 private:
  GMainContext* context_;
};

// What the callback saw, and on which thread.
struct Calls {
  std::vector<Reason> reasons;
  bool off_thread = false;

  Watcher::Callback callback() {
    return [this, me = std::this_thread::get_id()](Reason r) {
      if (std::this_thread::get_id() != me) off_thread = true;
      reasons.push_back(r);
    };
  }
};

// The watcher's log lines, captured for the test's life.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    spdlog::drop("screenlock");
    spdlog::register_logger(std::make_shared<spdlog::logger>("screenlock", sink_));
  }
  ~LogCapture() { spdlog::drop("screenlock"); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// --- the other side of the buses ------------------------------------------

GVariant* call(GDBusConnection* bus, const char* dest, const std::string& path, const char* iface,
               const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path.c_str(), iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  EXPECT_EQ(error, nullptr) << method << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return reply;
}

void call_void(GDBusConnection* bus, const char* dest, const std::string& path, const char* iface, const char* method,
               GVariant* args) {
  if (GVariant* reply = call(bus, dest, path, iface, method, args)) g_variant_unref(reply);
}

GDBusConnection* connect_to(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(c, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return c;
}

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// The stand-in logind, driven through dbusmock's control interface.
class FakeLogind {
 public:
  explicit FakeLogind(GDBusConnection* bus) : bus_(bus) {}

  // A new session (ids are never reused across tests); returns its path.
  std::string add_session(const std::string& id) {
    call_void(bus_, kLogind, kLogindPath, kMock, "AddSession",
              g_variant_new("(ssusb)", id.c_str(), "seat0", 1000u, "tester", TRUE));
    return path_of(id);
  }
  static std::string path_of(const std::string& id) { return std::string(kLogindPath) + "/session/" + id; }

  void lock(const std::string& session) {
    call_void(bus_, kLogind, session, "org.freedesktop.login1.Session", "Lock", nullptr);
  }
  void set_locked_hint(const std::string& session, bool on) {
    call_void(bus_, kLogind, session, "org.freedesktop.login1.Session", "SetLockedHint", g_variant_new("(b)", on));
  }
  // A PropertiesChanged of the session that does not touch LockedHint.
  void set_idle_hint(const std::string& session) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "IdleHint", g_variant_new_boolean(TRUE));
    call_void(bus_, kLogind, session, kMock, "UpdateProperties",
              g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &props));
  }
  void prepare_for_sleep(bool start) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(start));
    call_void(bus_, kLogind, kLogindPath, kMock, "EmitSignal",
              g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args));
  }
  // Real logind answers GetSessionByPID; the template does not, so the
  // tests give it one that names the session after the pid it is asked for.
  void answer_session_by_pid() {
    call_void(bus_, kLogind, kLogindPath, kMock, "AddMethod",
              g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
                            "ret = '/org/freedesktop/login1/session/pid%d' % args[0]"));
  }

 private:
  GDBusConnection* bus_;
};

struct ScreenSaverSignal {
  const char* path;
  const char* iface;
};
constexpr ScreenSaverSignal kFreedesktop{"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"};
constexpr ScreenSaverSignal kGnome{"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"};

void emit(GDBusConnection* bus, const ScreenSaverSignal& s, GVariant* args) {
  GError* error = nullptr;
  g_dbus_connection_emit_signal(bus, nullptr, s.path, s.iface, "ActiveChanged", args, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  // Sent in order with everything this connection sends before and after.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// --- fixture ---------------------------------------------------------------

class ScreenLockOnBuses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("ZQ_TEST_SCREENLOCK_BUSES") != "1") GTEST_SKIP() << "needs the private buses of tests/with_buses.sh";
    system_address_ = env("DBUS_SYSTEM_BUS_ADDRESS");
    session_address_ = env("DBUS_SESSION_BUS_ADDRESS");
    system_ = connect_to(system_address_);
    session_ = connect_to(session_address_);
    ASSERT_NE(system_, nullptr);
    ASSERT_NE(session_, nullptr);
    logind_ = std::make_unique<FakeLogind>(system_);
    // Every test gets a session of its own, found through XDG_SESSION_ID.
    // No watcher or pending bus lookup runs while the variable changes.
    static int next = 0;
    session_id_ = "t" + std::to_string(getpid()) + "_" + std::to_string(++next);
    session_path_ = logind_->add_session(session_id_);
    setenv("XDG_SESSION_ID", session_id_.c_str(), 1);
  }
  void TearDown() override {
    if (system_) g_object_unref(system_);
    if (session_) g_object_unref(session_);
  }

  Options private_buses() const { return Options{context_.get(), system_address_, session_address_}; }

  std::unique_ptr<Watcher> start(Calls& calls, Options options) {
    auto w = std::make_unique<Watcher>(calls.callback(), std::move(options));
    EXPECT_TRUE(context_.run_until([&] { return w->settled(); })) << "the watcher did not settle in time";
    return w;
  }

  bool wait_for(const Calls& calls, std::size_t n) {
    return context_.run_until([&] { return calls.reasons.size() >= n; });
  }

  Context context_;
  LogCapture log_;
  std::string system_address_, session_address_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  std::unique_ptr<FakeLogind> logind_;
  std::string session_id_, session_path_;
};

// Each route to "lock now" reaches the callback with its reason, one after
// another on the same watcher, on the thread that runs its context.
TEST_F(ScreenLockOnBuses, EachLockSignalReachesTheCallbackWithItsReason) {
  struct Case {
    const char* what;
    std::function<void()> send;
    Reason reason;
  };
  const std::vector<Case> cases = {
      {"logind Lock of our session", [&] { logind_->lock(session_path_); }, Reason::ScreenLock},
      {"LockedHint turns true", [&] { logind_->set_locked_hint(session_path_, true); }, Reason::ScreenLock},
      {"PrepareForSleep(true)", [&] { logind_->prepare_for_sleep(true); }, Reason::Sleep},
      {"freedesktop ActiveChanged(true)", [&] { emit(session_, kFreedesktop, g_variant_new("(b)", TRUE)); },
       Reason::ScreenLock},
      {"GNOME ActiveChanged(true)", [&] { emit(session_, kGnome, g_variant_new("(b)", TRUE)); }, Reason::ScreenLock},
  };
  Calls calls;
  auto w = start(calls, private_buses());
  EXPECT_TRUE(w->watching_logind_session());
  EXPECT_TRUE(w->watching_sleep());
  EXPECT_TRUE(w->watching_screen_saver());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.reasons.clear();
    c.send();
    ASSERT_TRUE(wait_for(calls, 1));
    EXPECT_THAT(calls.reasons, ElementsAre(c.reason));
  }
  EXPECT_FALSE(calls.off_thread);
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// On the system bus: another session's lock, LockedHint turning false, a
// change of another property and the wake-up after sleep all call nothing.
TEST_F(ScreenLockOnBuses, LogindSignalsThatDoNotLockCallNothing) {
  const std::string other = logind_->add_session(session_id_ + "_other");
  Calls calls;
  auto w = start(calls, private_buses());
  logind_->lock(other);
  logind_->set_locked_hint(other, true);
  logind_->set_locked_hint(session_path_, false);
  logind_->set_idle_hint(session_path_);
  logind_->prepare_for_sleep(false);
  logind_->prepare_for_sleep(true);  // the marker: everything above is handled
  ASSERT_TRUE(wait_for(calls, 1));
  EXPECT_THAT(calls.reasons, ElementsAre(Reason::Sleep));
}

// On the session bus: the screen saver going away, on either interface, and
// malformed signals that anyone could send, call nothing.
TEST_F(ScreenLockOnBuses, ScreenSaverSignalsThatDoNotLockCallNothing) {
  Calls calls;
  auto w = start(calls, private_buses());
  emit(session_, kFreedesktop, g_variant_new("(b)", FALSE));
  emit(session_, kGnome, g_variant_new("(b)", FALSE));
  emit(session_, kFreedesktop, g_variant_new("(s)", "true"));
  emit(session_, kGnome, nullptr);
  emit(session_, kGnome, g_variant_new("(b)", TRUE));  // the marker
  ASSERT_TRUE(wait_for(calls, 1));
  EXPECT_THAT(calls.reasons, ElementsAre(Reason::ScreenLock));
}

// Without XDG_SESSION_ID the session is the one logind gives for our pid.
TEST_F(ScreenLockOnBuses, WithoutSessionIdTheSessionIsFoundByPid) {
  unsetenv("XDG_SESSION_ID");
  logind_->answer_session_by_pid();
  const std::string ours = logind_->add_session("pid" + std::to_string(getpid()));
  Calls calls;
  auto w = start(calls, private_buses());
  ASSERT_TRUE(w->watching_logind_session());
  logind_->lock(session_path_);  // XDG_SESSION_ID's session: not ours now
  logind_->lock(ours);
  ASSERT_TRUE(wait_for(calls, 1));
  EXPECT_THAT(calls.reasons, ElementsAre(Reason::ScreenLock));
}

// The application's way: no addresses given, the process's usual buses
// (here the private ones, through DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS).
TEST_F(ScreenLockOnBuses, UsesTheProcessBusesWhenGivenNoAddresses) {
  Calls calls;
  auto w = start(calls, Options{context_.get()});
  logind_->lock(session_path_);
  ASSERT_TRUE(wait_for(calls, 1));
  emit(session_, kFreedesktop, g_variant_new("(b)", TRUE));
  ASSERT_TRUE(wait_for(calls, 2));
  EXPECT_THAT(calls.reasons, ElementsAre(Reason::ScreenLock, Reason::ScreenLock));
}

// A system bus without logind: one log line; sleep and the screen saver are
// still watched.
TEST_F(ScreenLockOnBuses, WithoutLogindLogsOnceAndWatchesTheRest) {
  Calls calls;
  Options options = private_buses();
  options.system_bus_address = session_address_;  // a bus where nobody owns org.freedesktop.login1
  auto w = start(calls, options);
  EXPECT_FALSE(w->watching_logind_session());
  EXPECT_TRUE(w->watching_screen_saver());
  emit(session_, kFreedesktop, g_variant_new("(b)", TRUE));
  ASSERT_TRUE(wait_for(calls, 1));
  EXPECT_THAT(calls.reasons, ElementsAre(Reason::ScreenLock));
  const auto lines = log_.lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], HasSubstr("no logind session"));
}

// A watcher dropped before it has connected leaves nothing behind that could
// call it; a watcher started after it works as usual.
TEST_F(ScreenLockOnBuses, AWatcherDestroyedBeforeSettlingNeverCalls) {
  Calls dropped, kept;
  std::make_unique<Watcher>(dropped.callback(), private_buses()).reset();
  auto w = start(kept, private_buses());
  logind_->lock(session_path_);
  ASSERT_TRUE(wait_for(kept, 1));
  EXPECT_THAT(dropped.reasons, IsEmpty());
}

// A watcher destroyed from inside its own callback (the application quitting
// on a lock) neither crashes nor calls again.
TEST_F(ScreenLockOnBuses, AWatcherMayBeDestroyedFromItsCallback) {
  std::unique_ptr<Watcher> w;
  int calls = 0;
  w = std::make_unique<Watcher>(
      [&](Reason) {
        ++calls;
        w.reset();
      },
      private_buses());
  ASSERT_TRUE(context_.run_until([&] { return w->settled(); }));
  logind_->lock(session_path_);
  logind_->set_locked_hint(session_path_, true);
  ASSERT_TRUE(context_.run_until([&] { return calls > 0; }));
  // A second watcher's call is the marker that the second signal was sent
  // out; the first watcher is gone and stays silent.
  Calls marker;
  auto m = start(marker, private_buses());
  logind_->lock(session_path_);
  ASSERT_TRUE(wait_for(marker, 1));
  EXPECT_EQ(calls, 1);
}

// --- no bus at all ---------------------------------------------------------

// Addresses where no bus listens: each bus is given up with one log line,
// nothing is watched, nothing is called, nothing crashes.
TEST(ScreenLockWithoutBus, UnreachableBusesAreLoggedOnceAndCallNothing) {
  Context context;
  LogCapture log;
  Calls calls;
  Watcher w(calls.callback(),
            Options{context.get(), "unix:path=/nonexistent/zq-system-bus", "unix:path=/nonexistent/zq-session-bus"});
  ASSERT_TRUE(context.run_until([&] { return w.settled(); }));
  EXPECT_FALSE(w.watching_logind_session());
  EXPECT_FALSE(w.watching_sleep());
  EXPECT_FALSE(w.watching_screen_saver());
  EXPECT_THAT(calls.reasons, IsEmpty());
  const auto lines = log.lines();
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_THAT(lines, ::testing::UnorderedElementsAre(HasSubstr("no system bus"), HasSubstr("no session bus")));
}

// The same through the process's usual bus lookup (the test's CMake entry
// points both bus variables nowhere).
TEST(ScreenLockWithoutBuses, TheProcessBusesMissingIsNoFailure) {
  if (env("ZQ_TEST_NO_BUS") != "1") GTEST_SKIP() << "needs bus addresses that lead nowhere (ZQ_TEST_NO_BUS=1)";
  Context context;
  LogCapture log;
  Calls calls;
  Watcher w(calls.callback(), Options{context.get()});
  ASSERT_TRUE(context.run_until([&] { return w.settled(); }));
  EXPECT_THAT(calls.reasons, IsEmpty());
  EXPECT_THAT(log.lines(), SizeIs(2));
}

TEST(ScreenLockReason, Names) {
  EXPECT_EQ(to_string(Reason::ScreenLock), "ScreenLock");
  EXPECT_EQ(to_string(Reason::Sleep), "Sleep");
}

}  // namespace
}  // namespace zq::screenlock
