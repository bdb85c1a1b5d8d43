// A 100 MiB update package from the loopback download site: the updater's
// download with its signature check, against `curl -o` followed by
// `minisign -Vm` in the same run. The target: within 1.25× of the tools, and
// peak memory growing by one package size, not two (the counter
// peak_growth_mib, from VmHWM after resetting it).
//
//   build/bench/update_bench --benchmark_counters_tabular=true

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/app/updater.hpp>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zq::app::updater;

// Compares the updater's in-memory download and signature check with the command-line tools doing
// the same job through a file. Both benchmarks share one Setup, which makes a signed package of
// this size and serves it from a local child process, so they fetch the same bytes from the same
// address. The updater's run also reads the process's memory figures from /proc to report how far
// the peak rose. A failed download or check ends the benchmark with an error instead of a time.
constexpr std::size_t kSize = 100u * 1024 * 1024;

using zq::test::run_quiet;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& bytes) {
  // The length from libsodium counts a closing NUL, dropped again below: 3 bytes give 5 here and a
  // string of 4 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Finds the line starting with `field`, colon included, and parses the number after it; stol skips
// the leading blanks and stops at the unit. A field that isn't found gives 0.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// The package, its signature and the site, made once.
struct Setup {
  fs::path dir;
  std::optional<zq::test::PortChild> server;
  std::string url, pubkey, signature;

  Setup() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    char tmpl[] = "/tmp/zq-update-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    {
      std::ofstream out(dir / "pkg", std::ios::binary);
      // The fixed seed gives the same package on every run.
      std::mt19937_64 rng(7);
      std::vector<std::uint64_t> block(1 << 16);
      // A block is 65,536 words of 8 bytes, or 512 KiB, so 200 rounds make exactly kSize. A block
      // size that doesn't divide kSize would overshoot it.
      for (std::size_t done = 0; done < kSize; done += block.size() * 8) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    // -W makes a key without a password, so signing never stops to ask for one. The version in the
    // trusted comment has to agree with the one passed to verify below.
    if (run_quiet({"minisign", "-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.sec").string()}) != 0 ||
        run_quiet({"minisign", "-S", "-s", (dir / "k.sec").string(), "-m", (dir / "pkg").string(), "-t", "version:0.6.0",
             "-x", (dir / "pkg.minisig").string()}) != 0)
      throw std::runtime_error("minisign");
    pubkey = base64(slurp(dir / "k.pub"));
    signature = base64(slurp(dir / "pkg.minisig"));
    std::ofstream(dir / "routes.json") << nlohmann::json{{"/pkg", {{"body_file", (dir / "pkg").string()}}}}.dump();

    // Started only once the package and the routes file are fully written.
    server.emplace(std::vector<std::string>{"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/tests/fixtures/update_server.py",
                                            "--routes", (dir / "routes.json").string()});
    url = "http://127.0.0.1:" + std::to_string(server->port()) + "/pkg";
  }
  ~Setup() {
    // The server is stopped before the folder it serves from is removed.
    server.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_UpdaterDownloadAndVerify(benchmark::State& state) {
  Setup& s = setup();
  const auto key = *parse_public_key(s.pubkey);
  const auto sig = *parse_signature(s.signature);
  double growth = 0;
  for (auto _ : state) {
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current size
    // The whole package is held in memory and verified there, so one package size of growth is
    // expected.
    auto body = fetch(s.url, std::chrono::milliseconds(0), Limits{}, Limits{}.package_cap, {}, true);
    if (!body) {
      state.SkipWithError(body.error().text.c_str());
      return;
    }
    auto ok = verify(key, sig, {reinterpret_cast<const std::uint8_t*>(body->data()), body->size()}, "0.6.0");
    if (!ok) {
      state.SkipWithError(ok.error().c_str());
      return;
    }
    // Peak minus the resident size before the download: from 20,480 to 122,880 KiB would give 100
    // MiB. Each iteration overwrites it, so the counter shows the last one.
    growth = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
  }
  state.counters["peak_growth_mib"] = growth;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_CurlThenMinisign(benchmark::State& state) {
  Setup& s = setup();
  const auto out = s.dir / "downloaded";
  for (auto _ : state) {
    // With -f curl fails on an HTTP error status, and minisign then isn't run.
    if (run_quiet({"curl", "-sf", "-o", out.string(), s.url}) != 0 ||
        run_quiet({"minisign", "-Vm", out.string(), "-x", (s.dir / "pkg.minisig").string(), "-p",
             (s.dir / "k.pub").string()}) != 0) {
      state.SkipWithError("curl or minisign failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Wall time is used in both, since the tools work in child processes whose CPU time isn't counted
// in this one's.
BENCHMARK(BM_UpdaterDownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlThenMinisign)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
