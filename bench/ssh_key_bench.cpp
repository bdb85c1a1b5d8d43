// Opening an OpenSSH key encrypted at 64 bcrypt rounds: our parse_private
// against `ssh-keygen -y -P` on the same file in the same run. The target is
// within 1.2x of ssh-keygen once its start-up (the same command on an
// unencrypted key) is subtracted:
//   ParsePrivate64 <= 1.2 * (SshKeygenOpen64 - SshKeygenStartup)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <zq/ssh/key.hpp>

extern char** environ;

namespace {

constexpr const char* kPass = "bench passphrase";

int run(std::vector<std::string> args);

struct Files {
  std::filesystem::path dir;
  std::string encrypted, plain, text;

  Files() {
    dir = std::filesystem::temp_directory_path() / ("zq-ssh-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    encrypted = (dir / "enc").string();
    plain = (dir / "plain").string();
    keygen({"ssh-keygen", "-q", "-t", "ed25519", "-a", "64", "-N", kPass, "-f", encrypted});
    keygen({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", plain});
    std::ifstream in(encrypted);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static void keygen(std::vector<std::string> args) { run(args); }
};

// Runs a program with its output sent to /dev/null; its exit status.
int run(std::vector<std::string> args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

Files& files() {
  static Files f;
  return f;
}

void ParsePrivate64(benchmark::State& state) {
  const std::string& text = files().text;
  for (auto _ : state) {
    auto key = zq::ssh::parse_private(text, std::string_view(kPass));
    if (!key) state.SkipWithError(key.error().message().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(ParsePrivate64)->Unit(benchmark::kMillisecond)->UseRealTime();

void SshKeygenOpen64(benchmark::State& state) {
  for (auto _ : state) {
    if (run({"ssh-keygen", "-y", "-P", kPass, "-f", files().encrypted}) != 0) state.SkipWithError("ssh-keygen failed");
  }
}
BENCHMARK(SshKeygenOpen64)->Unit(benchmark::kMillisecond)->UseRealTime();

void SshKeygenStartup(benchmark::State& state) {
  for (auto _ : state) {
    if (run({"ssh-keygen", "-y", "-P", "", "-f", files().plain}) != 0) state.SkipWithError("ssh-keygen failed");
  }
}
BENCHMARK(SshKeygenStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
