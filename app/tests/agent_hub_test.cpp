// The agent hub without a socket client: the confirmation queue, remembered
// approvals, the unlock gate, the usage history, host labels and the server
// task's lifecycle.

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <zq/app/agent.hpp>
#include <zq/app/log.hpp>
#include <zq/app/windows.hpp>
#include <zq/ssh/key.hpp>

#include "app_fixture.hpp"

namespace zq::app::agent {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;

// Drives an AgentHub inside a fixture app whose event sink and window host are recorders, so a
// test reads back what the hub emitted and which windows it asked for. Calls that block in the hub
// run on std::async threads while the test thread answers, locks or dismisses, which is why the
// recorders lock their lists. A test waits until a request shows up in the queue before acting on
// it, since an answer to an unknown id does nothing. The later tests leave the queue for host
// labels, the server's generations and the set-up with a redirected HOME.
struct Event {
  std::string name;
  std::optional<std::string> window;
  Json payload;
};

// An event without a window went out through emit, one with a window through emit_to; tests check
// that field to see where an event was aimed.
class Sink : public EventSink {
 public:
  void emit(std::string_view name, const Json& p) override { add({std::string(name), std::nullopt, p}); }
  void emit_to(const std::string& w, std::string_view name, const Json& p) override { add({std::string(name), w, p}); }
  // Returns copies in the order of emission, so a test can index them while hub threads go on
  // adding events.
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  void add(Event e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Records three operations: show_main, show_confirm and hide_confirm. The other calls leave no
// trace, so count() gives 0 for them, and is_visible always reports a hidden window.
class Windows : public WindowHost {
 public:
  void show_main() override { add("show_main"); }
  void hide_main_window() override {}
  void hide_panel() override {}
  void show_panel() override {}
  bool is_visible(const char*) override { return false; }
  void on_panel_shortcut() override {}
  void show_confirm() override { add("show_confirm"); }
  void hide_confirm() override { add("hide_confirm"); }
  void show_preview(const std::string&) override {}
  void close_preview() override {}
  void activate_app() override {}
  // Totals run for the whole test and are never reset; with several hubs in one test, compare
  // against a count taken earlier.
  int count(const std::string& op) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(ops_.begin(), ops_.end(), op));
  }

 private:
  void add(const char* op) {
    std::lock_guard lock(mutex_);
    ops_.emplace_back(op);
  }
  std::mutex mutex_;
  std::vector<std::string> ops_;
};

struct Hub : ::testing::Test {
  AppFixture f;
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<Windows> windows = std::make_shared<Windows>();

  void SetUp() override {
    ::unsetenv("XDG_RUNTIME_DIR");  // the socket goes beside the vault file
    f.app.set_event_sink(sink);
    f.app.registry().put<WindowHost>(windows);
  }
  // The hub also goes into the app's registry, because functions such as on_unlock_dismissed are
  // handed only the app.
  std::shared_ptr<AgentHub> make(Timing t = {}) {
    auto hub = std::make_shared<AgentHub>(f.app, t);
    f.app.registry().put(hub);
    return hub;
  }

  // The id comes from the hub's own counter, so requests of one hub stay distinct. With approval
  // equal to origin, a test can pass the label to approved(); tests about executables overwrite
  // the field afterwards.
  static ConfirmRequest request(AgentHub& hub, const std::string& key, const std::string& origin) {
    ConfirmRequest r;
    r.id = hub.next_request_id();
    r.key_id = key;
    r.key_name = key;
    r.origin = origin;
    r.approval = origin;  // one executable per label here
    return r;
  }
  // The hub is captured by reference and must outlive the future. A future from std::async blocks
  // in its destructor, so a test that leaves early still waits for ask() to return.
  static std::future<std::optional<Answer>> ask(AgentHub& hub, ConfirmRequest r) {
    return std::async(std::launch::async, [&hub, r] { return hub.ask(r); });
  }
  // The count includes the request on display: one open request gives 1, and no pending view
  // counts as 0. Gives up after 5000 polls, about five seconds. FAIL() leaves only this helper, so
  // the calling test runs on.
  static void wait_queued(AgentHub& hub, std::size_t n) {
    for (int i = 0; i < 5000; ++i) {
      auto p = hub.pending();
      if ((p ? (*p)["queued"].get<std::size_t>() : 0) == n) return;
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "queue never reached " << n;
  }
};

TEST_F(Hub, EachWayARequestEnds) {
  struct Case {
    const char* what;
    // The id matters to the cases that answer one request; closing the window and locking the
    // vault act on the hub as a whole.
    std::function<void(AgentHub&, std::uint64_t id)> act;
    std::optional<Answer> expected;
  };
  const Case cases[] = {
      {"once", [](AgentHub& h, std::uint64_t id) { h.answer(id, Answer::once); }, Answer::once},
      {"deny", [](AgentHub& h, std::uint64_t id) { h.answer(id, Answer::deny); }, Answer::deny},
      {"window closed", [](AgentHub& h, std::uint64_t) { h.deny_all(); }, Answer::deny},
      {"vault locked", [](AgentHub& h, std::uint64_t) { h.vault_changed(false); }, Answer::deny},
      {"timeout", [](AgentHub&, std::uint64_t) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Requests run out after 40 ms here, which ends the last case. A timeout yields no answer at
    // all, distinct from an explicit deny.
    AgentHub hub(f.app, Timing{40ms, 60s, 30s});
    // All five hubs share one recorder, so each case must raise the count above what the earlier
    // cases left.
    const int hides = windows->count("hide_confirm");
    auto r = request(hub, "k1", "git");
    auto answer = ask(hub, r);
    wait_queued(hub, 1);
    auto view = hub.pending();
    EXPECT_EQ((*view)["request"]["id"], r.id) << c.what;
    c.act(hub, r.id);
    EXPECT_EQ(answer.get(), c.expected) << c.what;
    EXPECT_FALSE(hub.pending()) << c.what;
    EXPECT_GT(windows->count("hide_confirm"), hides) << c.what;
    hub.answer(r.id, Answer::once);  // too late: nothing happens
    EXPECT_FALSE(hub.pending()) << c.what;
  }
  EXPECT_GE(windows->count("show_confirm"), 5);
  EXPECT_GE(sink->named("agent-confirm").size(), 10u);
}

TEST_F(Hub, RememberAnswersTheSameKeyAndOriginUntilTheLockStateChanges) {
  auto hub = make();
  auto a = request(*hub, "k1", "终端 · git");
  auto b = request(*hub, "k1", "终端 · git");
  auto c = request(*hub, "k1", "终端 · ssh");
  auto fa = ask(*hub, a);
  // Waiting after each ask fixes the queue order as a, b, c; without it the threads could enqueue
  // in any order.
  wait_queued(*hub, 1);
  auto fb = ask(*hub, b);
  wait_queued(*hub, 2);
  auto fc = ask(*hub, c);
  wait_queued(*hub, 3);

  // One answer settles two requests: b has the same key and approval as a, so it is let through as
  // a plain once, while c differs in approval and stays. The queue drops from 3 to 1.
  hub->answer(a.id, Answer::remember);
  EXPECT_EQ(fa.get(), Answer::remember);
  EXPECT_EQ(fb.get(), Answer::once);
  auto left = hub->pending();
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["request"]["id"], c.id);
  EXPECT_EQ((*left)["queued"], 1);
  EXPECT_TRUE(hub->approved("k1", "终端 · git"));
  EXPECT_FALSE(hub->approved("k1", "终端 · ssh"));
  hub->answer(c.id, Answer::deny);
  EXPECT_EQ(fc.get(), Answer::deny);

  // Approvals are dropped on an unlock notice too, not just on a lock.
  hub->vault_changed(true);
  EXPECT_FALSE(hub->approved("k1", "终端 · git"));
  hub->answer(hub->next_request_id(), Answer::remember);  // unknown id: nothing
  EXPECT_FALSE(hub->approved("k1", "终端 · git"));
}

// Two programs under one label are two executables; without a known
// executable an answer is never remembered.
TEST_F(Hub, RememberIsKeptPerExecutableNotPerLabel) {
  auto hub = make();
  auto mine = request(*hub, "k1", "ssh-keygen");
  mine.approval = "2049:17:/usr/bin/ssh-keygen";
  auto copy = request(*hub, "k1", "ssh-keygen");
  copy.approval = "2049:99:/tmp/x/ssh-keygen";
  auto unknown = request(*hub, "k1", "未知程序");
  // request() filled this with the label, so it has to be emptied. Both unknown requests then
  // carry the same empty approval, and the test shows that equal empty values do not count as a
  // match.
  unknown.approval.clear();
  auto also_unknown = request(*hub, "k1", "未知程序");
  also_unknown.approval.clear();
  auto fm = ask(*hub, mine);
  wait_queued(*hub, 1);
  auto fc = ask(*hub, copy);
  wait_queued(*hub, 2);
  hub->answer(mine.id, Answer::remember);
  EXPECT_EQ(fm.get(), Answer::remember);
  wait_queued(*hub, 1);  // the copy still waits
  EXPECT_TRUE(hub->approved("k1", mine.approval));
  EXPECT_FALSE(hub->approved("k1", copy.approval));
  hub->answer(copy.id, Answer::deny);
  EXPECT_EQ(fc.get(), Answer::deny);

  auto fu = ask(*hub, unknown);
  wait_queued(*hub, 1);
  auto fa = ask(*hub, also_unknown);
  wait_queued(*hub, 2);
  // The caller still gets remember back, but nothing is stored and the second request keeps
  // waiting.
  hub->answer(unknown.id, Answer::remember);
  EXPECT_EQ(fu.get(), Answer::remember);
  wait_queued(*hub, 1);  // not taken along
  EXPECT_FALSE(hub->approved("k1", ""));
  hub->answer(also_unknown.id, Answer::deny);
  EXPECT_EQ(fa.get(), Answer::deny);
}

// The peer has a single process in its chain, and its name is what the unlock prompt carries as
// payload.
ssh::peer::Client client(const std::string& name, std::uint32_t pid) {
  return ssh::peer::Client{{ssh::peer::Proc{name, std::nullopt, pid}}, std::nullopt};
}

TEST_F(Hub, OneUnlockPromptForClientsThatWaitTogether) {
  auto hub = make();
  hub->vault_changed(false);
  auto a = hub->prompt_unlock(client("git", 10));
  // The second client joins the prompt already open: it gets its own ticket, but no further window
  // or event.
  auto b = hub->prompt_unlock(client("ssh", 11));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(windows->count("show_main"), 1);
  auto prompts = sink->named("agent-unlock");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].window, "main");
  EXPECT_EQ(prompts[0].payload, "git");

  auto wa = std::async(std::launch::async, [&] { return hub->wait_unlock(*a); });
  auto wb = std::async(std::launch::async, [&] { return hub->wait_unlock(*b); });
  // Nothing orders this against the two waiting threads, so wait_unlock must return true even when
  // the unlock came first.
  hub->vault_changed(true);
  EXPECT_TRUE(wa.get());
  EXPECT_TRUE(wb.get());
  hub->finish(a->id);
  hub->finish(b->id);
}

TEST_F(Hub, ADismissalRefusesItsClientsUntilUnlockAndEveryoneForAWhile) {
  auto hub = make();
  hub->dismiss_unlock();  // nobody waits: nothing at all
  EXPECT_TRUE(sink->named("agent-unlock").empty());

  auto a = hub->prompt_unlock(client("git", 10));
  auto b = hub->prompt_unlock(client("ssh", 11));
  auto wa = std::async(std::launch::async, [&] { return hub->wait_unlock(*a); });
  // Goes in through the app, not the hub, and wakes both clients with a refusal.
  on_unlock_dismissed(f.app);
  EXPECT_FALSE(wa.get());
  EXPECT_FALSE(hub->wait_unlock(*b));  // already woken
  auto events = sink->named("agent-unlock");
  // The first event is the prompt with the client's name; the second has a null payload and marks
  // its end.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].window, "main");
  EXPECT_TRUE(events[1].payload.is_null());

  EXPECT_FALSE(hub->prompt_unlock(client("git", 12)));  // dismissed
  EXPECT_FALSE(hub->prompt_unlock(client("rsync", 13)));  // within the gap after a dismissal

  hub->vault_changed(true);
  // The unlock clears the refusals, and locking again makes a prompt meaningful. The two refused
  // calls emitted nothing, so the new prompt is event number 3.
  hub->vault_changed(false);
  EXPECT_TRUE(hub->prompt_unlock(client("git", 14)));  // the unlock reset the gate
  EXPECT_EQ(sink->named("agent-unlock").size(), 3u);
}

TEST_F(Hub, AfterTheGapADismissedPromptCanShowAgainForOthers) {
  // The third value is the gap after a dismissal. At 0 ms only the refusal per client remains: git
  // is turned away even under a new pid, while rsync opens a second prompt.
  auto hub = make(Timing{60s, 60s, 0ms});
  auto a = hub->prompt_unlock(client("git", 10));
  ASSERT_TRUE(a);
  hub->dismiss_unlock();
  EXPECT_FALSE(hub->prompt_unlock(client("git", 11)));
  EXPECT_TRUE(hub->prompt_unlock(client("rsync", 12)));
  EXPECT_EQ(windows->count("show_main"), 2);
}

TEST_F(Hub, UsageKeepsTheTwentyNewest) {
  auto hub = make();
  // Entries k0 to k20 are one more than the history holds, so k0 falls out; the list runs newest
  // first, from k20 to k1.
  for (int i = 0; i < 21; ++i) hub->add_usage(Usage{i, "k" + std::to_string(i), "git", std::nullopt, true});
  auto lines = hub->recent();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front().key_name, "k20");
  EXPECT_EQ(lines.back().key_name, "k1");
  // Compared as text, so the field order counts, and a missing host must appear as null.
  EXPECT_EQ(lines.front().to_json().dump(), R"({"at":20,"key_name":"k20","client":"git","host":null,"allowed":true})");
  hub->forget();
  EXPECT_TRUE(hub->recent().empty());
}

TEST_F(Hub, HostLabelFromKnownHosts) {
  auto host = ssh::generate_ed25519("host");
  auto other = ssh::generate_ed25519("other");
  ASSERT_TRUE(host && other);
  const std::string mine = ssh::public_line(host->public_key(), "");
  const std::string theirs = ssh::public_line(other->public_key(), "");
  const std::string fp = ssh::fingerprint(host->public_key());
  struct Case {
    std::string text, label;
  };
  // In turn: brackets are stripped but the port stays; comment, marker and other-key lines are
  // passed over, and the first name of a comma list wins, even without a final newline; a hashed
  // name, or no match, falls back to the fingerprint.
  const Case cases[] = {
      {"[127.0.0.1]:2222 " + mine + "\n", "127.0.0.1:2222"},
      {"# github.com " + mine + "\n@cert-authority * " + mine + "\nexample.org " + theirs + "\ngitlab.com,1.2.3.4 " + mine,
       "gitlab.com"},
      {"|1|abc=|def= " + mine + "\n", fp},
      {"short\n\n", fp},
  };
  for (const auto& c : cases) EXPECT_EQ(host_label_in(c.text, host->public_key()), c.label) << c.text;
}

// lstat looks at the path itself, not at a link's target. The mask removes the file type, so the
// result compares directly with 0600; if lstat fails, the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Polls on the calling thread, up to 5000 times 1 ms apart, because the server reports its state
// some time after start() returns.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST_F(Hub, LifecycleByGeneration) {
  auto hub = make();
  const auto sock = endpoint(f.app);
  EXPECT_EQ(sock, f.dir.path() / "agent.sock");

  hub->start();
  // The second start must not launch another server: the generation is still 1 below.
  hub->start();
  ASSERT_TRUE(wait_for([&] { return hub->status().running; }));
  EXPECT_EQ(hub->status().generation, 1u);
  EXPECT_EQ(mode_of(sock), 0600u);

  // A report of an older generation changes nothing.
  hub->set_state(0, false, AgentFailure{"old", false});
  EXPECT_TRUE(hub->status().running);
  EXPECT_FALSE(hub->status().error);

  hub->stop();
  // Checked without polling: stop() has to be complete on return, with the status cleared and the
  // socket file gone.
  EXPECT_FALSE(hub->status().running);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sock)));

  // Another file at the path: failed, with the text; a later start tries again.
  std::ofstream(sock) << "x";
  hub->start();
  ASSERT_TRUE(wait_for([&] { return hub->status().error.has_value(); }));
  EXPECT_EQ(*hub->status().error, "SSH Agent 启动失败：" + sock.string() + " 已被其他文件占用");
  EXPECT_FALSE(hub->status().starting);
  std::filesystem::remove(sock);
  hub->start();
  // The old error must be gone as soon as start() returns, before the new attempt reports
  // anything.
  EXPECT_FALSE(hub->status().error);
  ASSERT_TRUE(wait_for([&] { return hub->status().running; }));
  hub->stop();

  // Stop leaves a socket on which another agent answers.
  auto other = ssh::agent::Server::bind(sock);
  ASSERT_TRUE(other);
  hub->stop();
  EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(sock)));
  other->reset();
  hub->stop();  // now stale: removed
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sock)));
  EXPECT_GE(sink->named("agent-changed").size(), 6u);
}

TEST_F(Hub, SetUpInAgentModeWarnsOnceWhenTheSshConfigCannotBeWrittenAndStartsTheAgent) {
  // ~/.ssh is a file: the configuration cannot be written under it.
  const auto home = f.dir.path() / "home";
  std::filesystem::create_directories(home);
  std::ofstream(home / ".ssh") << "x";
  const char* before = std::getenv("HOME");
  // Copied into a string because setenv may invalidate the pointer from getenv. The optional keeps
  // an unset HOME apart from an empty one.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  std::ostringstream out;
  auto capture = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  log::sinks()->add_sink(capture);

  // Must be set before set_up, which acts on the mode.
  f.state->settings.ssh_mode = SshMode::agent;
  auto hub = set_up(f.app);
  // The sink holds a reference to out, so it is detached before the text is read and before out
  // goes away. HOME is likewise restored ahead of the assertions, which may return early.
  log::sinks()->remove_sink(capture);
  if (saved) {
    ::setenv("HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }

  const std::string text = out.str();
  const std::string warning = "[warning] 自动配置 SSH Agent 失败：";
  ASSERT_NE(text.find(warning), std::string::npos) << text;
  // Searching from one past the first hit finds a second warning if there is one.
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
  ASSERT_TRUE(wait_for([&] { return hub->status().running; }));
  hub->stop();
}

}  // namespace
}  // namespace zq::app::agent
