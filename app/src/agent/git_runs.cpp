/*
 * Decides whether a connecting client is the ssh of a git run started by this process. Two tests
 * must both pass: the chain of processes from the client up to here, then a token read from the
 * environ file of that ssh under /proc.
 */
#include "git_runs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <zq/gitops/cmd.hpp>

namespace zq::app::agent {
namespace {

constexpr std::size_t kEnvironLimit = 1 << 20;

// The value of `name` in the environment the process `pid` started with.
std::string environ_value(std::uint32_t pid, std::string_view name) {
  const std::string file = "/proc/" + std::to_string(pid) + "/environ";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before appending, so the text can pass the limit by at most one buffer. A
    // read error keeps what was read so far.
    if (n <= 0 || text.size() > kEnvironLimit) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view entry = std::string_view(text).substr(at, end - at);
    // The '=' test rejects longer names: looking for AB must not match ABC=1.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

}  // namespace

bool is_our_git_ssh(const ssh::peer::Client& client) {
  const auto& procs = client.procs;
  if (procs.size() < 3 || procs[0].name != "ssh") return false;
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::size_t i = 1;
  while (i < procs.size() && procs[i].name == "git") ++i;
  // For ssh, git, git, self the loop stops at i = 3. An i of 1 means no git stands in between.
  if (i < 2 || i >= procs.size() || procs[i].pid != self) return false;
  return gitops::is_live_agent_token(environ_value(procs[0].pid, gitops::kAgentTokenVar));
}

}  // namespace zq::app::agent
