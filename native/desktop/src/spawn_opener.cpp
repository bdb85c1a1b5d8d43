#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Starts the program and does not wait for it; a small thread reaps it.
std::expected<void, int> spawn_detached(const std::vector<std::string>& argv, const std::string& cwd = {}) {
  if (!safe_args(argv)) return std::unexpected(EINVAL);
  Spawned s = spawn(argv, cwd);
  if (s.pid < 0) return std::unexpected(s.error);
  std::thread([pid = s.pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
      if (!run_ok({"xdg-open", path})) return std::unexpected(std::string("无法打开访达"));
      return {};
    case app::Target::editor:
      if (!spawn_detached({"code", path})) return std::unexpected(std::string("没有找到 VS Code"));
      return {};
  }
  return std::unexpected(std::string("无法打开访达"));
}

}  // namespace zq::native
