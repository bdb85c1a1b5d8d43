/*
 * Runs small command tables through a Dispatcher and compares the answers it gives: their kind,
 * exact JSON text or bytes, and the thread they come from. Tests build a CommandTable, move it
 * into a Dispatcher, then either go through f.call, which returns the finished Answer, or call
 * dispatch_command with their own callback when timing or headers matter. Bodies report back
 * through captured references, promises or a shared gate, so those must outlive the dispatched
 * work. The last tests look at the table from build_command_table and compare its description with
 * what a separate driver process prints.
 */
#include <cstdio>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

// Bodies echo their decoded arguments so the tests see what decoding gave.
Json echo(const Ctx& ctx, const std::vector<std::string>& keys) {
  // Probes one type after another and relies on opt giving a null pointer for a key that is absent
  // or held as another type. The test is on the pointer, not the value, so 0 or an empty text is
  // still echoed. A JSON null passed to an `any` argument comes out as null, while an optional
  // text given null comes out as "<absent>".
  Json out = Json::object();
  for (const auto& k : keys) {
    if (auto* s = ctx.args.opt<std::string>(k)) out[k] = *s;
    else if (auto* u = ctx.args.opt<std::uint64_t>(k)) out[k] = *u;
    else if (auto* i = ctx.args.opt<std::int32_t>(k)) out[k] = *i;
    else if (auto* l = ctx.args.opt<std::int64_t>(k)) out[k] = *l;
    else if (auto* j = ctx.args.opt<Json>(k)) out[k] = *j;
    else out[k] = "<absent>";
  }
  return out;
}

// The coroutine reads `keys` through the closure, not from its own frame, so the stored body must
// stay alive until the coroutine ends. The keys are captured by value because the caller's list is
// gone by then.
AsyncBody async_echo(std::vector<std::string> keys) {
  return [keys](Ctx& ctx) -> boost::asio::awaitable<Outcome> { co_return Reply(echo(ctx, keys)); };
}

// The "lock" body keeps a reference to `runs`, so the counter must outlive the dispatcher that
// owns this table. Several names also occur in the table of build_command_table, but these bodies
// merely echo, and the modes can differ: "get_item" is async here and blocking there.
CommandTable test_table(std::atomic<int>& runs) {
  CommandTable t;
  t.add_async("get_item", {arg::text("id")}, async_echo({"id"}));
  t.add_async("list_items", {arg::text("itemType").opt()}, async_echo({"itemType"}));
  t.add_async("note_entry_copy", {arg::text("id"), arg::text("entryId")}, async_echo({"id", "entryId"}));
  t.add_async("note_entry_move", {arg::text("id"), arg::text("entryId"), arg::u64("to")},
              async_echo({"to"}));
  t.add_sync("webapp_move", {arg::text("id"), arg::i32("delta")},
             [](Ctx& ctx) -> Outcome { return Reply(echo(ctx, {"delta"})); });
  t.add_async("update_item", {arg::text("id"), arg::any("data")}, async_echo({"data"}));
  t.add_async("admin_update_user", {arg::text("id"), arg::i64("quotaBytes").opt()}, async_echo({"quotaBytes"}));
  t.add_async("lock", {}, [&runs](Ctx&) -> boost::asio::awaitable<Outcome> {
    // Counting the runs lets a test tell a body that ran from a request that was answered without
    // it.
    ++runs;
    co_return Reply(nullptr);
  });
  t.add_sync("fails", {}, [](Ctx&) -> Outcome {
    return std::unexpected(CmdError::make(code::locked, "保险库已锁定"));
  });
  // Unlike "fails", this leaves by an exception that is not a CmdError; the answer then carries
  // the code "internal" and the exception's text.
  t.add_sync("throws", {}, [](Ctx&) -> Outcome { throw std::runtime_error("boom"); });
  t.add_async("file_content", {arg::text("id")}, [](Ctx& ctx) -> boost::asio::awaitable<Outcome> {
    if (ctx.args.get<std::string>("id") == "missing")
      co_return std::unexpected(CmdError::make(code::not_found, "文件不存在"));
    // 0x00 would end a C string and 0xff cannot occur in UTF-8, so these bytes survive only if
    // they are not handled as text.
    co_return Reply::raw(Bytes{0x00, 0xff, 0x10});
  });
  t.add_async("file_save_copy", {}, [](Ctx& ctx) -> boost::asio::awaitable<Outcome> {
    Json out = Json::object();
    // `bytes` is null when the request carries no byte payload, and the size is then 0. The
    // expected text in BytePayloads has size before name, the order in which they are set here.
    out["size"] = ctx.bytes ? ctx.bytes->size() : 0;
    // Looked up in upper case while the test sends "x-zq-name", so the lookup succeeds only if the
    // map ignores case.
    auto it = ctx.headers.find("X-ZQ-NAME");
    out["name"] = it == ctx.headers.end() ? "" : it->second;
    co_return Reply(out);
  });
  return t;
}

// Member order matters: `d` is built from `f.app` and `runs`, so it comes last and is destroyed
// first. GoogleTest makes a new fixture for each test, so `runs` starts at 0 every time.
struct DispatcherTest : ::testing::Test {
  AppFixture f;
  std::atomic<int> runs{0};
  Dispatcher d{f.app, test_table(runs)};
};

Json obj(const char* text) { return Json::parse(text); }

TEST_F(DispatcherTest, DecodingFailuresAndSuccessesAnswerExactly) {
  struct Case {
    const char* name;
    Json payload;
    Answer::Kind kind;
    std::string answer;  // JSON text
  };
  // A decoding failure is a bare JSON string, not an object with code and message. Building it
  // with Json(...).dump() adds the outer quotes and escapes inner ones, as in the case where "7"
  // is sent for a u64.
  const std::string p = "invalid args ";
  // The number cases sit on the type limits: 18446744073709551615 is the largest u64 and passes,
  // 2147483648 is one above the largest i32 and fails, -2147483648 is the smallest and passes,
  // 9223372036854775808 is one above the largest i64 and fails. A number written with a point or
  // exponent counts as floating point even when whole, so 1.0 and 1e3 are refused, the latter
  // reported as `1000.0`. Null means absent for an optional text, a wrong type for a required one
  // and a plain value for `any`. Unknown keys are ignored, and an array payload fails like an
  // object without the key.
  const std::vector<Case> cases = {
      {"get_item", obj("{}"), Answer::Kind::failure,
       Json(p + "`id` for command `get_item`: command get_item missing required key id").dump()},
      {"get_item", obj("[\"x\"]"), Answer::Kind::failure,
       Json(p + "`id` for command `get_item`: command get_item missing required key id").dump()},
      {"get_item", obj("{\"id\":5}"), Answer::Kind::failure,
       Json(p + "`id` for command `get_item`: invalid type: integer `5`, expected a string").dump()},
      {"get_item", obj("{\"id\":null}"), Answer::Kind::failure,
       Json(p + "`id` for command `get_item`: invalid type: null, expected a string").dump()},
      {"get_item", obj("{\"id\":\"a\",\"extra\":1}"), Answer::Kind::json, R"({"id":"a"})"},
      {"note_entry_copy", obj("{\"id\":\"a\",\"entry_id\":\"b\"}"), Answer::Kind::failure,
       Json(p + "`entryId` for command `note_entry_copy`: command note_entry_copy missing required key entryId")
           .dump()},
      {"list_items", obj("{}"), Answer::Kind::json, R"({"itemType":"<absent>"})"},
      {"list_items", obj("{\"itemType\":null}"), Answer::Kind::json, R"({"itemType":"<absent>"})"},
      {"list_items", obj("{\"itemType\":\"note\"}"), Answer::Kind::json, R"({"itemType":"note"})"},
      {"note_entry_move", obj(R"({"id":"a","entryId":"b","to":-1})"), Answer::Kind::failure,
       Json(p + "`to` for command `note_entry_move`: invalid value: integer `-1`, expected u64").dump()},
      {"note_entry_move", obj(R"({"id":"a","entryId":"b","to":1.5})"), Answer::Kind::failure,
       Json(p + "`to` for command `note_entry_move`: invalid type: floating point `1.5`, expected u64").dump()},
      {"note_entry_move", obj(R"({"id":"a","entryId":"b","to":1.0})"), Answer::Kind::failure,
       Json(p + "`to` for command `note_entry_move`: invalid type: floating point `1.0`, expected u64").dump()},
      {"note_entry_move", obj(R"({"id":"a","entryId":"b","to":1e3})"), Answer::Kind::failure,
       Json(p + "`to` for command `note_entry_move`: invalid type: floating point `1000.0`, expected u64").dump()},
      {"note_entry_move", obj(R"({"id":"a","entryId":"b","to":"7"})"), Answer::Kind::failure,
       Json(p + "`to` for command `note_entry_move`: invalid type: string \"7\", expected u64").dump()},
      {"note_entry_move", obj(R"({"id":"a","entryId":"b","to":18446744073709551615})"), Answer::Kind::json,
       R"({"to":18446744073709551615})"},
      {"webapp_move", obj(R"({"id":"a","delta":2147483648})"), Answer::Kind::failure,
       Json(p + "`delta` for command `webapp_move`: invalid value: integer `2147483648`, expected i32").dump()},
      {"webapp_move", obj(R"({"id":"a","delta":-2147483648})"), Answer::Kind::json, R"({"delta":-2147483648})"},
      {"admin_update_user", obj(R"({"id":"a","quotaBytes":-9223372036854775808})"), Answer::Kind::json,
       R"({"quotaBytes":-9223372036854775808})"},
      {"admin_update_user", obj(R"({"id":"a","quotaBytes":9223372036854775808})"), Answer::Kind::failure,
       Json(p + "`quotaBytes` for command `admin_update_user`: invalid value: integer `9223372036854775808`, "
                "expected i64")
           .dump()},
      {"update_item", obj(R"({"id":"a","data":null})"), Answer::Kind::json, R"({"data":null})"},
      {"update_item", obj(R"({"id":"a"})"), Answer::Kind::failure,
       Json(p + "`data` for command `update_item`: command update_item missing required key data").dump()},
      {"lock", obj("{\"anything\":1}"), Answer::Kind::json, "null"},
  };
  for (const auto& c : cases) {
    Answer a = f.call(d, c.name, c.payload);
    // EXPECT rather than ASSERT, so one failing case does not hide those after it; the payload is
    // printed because several cases share a command name.
    EXPECT_EQ(a.kind, c.kind) << c.name << " " << c.payload.dump();
    EXPECT_EQ(a.json, c.answer) << c.name << " " << c.payload.dump();
  }
}

TEST_F(DispatcherTest, BytePayloads) {
  // The message differs from that for a missing key: a byte payload has no keys at all, so the
  // failure names the payload's form.
  Answer a = f.call(d, "get_item", Bytes{1, 2});
  EXPECT_EQ(a.kind, Answer::Kind::failure);
  EXPECT_EQ(a.json, Json("invalid args `id` for command `get_item`: command get_item expected a value for key id "
                         "but the IPC call used a bytes payload")
                        .dump());
  // Optional arguments fail the same way.
  a = f.call(d, "list_items", Bytes{});
  EXPECT_NE(a.json.find("expected a value for key itemType but the IPC call used a bytes payload"),
            std::string::npos);
  // A command without JSON arguments runs with any payload.
  a = f.call(d, "lock", Bytes{1});
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(runs.load(), 1);

  // Byte payload and headers reach the body; header names ignore case.
  auto p = std::make_shared<std::promise<Answer>>();
  // The request is built by hand because it needs headers. The promise is shared with the
  // callback, which may run on another thread.
  CommandRequest req{"file_save_copy", Bytes(10, 7), {{"x-zq-name", "a%20b.txt"}},
                     [p](Answer x) { p->set_value(std::move(x)); }};
  // ASSERT ends the test here if the name was not found, since the get() below would otherwise
  // wait for an answer that may not come.
  ASSERT_TRUE(d.dispatch_command(std::move(req)));
  // The header value arrives as sent: "%20" is not turned into a space.
  EXPECT_EQ(p->get_future().get().json, R"({"size":10,"name":"a%20b.txt"})");
}

TEST_F(DispatcherTest, UnknownNamesAreNotDispatched) {
  // The first three differ from the registered "lock" by case or one space, so they show that
  // names are matched exactly, without trimming or folding.
  for (const char* name : {"Lock", " lock", "lock ", "nothing"}) {
    // Starts as true so that the check below passes only if the call cleared it.
    bool found = true;
    Answer a = f.call(d, name, Json::object(), &found);
    EXPECT_FALSE(found) << name;
    EXPECT_EQ(a.json, Json(std::string("Command ") + name + " not found").dump());
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(DispatcherTest, AnswersOfBodies) {
  // A failing body answers its CmdError object and is still dispatched.
  bool found = false;
  Answer a = f.call(d, "fails", Json::object(), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(a.kind, Answer::Kind::failure);
  // A CmdError is answered as an object with code and message, where decoding failures are a plain
  // string.
  EXPECT_EQ(a.json, R"({"code":"locked","message":"保险库已锁定"})");

  a = f.call(d, "file_content", Json::parse(R"({"id":"x"})"));
  EXPECT_EQ(a.kind, Answer::Kind::bytes);
  EXPECT_EQ(a.bytes, (Bytes{0x00, 0xff, 0x10}));
  a = f.call(d, "file_content", Json::parse(R"({"id":"missing"})"));
  EXPECT_EQ(a.kind, Answer::Kind::failure);
  // The same command gives bytes or a failure depending on its argument, so the kind belongs to
  // the answer and not to the command.
  EXPECT_EQ(a.json, R"({"code":"not_found","message":"文件不存在"})");

  a = f.call(d, "throws", Json::object());
  EXPECT_EQ(a.json, R"({"code":"internal","message":"内部错误：boom"})");
}

TEST_F(DispatcherTest, SyncAnswersBeforeReturnAsyncAnswersFromItsTask) {
  CommandTable t;
  // Written by bodies that may run on other threads, without a lock; each is read after the answer
  // of its call has arrived. They are declared before `dd`, so they outlive the closures that
  // refer to them.
  std::thread::id sync_thread, async_thread, vault_thread, blocking_thread;
  t.add_sync("s", {}, [&](Ctx&) -> Outcome {
    sync_thread = std::this_thread::get_id();
    // This body runs on the thread that called dispatch_command, so the test thread itself counts
    // as the event loop here.
    EXPECT_TRUE(on_event_loop());
    return Reply(1);
  });
  // The body ignores `x`. It is required so that an empty object makes decoding fail further down.
  t.add_sync_vault("v", {arg::text("x")}, [&](Ctx&) -> Outcome {
    vault_thread = std::this_thread::get_id();
    EXPECT_FALSE(on_event_loop());
    return Reply(2);
  });
  t.add_async("a", {}, [&](Ctx&) -> boost::asio::awaitable<Outcome> {
    async_thread = std::this_thread::get_id();
    co_return Reply(3);
  });
  t.add_blocking("b", {arg::text("x")}, [&](Ctx&) -> Outcome {
    blocking_thread = std::this_thread::get_id();
    EXPECT_FALSE(on_event_loop());
    return Reply(4);
  });
  Dispatcher dd(f.app, std::move(t));

  // A plain bool is enough, because the callback must run on this thread before dispatch_command
  // returns.
  bool answered = false;
  ASSERT_TRUE(dd.dispatch_command({"s", Json::object(), {}, [&](Answer a) {
                                     answered = true;
                                     EXPECT_EQ(a.json, "1");
                                   }}));
  EXPECT_TRUE(answered);
  EXPECT_EQ(sync_thread, std::this_thread::get_id());

  EXPECT_EQ(f.call(dd, "v", Json::parse(R"({"x":"y"})")).json, "2");
  EXPECT_NE(vault_thread, std::this_thread::get_id());
  // Its decoding failures are answered at once, like any synchronous command.
  bool early = false;
  // The empty object lacks `x`, so decoding fails and no hand-over to another thread is needed;
  // reading `early` straight after the call proves it.
  ASSERT_TRUE(dd.dispatch_command({"v", Json::object(), {}, [&](Answer a) {
                                     early = true;
                                     EXPECT_EQ(a.kind, Answer::Kind::failure);
                                   }}));
  EXPECT_TRUE(early);

  EXPECT_EQ(f.call(dd, "a", Json::object()).json, "3");
  EXPECT_NE(async_thread, std::this_thread::get_id());

  EXPECT_EQ(f.call(dd, "b", Json::parse(R"({"x":"y"})")).json, "4");
  EXPECT_NE(blocking_thread, std::this_thread::get_id());
  bool refused = false;
  // Blocking commands follow the same rule: arguments are decoded before the work leaves the
  // calling thread, so a bad request is answered at once.
  ASSERT_TRUE(dd.dispatch_command({"b", Json::object(), {}, [&](Answer a) {
                                     refused = true;
                                     EXPECT_EQ(a.kind, Answer::Kind::failure);
                                   }}));
  EXPECT_TRUE(refused);
}

// A synchronous command that needs the vault lock must not wait for it on the
// event loop: while another thread holds the lock for a long time, dispatch
// returns at once and the answer follows when the lock is free.
TEST_F(DispatcherTest, VaultCommandsNeverBlockTheEventLoop) {
  CommandTable t;
  t.add_sync_vault("sync_info", {}, [](Ctx& ctx) -> Outcome {
    // The body takes the lock itself, so whichever thread runs it is the one that waits.
    std::lock_guard lock(ctx.app.state().vault_mutex);
    return Reply(ctx.app.state().vault != nullptr);
  });
  Dispatcher dd(f.app, std::move(t));

  // Locked before dispatch, so the body is certain to find the mutex taken however soon it starts.
  std::unique_lock held(f.state->vault_mutex);  // a long key derivation, say
  auto p = std::make_shared<std::promise<Answer>>();
  auto fut = p->get_future();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dd.dispatch_command({"sync_info", Json::object(), {}, [p](Answer a) { p->set_value(std::move(a)); }}));
  // Blocking on the lock would never return; the bound only has to outlast a
  // busy machine. The answer cannot come while the lock is held.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A timeout is the wanted result: it shows that the request is still pending, not answered
  // without the lock.
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before fut.get(), which would otherwise wait for a body that waits for this thread.
  held.unlock();
  // The answer is "false" because the fixture's state has no vault open.
  EXPECT_EQ(fut.get().json, "false");
}

// The slow command's state, shared with the command: the coroutine may end
// on a pool thread after the test body has returned.
struct SlowGate {
  // Set once by the slow body when it starts; a second run on the same gate would throw, as a
  // promise takes one value.
  std::promise<void> first_running;
  std::promise<void> release;
  // Initialised from `release`, so it must stay declared after it.
  std::shared_future<void> released = release.get_future().share();
};

// The job handed to run_blocking captures by reference only, as
// blocking_call's do: g++ 12 may destroy a temporary inside a co_await
// expression twice, which is harmless only for a job with nothing to release.
boost::asio::awaitable<Outcome> slow_body(std::shared_ptr<SlowGate> gate, App& app) {
  // `gate` is a by-value parameter and so lives in the coroutine frame, which keeps the SlowGate
  // alive across the suspension below. `held` refers into it and is valid for as long.
  gate->first_running.set_value();
  const SlowGate& held = *gate;
  // The wait is moved to a blocking thread and the coroutine suspends meanwhile. Waiting here
  // directly would occupy a thread of the async pool.
  co_await run_blocking(app.runtime(), [&held] { held.released.wait(); });
  co_return Reply("slow");
}

TEST_F(DispatcherTest, AsyncRequestsRunConcurrently) {
  CommandTable t;
  auto gate = std::make_shared<SlowGate>();
  // A plain lambda that returns slow_body's awaitable, not a coroutine itself: the gate is copied
  // into the parameter during the call, so the running coroutine does not depend on this closure's
  // captures.
  t.add_async("slow", {}, [gate, &app = f.app](Ctx&) { return slow_body(gate, app); });
  t.add_async("fast", {}, [](Ctx&) -> boost::asio::awaitable<Outcome> { co_return Reply("fast"); });
  Dispatcher dd(f.app, std::move(t));

  auto slow = std::make_shared<std::promise<Answer>>();
  ASSERT_TRUE(dd.dispatch_command({"slow", Json::object(), {}, [slow](Answer a) { slow->set_value(std::move(a)); }}));
  // Makes sure that the slow body is running before "fast" is sent; otherwise "fast" could finish
  // first and prove nothing.
  gate->first_running.get_future().wait();
  // The slow task waits on a blocking thread; the async pool stays free.
  EXPECT_EQ(f.call(dd, "fast", Json::object()).json, "\"fast\"");
  // Released only after "fast" has answered. If requests ran one after another, the call above
  // would wait for a release that comes later.
  gate->release.set_value();
  EXPECT_EQ(slow->get_future().get().json, "\"slow\"");
}

// Blocking commands hold a pool thread each; one that waits does not hold up
// the next, and each answers when it ends.
TEST_F(DispatcherTest, BlockingRequestsRunConcurrently) {
  CommandTable t;
  auto gate = std::make_shared<SlowGate>();
  // Here the body itself sits in the wait, so it keeps its thread until the gate opens, unlike
  // slow_body, which suspends.
  t.add_blocking("slow", {}, [gate](Ctx&) -> Outcome {
    gate->first_running.set_value();
    gate->released.wait();
    return Reply("slow");
  });
  t.add_blocking("fast", {}, [](Ctx&) -> Outcome { return Reply("fast"); });
  Dispatcher dd(f.app, std::move(t));

  auto slow = std::make_shared<std::promise<Answer>>();
  ASSERT_TRUE(dd.dispatch_command({"slow", Json::object(), {}, [slow](Answer a) { slow->set_value(std::move(a)); }}));
  gate->first_running.get_future().wait();
  // Returns only if a second thread can take the request while the first is still held.
  EXPECT_EQ(f.call(dd, "fast", Json::object()).json, "\"fast\"");
  gate->release.set_value();
  EXPECT_EQ(slow->get_future().get().json, "\"slow\"");
}

// A facility that is not registered fails the request with a JSON string,
// in every mode, instead of ending the process.
TEST_F(DispatcherTest, MissingFacilityIsAFailureBeforeTheBody) {
  CommandTable t;
  t.add_sync("s", {}, [](Ctx& ctx) -> Outcome {
    // The expected answer is a failure naming the type, so the return after this line is not
    // reached.
    ctx.app.require<Opener>();
    return Reply(nullptr);
  });
  t.add_async("a", {}, [](Ctx& ctx) -> boost::asio::awaitable<Outcome> {
    ctx.app.require_shared<Opener>();
    co_return Reply(nullptr);
  });
  t.add_blocking("b", {}, [](Ctx& ctx) -> Outcome {
    ctx.app.require<Opener>();
    return Reply(nullptr);
  });
  Dispatcher dd(f.app, std::move(t));
  for (const char* name : {"s", "a", "b"}) {
    Answer a = f.call(dd, name, Json::object());
    EXPECT_EQ(a.kind, Answer::Kind::failure);
    // `require` and `require_shared` lead to the same text, given as a JSON string rather than the
    // code and message object that the "throws" command gets.
    EXPECT_EQ(a.json, Json(std::string("state `zq::app::Opener` not registered for command `") + name + "`").dump());
  }

  // Must outlive `bare_d`, which is built from it. Reading state() on it fails like a missing
  // facility does, naming AppState.
  App bare;  // no AppState at all
  CommandTable t2;
  t2.add_sync("get_settings", {}, [](Ctx& ctx) -> Outcome { return Reply(ctx.app.state().data_dir.string()); });
  Dispatcher bare_d(bare, std::move(t2));
  EXPECT_EQ(f.call(bare_d, "get_settings", Json::object()).json,
            Json("state `zq::app::AppState` not registered for command `get_settings`").dump());
}

TEST(CommandTableTest, FrameCommandsAreRegisteredAndUnbuiltOnesAreNot) {
  CommandTable t = build_command_table();
  for (const char* name : {"get_settings", "update_settings_cmd", "copy_text"})
    EXPECT_NE(t.find(name), nullptr) << name;
  // The mode is part of the contract too: "get_settings" is answered on the calling thread,
  // whereas "get_item" goes to a blocking thread.
  EXPECT_EQ(t.find("get_settings")->runs, Runs::sync);
  EXPECT_EQ(t.find("get_item")->runs, Runs::blocking);
  EXPECT_EQ(t.find("unknown_command_nobody_builds"), nullptr);
}

// What `torvanel-cmd --commands` writes: the front end's tests read it as the
// contract the bridge's methods are checked against.
Json driver_command_list() {
  // Stays empty if the driver cannot be started. Parsing then gives a discarded value, which is
  // not an array, so the caller's first check fails with its message.
  std::string out;
  // The macro is a string literal joined with its neighbours; the single quotes keep a path with
  // spaces as one shell word.
  if (FILE* p = ::popen("'" ZQ_TORVANEL_CMD "' --commands", "r")) {
    char buf[4096];
    // Appends exactly `n` bytes because fread adds no terminator; a count of 0 means end of output
    // or an error.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
  }
  // The last argument turns exceptions off, so malformed output is reported by the caller's
  // assertion.
  return Json::parse(out, nullptr, false);
}

TEST(CommandTableTest, DriverListsEveryCommandOnceInNameOrder) {
  const CommandTable t = build_command_table();
  const Json list = driver_command_list();
  ASSERT_TRUE(list.is_array()) << "torvanel-cmd --commands did not write a JSON array";
  // Compares the other process's output with the description made here, so a driver built from a
  // different table shows up.
  EXPECT_EQ(list, describe_commands(t));
  ASSERT_EQ(list.size(), t.size());
  // Empty sorts before any other text, so the first name passes. The strict comparison catches
  // both faults: "a", "a" fails as a repeat and "b", "a" as a wrong order. Together with the equal
  // sizes and the lookup, this proves that the list holds each command once.
  std::string previous;
  for (const Json& c : list) {
    const std::string name = c.at("name").get<std::string>();
    EXPECT_NE(t.find(name), nullptr) << name;
    EXPECT_LT(previous, name) << name << " listed twice or out of order";
    previous = name;
  }
}

// Each argument type the arg:: helpers build, each mode, a record's defined
// keys and a secret text (a text on the wire), as the list gives them.
TEST(CommandTableTest, ListGivesModesArgumentTypesAndRecordKeys) {
  const Json list = describe_commands(build_command_table());
  auto entry = [&](std::string_view name) {
    for (const Json& c : list)
      if (c.at("name") == name) return c;
    // A null for an unknown name makes the comparison fail under that command's name instead of
    // throwing.
    return Json();
  };
  // Compared as parsed JSON, so the line breaks and indents in the raw strings do not matter.
  // `keys` appears for the record of "file_update" but not for that of "ssh_confirm_answer", so
  // its absence is checked as well.
  const std::pair<const char*, const char*> cases[] = {
      {"list_items", R"({"name":"list_items","runs":"blocking",
          "args":[{"key":"itemType","type":"text","optional":true}]})"},
      {"file_update", R"({"name":"file_update","runs":"blocking",
          "args":[{"key":"id","type":"text","optional":false},
                  {"key":"patch","type":"record","optional":false,
                   "keys":["tags","sensitive","notes","filename","category"]}]})"},
      {"unlock_with_password", R"({"name":"unlock_with_password","runs":"blocking",
          "args":[{"key":"password","type":"text","optional":false},
                  {"key":"secretKey","type":"text","optional":true}]})"},
      {"admin_update_user", R"({"name":"admin_update_user","runs":"blocking",
          "args":[{"key":"id","type":"text","optional":false},
                  {"key":"disabled","type":"boolean","optional":true},
                  {"key":"quotaBytes","type":"i64","optional":true}]})"},
      {"ssh_confirm_answer", R"({"name":"ssh_confirm_answer","runs":"sync",
          "args":[{"key":"id","type":"u64","optional":false},
                  {"key":"answer","type":"record","optional":false}]})"},
      {"webapp_move", R"({"name":"webapp_move","runs":"sync_ordered",
          "args":[{"key":"id","type":"text","optional":false},
                  {"key":"delta","type":"i32","optional":false}]})"},
      {"quota_refresh", R"({"name":"quota_refresh","runs":"blocking",
          "args":[{"key":"ids","type":"texts","optional":false},
                  {"key":"interactive","type":"boolean","optional":false}]})"},
      {"update_item", R"({"name":"update_item","runs":"blocking",
          "args":[{"key":"id","type":"text","optional":false},
                  {"key":"data","type":"any","optional":false}]})"},
      {"sync_info", R"({"name":"sync_info","runs":"sync_vault","args":[]})"},
      {"update_check", R"({"name":"update_check","runs":"async","args":[]})"},
      {"file_save_copy", R"({"name":"file_save_copy","runs":"blocking","args":[]})"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(entry(name), Json::parse(expected)) << name;
}

}  // namespace
}  // namespace zq::app::test
