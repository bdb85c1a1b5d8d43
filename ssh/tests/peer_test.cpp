// Client process chains on a made-up process table, and the /proc readers.

#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include <zq/ssh/peer.hpp>

namespace zq::ssh::peer {
namespace {

// An in-memory process table that the tests hand to chain() in place of the live one: procs holds
// the processes by pid, launched is the launcher answer, and reads counts lookups so that a test
// can check where the walk stops.
struct FakeTable : imp::Table {
  std::map<std::int64_t, imp::Entry> procs;
  std::optional<Launcher> launched;
  // Mutable because get() is const; a lookup that finds nothing counts too.
  mutable int reads = 0;

  // The parent is only a pid and need not be in the table, which is how a test makes a chain break
  // off. Adding the same pid again replaces the entry.
  void add(std::uint32_t pid, std::string name, std::uint32_t parent, std::optional<std::string> path = {}) {
    procs[pid] = imp::Entry{Proc{std::move(name), std::move(path), pid}, parent};
  }
  std::optional<imp::Entry> get(std::int64_t pid) const override {
    ++reads;
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return it->second;
  }
  // The pid is ignored, so a case's launcher is the same whichever process is asked about.
  std::optional<Launcher> launcher(std::uint32_t) const override { return launched; }
};

std::vector<std::string> names(const Client& c) {
  std::vector<std::string> out;
  for (const auto& p : c.procs) out.push_back(p.name);
  return out;
}

using Strings = std::vector<std::string>;

// procs runs from the client up to its ancestors, commands() the other way with shells dropped.
// With launcher 13, commands() holds only what runs below the terminal: git, ssh. Without a
// launcher in the chain, the first four are ssh, git, bash and gnome-terminal-server; bash drops
// out and systemd is fifth, leaving gnome-terminal-server, git, ssh.
TEST(PeerChain, LabelsFromTheLaunchedApplicationOrTheFirstFourProcesses) {
  struct Case {
    const char* what;
    std::optional<Launcher> launcher;
    Strings chain, commands;
    std::optional<std::string> app;
    std::string origin, describe;
  };
  // ssh(10) ← git(11) ← bash(12) ← gnome-terminal-server(13) ← systemd(14)
  const Case cases[] = {
      {"desktop file names the terminal", Launcher{13, "终端"},
       {"ssh", "git", "bash", "gnome-terminal-server", "systemd"}, {"git", "ssh"}, "终端", "终端 · git", "终端 · git → ssh"},
      {"no Name=: the process name", Launcher{13, std::nullopt},
       {"ssh", "git", "bash", "gnome-terminal-server", "systemd"}, {"git", "ssh"}, "gnome-terminal-server",
       "gnome-terminal-server · git", "gnome-terminal-server · git → ssh"},
      {"launcher outside the chain: four-process rule", Launcher{99, "Other"},
       {"ssh", "git", "bash", "gnome-terminal-server", "systemd"}, {"gnome-terminal-server", "git", "ssh"}, std::nullopt,
       "gnome-terminal-server", "gnome-terminal-server → git → ssh"},
      {"no launcher: four-process rule", std::nullopt,
       {"ssh", "git", "bash", "gnome-terminal-server", "systemd"}, {"gnome-terminal-server", "git", "ssh"}, std::nullopt,
       "gnome-terminal-server", "gnome-terminal-server → git → ssh"},
  };
  for (const auto& c : cases) {
    FakeTable t;
    t.add(10, "ssh", 11, "/usr/bin/ssh");
    t.add(11, "git", 12, "/usr/bin/git");
    t.add(12, "bash", 13);
    t.add(13, "gnome-terminal-server", 14);
    // Parent 1 ends the walk, so systemd is the last name in each expected chain.
    t.add(14, "systemd", 1);
    t.launched = c.launcher;
    Client cl = chain(10, t);
    EXPECT_EQ(names(cl), c.chain) << c.what;
    EXPECT_EQ(cl.commands(), c.commands) << c.what;
    EXPECT_EQ(cl.app(), c.app) << c.what;
    EXPECT_EQ(cl.origin(), c.origin) << c.what;
    EXPECT_EQ(cl.describe(), c.describe) << c.what;
  }
}

TEST(PeerChain, ShellsInAnyCaseAreLeftOutAndAnEmptyChainIsUnknown) {
  FakeTable t;
  t.add(10, "BASH", 11);
  t.add(11, "Sudo", 12);
  t.add(12, "tmux", 1);
  Client shells = chain(10, t);
  // Shells and wrappers stay in procs; only the labels skip them.
  EXPECT_EQ(shells.procs.size(), 3u);
  EXPECT_EQ(shells.commands(), Strings{});
  EXPECT_EQ(shells.origin(), "未知程序");
  EXPECT_EQ(shells.describe(), "未知程序");

  for (std::uint32_t pid : {0u, 1u, 4242u}) {
    Client none = chain(pid, t);
    EXPECT_TRUE(none.procs.empty()) << pid;
    EXPECT_EQ(none.origin(), "未知程序");
  }
}

TEST(PeerChain, EndsAtARepeatAtTwelveAndAtAnUnreadableParent) {
  FakeTable loop;
  loop.add(10, "a", 11);
  loop.add(11, "b", 10);
  // The parent of b is pid 10, already in the chain, so the walk ends there.
  EXPECT_EQ(names(chain(10, loop)), (Strings{"a", "b"}));

  FakeTable deep;
  // Thirty processes, each the child of the next pid, so the length limit ends the walk and not a
  // missing parent.
  for (std::uint32_t pid = 100; pid < 130; ++pid) deep.add(pid, "p" + std::to_string(pid), pid + 1);
  Client c = chain(100, deep);
  EXPECT_EQ(c.procs.size(), kMaxChain);
  EXPECT_EQ(deep.reads, 12);  // no thirteenth read
  // Twelve entries starting at 100 end at 111.
  EXPECT_TRUE(c.includes_pid(111));
  EXPECT_FALSE(c.includes_pid(112));

  FakeTable gap;
  gap.add(10, "ssh", 77);  // 77 cannot be read
  // An unreadable parent ends the chain but keeps what was collected.
  EXPECT_EQ(names(chain(10, gap)), Strings{"ssh"});
  // A pid that is negative as a signed 32-bit value reads nothing.
  EXPECT_TRUE(chain(0x80000001u, gap).procs.empty());
}

TEST(PeerProc, StatNameSpansToTheLastParenthesisAndDesktopNameComesFromItsGroup) {
  auto s = imp::parse_stat("4321 (my (odd) name) S 77 4321 4321 0 -1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "my (odd) name");
  EXPECT_EQ(s->second, 77u);
  EXPECT_FALSE(imp::parse_stat("4321 no parens S 77"));
  EXPECT_FALSE(imp::parse_stat("4321 (x) S"));

  // Neither the Name of the earlier action group nor the localized Name[zh_CN] is taken.
  EXPECT_EQ(imp::desktop_name("[Desktop Action new]\nName=New Window\n[Desktop Entry]\nName[zh_CN]=终端\nName=Terminal\n"),
            "Terminal");
  EXPECT_EQ(imp::desktop_name("Name=Loose\n[Other]\nName=X\n"), std::nullopt);
}

TEST(PeerProc, TheLiveTableSeesThisProcessAndItsParent) {
  Client c = chain(static_cast<std::uint32_t>(::getpid()));
  ASSERT_FALSE(c.procs.empty());
  EXPECT_EQ(c.procs[0].pid, static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(c.procs[0].path);
  EXPECT_EQ(c.procs[0].name, "zq_ssh_tests");
  // getppid() gives 1 under init and can give 0 when the parent is outside the pid namespace;
  // neither would be in the chain.
  if (::getppid() > 1) {
    EXPECT_TRUE(c.includes_pid(static_cast<std::uint32_t>(::getppid())));
  }
}

}  // namespace
}  // namespace zq::ssh::peer
