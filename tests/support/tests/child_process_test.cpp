// Children a test starts end with the test, also when the test process ends
// without running destructors. A "middle" process stands for the test: it
// starts the child, reports its pid and ends the way the case says; the
// child must then be gone, though nothing ever stopped it.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace zq::test {
namespace {

// How the middle process ends, none of them unwinding its stack.
struct Ending {
  const char* name;
  void (*end)();
};
const Ending kEndings[] = {
    {"_exit", [] { ::_exit(0); }},
    {"exit", [] { std::exit(0); }},  // static destructors only
    {"abort", [] { std::abort(); }},
    {"SIGKILL", [] { ::kill(::getpid(), SIGKILL); }},
};

// Forks the middle process, which runs `start` (answering the child's pid),
// then ends with `end` once the parent holds a pidfd of that child. The
// pidfd (or -1 with a failure added).
int child_of_ended_middle(const std::function<pid_t()>& start, void (*end)()) {
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(up[0]);
    ::close(down[1]);
    const pid_t child = start();
    (void)!::write(up[1], &child, sizeof child);
    char go;
    (void)!::read(down[0], &go, 1);
    end();
    ::_exit(99);
  }
  ::close(up[1]);
  ::close(down[0]);
  pid_t child = -1;
  const bool got = ::read(up[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child) && child > 0;
  // Opened while the middle (and so the child) still runs: no pid reuse can fool it.
  const int pidfd = got ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
  (void)!::write(down[1], "x", 1);
  ::close(up[0]);
  ::close(down[1]);
  ::waitpid(middle, nullptr, 0);
  if (pidfd < 0) ADD_FAILURE() << "the middle process did not start its child";
  return pidfd;
}

// True once the process behind `pidfd` has ended, waiting at most 20 s.
bool ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  const bool gone = ::poll(&p, 1, 20'000) == 1;
  ::close(pidfd);
  return gone;
}

TEST(ChildProcess, AStandInEndsWithTheProcessThatStartedIt) {
  for (const auto& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    auto start = [] {
      // Never destroyed: the middle process ends without unwinding.
      auto* site = new PortChild({"/usr/bin/python3", ZQ_SOURCE_DIR "/tests/fixtures/webapp_site.py"}, 60'000);
      return site->pid();
    };
    const int pidfd = child_of_ended_middle(start, ending.end);
    if (pidfd >= 0) {
      EXPECT_TRUE(ended(pidfd)) << "the stand-in outlived its test";
    }
  }
}

TEST(ChildProcess, SpawnTiedTiesTheChildAndReportsAFailedExec) {
  const int pidfd = child_of_ended_middle([] { return spawn_tied({"sleep", "600"}); }, kEndings[3].end);
  if (pidfd >= 0) {
    EXPECT_TRUE(ended(pidfd)) << "the spawned child outlived its parent";
  }

  errno = 0;
  EXPECT_EQ(spawn_tied({"/nonexistent/zq-program"}), -1);
  EXPECT_EQ(errno, ENOENT);
  // A child that runs: its status comes back as usual.
  const pid_t pid = spawn_tied({"sh", "-c", "exit 7"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace
}  // namespace zq::test
