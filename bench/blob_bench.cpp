// Throughput of turning a 200 MiB file into sealed blobs and exporting it
// back, beside `age` encrypting and decrypting the same file to a recipient
// key, and beside plain copies of the file on the same disk.
//
// Every case runs once (the work is large and dominated by the disk); the
// figure to read is bytes_per_second. Needs `age` and `age-keygen` on PATH
// (installed by scripts/setup); the age cases are skipped without them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <zq/core/blob.hpp>
#include <zq/core/crypto/keys.hpp>

namespace fs = std::filesystem;
using namespace zq;

extern char** environ;

namespace {

constexpr std::size_t kFileSize = 200u * 1024 * 1024;

// Runs a program with argv (no shell) and waits; the exit status.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

void fsync_path(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// One shared work folder with the input file and the age key.
struct Fixture {
  fs::path dir;
  fs::path input;
  crypto::Key32 key;
  std::string recipient;  // empty when age is not available
  files::EncryptedFile sealed;

  Fixture() {
    if (sodium_init() < 0) std::abort();
    // Beside the build, on the same disk as the source tree's temp files.
    std::string tmpl = (fs::temp_directory_path() / "zq-blob-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    input = dir / "input.bin";
    {
      std::vector<std::uint8_t> buf(4 * 1024 * 1024);
      std::ofstream out(input, std::ios::binary);
      for (std::size_t done = 0; done < kFileSize; done += buf.size()) {
        randombytes_buf(buf.data(), buf.size());
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      }
    }
    fsync_path(input);
    key = *crypto::Key32::generate();
    if (run({"age-keygen", "-o", (dir / "age-key.txt").string()}) == 0) {
      // "age-keygen -y" prints the recipient of a key file.
      const int fd = ::open((dir / "recipient.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_adddup2(&fa, fd, 1);
      const std::string keyfile = (dir / "age-key.txt").string();
      char* argv[] = {const_cast<char*>("age-keygen"), const_cast<char*>("-y"),
                      const_cast<char*>(keyfile.c_str()), nullptr};
      pid_t pid = 0;
      if (posix_spawnp(&pid, "age-keygen", &fa, nullptr, argv, environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
      }
      posix_spawn_file_actions_destroy(&fa);
      ::close(fd);
      recipient = read_text(dir / "recipient.txt");
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_SealIntoBlobs(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    fs::remove_all(f.dir / "blobs");
    auto src = files::FileSource::open(f.input);
    auto enc = files::encrypt_stream(f.dir / "blobs", "0190a5c4-0000-7000-8000-000000000001", f.key, *src);
    if (!enc) {
      state.SkipWithError(enc.error().message().c_str());
      return;
    }
    f.sealed = *enc;
  }
  report(state);
}

void BM_ExportFromBlobs(benchmark::State& state) {
  auto& f = fixture();
  if (f.sealed.blob_ids.empty()) {
    state.SkipWithError("no sealed blobs");
    return;
  }
  files::FileHandle h;
  h.item_id = "0190a5c4-0000-7000-8000-000000000001";
  h.blob_ids = f.sealed.blob_ids;
  h.key = f.key;
  h.size = f.sealed.size;
  h.sha256 = f.sealed.sha256;
  for (auto _ : state) {
    auto r = files::export_file(f.dir / "blobs", h, f.dir / "exported.bin");
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
  report(state);
}

// `sync` true adds an fsync of the output, the durability the blob store has.
void age_case(benchmark::State& state, bool decrypt, bool sync) {
  auto& f = fixture();
  if (f.recipient.empty()) {
    state.SkipWithError("age-keygen not available");
    return;
  }
  const fs::path sealed = f.dir / "input.age";
  if (decrypt && !fs::exists(sealed)) {
    run({"age", "-r", f.recipient, "-o", sealed.string(), f.input.string()});
  }
  for (auto _ : state) {
    const fs::path out = decrypt ? f.dir / "age-out.bin" : sealed;
    const int rc = decrypt ? run({"age", "-d", "-i", (f.dir / "age-key.txt").string(), "-o",
                                  out.string(), sealed.string()})
                           : run({"age", "-r", f.recipient, "-o", out.string(), f.input.string()});
    if (rc != 0) {
      state.SkipWithError("age failed");
      return;
    }
    if (sync) fsync_path(out);
  }
  report(state);
}

void BM_AgeEncrypt(benchmark::State& state) { age_case(state, false, false); }
void BM_AgeEncryptFsync(benchmark::State& state) { age_case(state, false, true); }
void BM_AgeDecrypt(benchmark::State& state) { age_case(state, true, false); }
void BM_AgeDecryptFsync(benchmark::State& state) { age_case(state, true, true); }

void copy_case(benchmark::State& state, bool sync) {
  auto& f = fixture();
  const fs::path out = f.dir / "copy.bin";
  for (auto _ : state) {
    if (run({"cp", f.input.string(), out.string()}) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
    if (sync) fsync_path(out);
  }
  report(state);
}

void BM_PlainCopy(benchmark::State& state) { copy_case(state, false); }
void BM_PlainCopyFsync(benchmark::State& state) { copy_case(state, true); }

}  // namespace

BENCHMARK(BM_SealIntoBlobs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportFromBlobs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeEncrypt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeEncryptFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeDecrypt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeDecryptFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
