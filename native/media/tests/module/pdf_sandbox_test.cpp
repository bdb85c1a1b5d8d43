/*
 * A forked child enters the PDF sandbox, runs the probes and sends their errnos to the parent over
 * a pipe opened beforehand, so the report itself shows that an open descriptor still works. The
 * parent makes the assertions; the child only leaves through _exit, with 90 when the sandbox could
 * not be entered and 91 when the report was not written whole.
 */
#include "sandbox.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;

// What a parser taken over by a hostile PDF would try first. Each probe
// answers the errno of its failure, or 0 when the call went through.
struct Probe {
  const char* what;
  int (*attempt)(const char* dir);
};

int failure(int r) { return r >= 0 ? 0 : errno; }

const std::vector<Probe> kProbes = {
    {"tcp socket", [](const char*) { return failure(::socket(AF_INET, SOCK_STREAM, 0)); }},
    {"unix socket", [](const char*) { return failure(::socket(AF_UNIX, SOCK_STREAM, 0)); }},
    {"new file", [](const char* dir) {
       const std::string p = std::string(dir) + "/planted";
       return failure(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
     }},
    {"existing file", [](const char*) { return failure(::open("/etc/passwd", O_RDONLY | O_CLOEXEC)); }},
    {"exec", [](const char*) {
       char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
       char* envp[] = {nullptr};
       // A successful execve never returns: the child would become /bin/true, exit with 0 and send
       // nothing, which the check of the byte count catches.
       return failure(::execve(argv[0], argv, envp));
     }},
};

TEST(PdfSandbox, ANewSocketFileOrProgramIsRefusedWhileTheOwnPipeStillWorks) {
  const fs::path dir = fs::temp_directory_path() / ("zq-pdf-sandbox-" + std::to_string(::getpid()));
  // Made before the fork, so that a failed "new file" probe means a refusal and not a missing
  // directory.
  fs::create_directories(dir);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    zq::test::die_with_parent(parent);
    ::close(fds[0]);
    if (!zq::native::media::enter_pdf_sandbox()) ::_exit(90);
    std::vector<int> got;
    for (const auto& p : kProbes) got.push_back(p.attempt(dir.c_str()));
    const auto bytes = got.size() * sizeof(int);
    ::_exit(::write(fds[1], got.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 91);
  }
  ::close(fds[1]);
  // -1 is no errno, so a slot that was never filled cannot pass for a refusal.
  std::vector<int> got(kProbes.size(), -1);
  std::size_t have = 0;
  const auto want = got.size() * sizeof(int);
  // A pipe may deliver less than asked. The loop can see end of file only because the parent
  // closed its own write end first.
  while (have < want) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(got.data()) + have, want - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A sandbox that kills on a forbidden call, where an errno is expected, ends here.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(have, want);
  for (std::size_t i = 0; i < kProbes.size(); ++i)
    EXPECT_TRUE(got[i] == EPERM || got[i] == EACCES) << kProbes[i].what << ": errno " << got[i];
  EXPECT_FALSE(fs::exists(dir / "planted"));
  fs::remove_all(dir);
}

}  // namespace
