#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <zq/native/desktop.hpp>

extern char** environ;

namespace zq::native {

namespace {

// Arguments after the program name must never read as options.
bool safe_args(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i].empty() || argv[i][0] == '-') return false;
  return true;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// Starts argv[0] (looked up on PATH) with the null device as standard input
// and output; standard error too unless `keep_stderr`. `cwd`: the child's
// working folder, when not empty.
Spawned spawn(const std::vector<std::string>& argv, const std::string& cwd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the child outlives us and gets none of our signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Spawned s;
  s.error = posix_spawnp(&s.pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (s.error != 0) s.pid = -1;
  return s;
}

// The program file for `name`: itself when it holds a "/", else the first
// executable of that name on PATH. Looked up before forking, so that the
// child only calls async-signal-safe functions.
std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Starts the program and does not wait for it. It is started through a
// double fork, in a session of its own, so that it is not our descendant:
// the SSH agent signs without asking only for our own process tree (the git
// runs), and a terminal, editor or browser we open must not inherit that.
std::expected<void, int> spawn_detached(const std::vector<std::string>& argv, const std::string& cwd = {}) {
  if (!safe_args(argv)) return std::unexpected(EINVAL);
  auto program = find_program(argv[0]);
  if (!program) return std::unexpected(ENOENT);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];  // the grandchild's exec failure, as an errno; closed by a successful exec
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(err);
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child != 0) {
      if (child < 0) {
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
      }
      ::_exit(0);
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execv(program->c_str(), args.data());
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) return std::unexpected(err);
  return {};
}

// Runs the program and waits: true when it exited with status 0.
bool run_ok(const std::vector<std::string>& argv) {
  if (!safe_args(argv)) return false;
  Spawned s = spawn(argv, {});
  if (s.pid < 0) return false;
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::expected<void, std::string> SpawnOpener::url(const std::string& url) {
  if (auto r = spawn_detached({"xdg-open", url}); !r)
    return std::unexpected(std::string("无法打开浏览器：") + std::strerror(r.error()));
  return {};
}

std::expected<void, std::string> SpawnOpener::open(app::Target target, const std::string& path) {
  switch (target) {
    case app::Target::terminal: {
      std::error_code ec;
      if (!std::filesystem::is_directory(path, ec) || !spawn_detached({"x-terminal-emulator"}, path))
        return std::unexpected(std::string("无法打开终端"));
      return {};
    }
    case app::Target::folder:
      if (!run_ok({"xdg-open", path})) return std::unexpected(std::string("无法打开文件管理器"));
      return {};
    case app::Target::editor:
      if (!spawn_detached({"code", path})) return std::unexpected(std::string("没有找到 VS Code"));
      return {};
  }
  return std::unexpected(std::string("无法打开文件管理器"));
}

}  // namespace zq::native
