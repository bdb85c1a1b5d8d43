// Cost of the git runner over a bare child start: 200 runs of
// `git rev-parse HEAD` through Git::run (environment, session, reader
// threads, pidfd wait) against a plain posix_spawn + waitpid loop, in the
// same process on the same repository. Run by hand; the two should stay
// within about 10 % of each other.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <zq/gitops/cmd.hpp>

extern char** environ;

namespace {
namespace fs = std::filesystem;

// A repository with one commit, made once for the process and removed at its end.
struct BenchRepo {
  fs::path path;
  BenchRepo() {
    std::string tmpl = (fs::temp_directory_path() / "zq-gitops-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    const std::string q = "'" + path.string() + "'";
    const std::string cmd = "git init -q " + q + " && echo x > " + q + "/f && git -C " + q +
                            " add f && git -C " + q +
                            " -c user.name=b -c user.email=b@example.invalid commit -q -m one";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~BenchRepo() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& repo() {
  static const BenchRepo r;
  return r.path;
}

void BM_GitRun(benchmark::State& state) {
  auto g = zq::gitops::git();
  if (!g) {
    state.SkipWithError("git not found");
    return;
  }
  const zq::gitops::RunOptions options{std::chrono::seconds(60), nullptr, false};
  for (auto _ : state) {
    auto out = g->run(repo(), {"rev-parse", "HEAD"}, options);
    if (!out) state.SkipWithError("git failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GitRun)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_PlainSpawn(benchmark::State& state) {
  auto g = zq::gitops::git();
  if (!g) {
    state.SkipWithError("git not found");
    return;
  }
  const std::string program = g->path.string();
  const std::string cwd = repo().string();
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("rev-parse"),
                    const_cast<char*>("HEAD"), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_PlainSpawn)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
