// Importing files through file_import, as the file page does, beside what
// the same machine does without us in the same run:
//   - a 200 MiB file: file_import vs sealing alone (the blob store), cp +
//     fsync, and age encrypting it + fsync; the resident memory the import
//     adds above idle (counter rss_above_idle_mb);
//   - camera photos (4000 x 3000 JPEGs of about 3 MB with camera, GPS and
//     thumbnail EXIF, stripping on): resident memory after the first 50 and
//     after 500 imported in batches of 50 (BM_PhotosMemory, first, so the
//     process starts cold); then 200 of them imported beside vipsthumbnail
//     --size 256 plus age and one fsync per photo, alternating rounds
//     (BM_PhotosBesidePeer prints median, p95, totals, ratio, load average).
// Every case runs once (the work is large and dominated by the disk). Needs
// age, age-keygen, exiftool and vipsthumbnail on PATH (scripts/setup installs
// them). Photos only: --benchmark_filter=Photos
//
// The photo figures must hold: import at most 1.0x the peer, and resident
// memory after 500 photos at most 10% above the level after 50.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
#include <zq/app/start.hpp>
#include <zq/core/blob.hpp>
#include <zq/core/vault.hpp>
#include <zq/media/image.hpp>

namespace fs = std::filesystem;
using namespace zq;

extern char** environ;

namespace {

constexpr std::size_t kLarge = 200u * 1024 * 1024;
constexpr int kPhotos = 500;
constexpr int kBatch = 50;
constexpr int kDistinct = 20;
constexpr int kTimed = 200;   // photos in the timed comparison
constexpr int kRound = 10;    // photos per alternating round

int run(const std::vector<std::string>& args, const fs::path& out = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void fsync_path(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// kB from /proc/self/status.
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class NoEvents : public app::EventSink {
 public:
  void emit(std::string_view, const app::Json&) override {}
};

struct Fixture {
  fs::path dir;
  fs::path large;
  std::vector<std::string> photos;
  std::unique_ptr<app::App> app;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::string recipient;

  Fixture() {
    app::tune_allocator();  // as the application's main does, before any thread
    if (sodium_init() < 0) std::abort();
    std::string tmpl = (fs::temp_directory_path() / "zq-import-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    large = dir / "large.bin";
    {
      std::vector<std::uint8_t> buf(4 * 1024 * 1024);
      std::ofstream out(large, std::ios::binary);
      for (std::size_t done = 0; done < kLarge; done += buf.size()) {
        randombytes_buf(buf.data(), buf.size());
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      }
    }
    fsync_path(large);
    if (run({"age-keygen", "-o", (dir / "age-key.txt").string()}) == 0 &&
        run({"age-keygen", "-y", (dir / "age-key.txt").string()}, dir / "recipient.txt") == 0) {
      std::ifstream in(dir / "recipient.txt");
      std::getline(in, recipient);
    }
    app = std::make_unique<app::App>();
    app->set_event_sink(std::make_shared<NoEvents>());
    auto state = std::make_shared<app::AppState>(dir / "data" / "vault.db", dir / "data", app::Settings{});
    fs::create_directories(dir / "data");
    crypto::KdfParams cheap;
    cheap.m_kib = 65536;
    cheap.t = 1;
    cheap.p = 1;
    auto created = vault::Vault::create(state->vault_path, "pw", std::nullopt, cheap, false);
    if (!created) std::abort();
    state->vault = std::make_unique<vault::Vault>(std::move(created->vault));
    app->registry().put(state);
    dispatcher = std::make_unique<app::Dispatcher>(*app, app::build_command_table());
  }
  ~Fixture() {
    dispatcher.reset();
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Camera-like photos: 4000 x 3000 JPEGs of about 3 MB made by libvips
  // (gradients under fine grain, quality 93), then camera, time, GPS and an
  // embedded thumbnail written into their EXIF by exiftool, as a phone does.
  // Twenty differ in their first pixels; the rest are copies of those.
  void make_photos() {
    if (!photos.empty()) return;
    const std::uint32_t w = 4000, h = 3000;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < px.size(); i += 3) {
      seed = seed * 1664525u + 1013904223u;
      const std::size_t p = i / 3;
      px[i] = static_cast<std::uint8_t>((p % w) * 240 / w + (seed >> 28));
      px[i + 1] = static_cast<std::uint8_t>((p / w) * 240 / h + ((seed >> 24) & 7));
      px[i + 2] = static_cast<std::uint8_t>(((p % w) ^ (p / w)) & 0x7F);
    }
    const fs::path folder = dir / "photos";
    fs::create_directories(folder);
    auto thumb = media::encode_jpeg(*media::Image::from_pixels(160, 120, 3, std::vector<std::uint8_t>(160 * 120 * 3, 90)), 80);
    const fs::path thumb_path = dir / "exif-thumb.jpg";
    std::ofstream(thumb_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(thumb->bytes.data()), static_cast<std::streamsize>(thumb->bytes.size()));
    for (int i = 0; i < kDistinct; ++i) {
      px[0] = static_cast<std::uint8_t>(i);
      px[1] = static_cast<std::uint8_t>(i >> 8);
      auto jpeg = media::encode_jpeg(*media::Image::from_pixels(w, h, 3, px), 93);
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
      const fs::path p = folder / name;
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg->bytes.data()), static_cast<std::streamsize>(jpeg->bytes.size()));
      photos.push_back(p.string());
    }
    // One exiftool run for all of them.
    std::vector<std::string> tag = {"exiftool", "-q", "-overwrite_original", "-Make=ACME", "-Model=ACME X100",
                                    "-Software=ACME Camera 2.1", "-Artist=A. Person", "-SerialNumber=0042-1337",
                                    "-DateTimeOriginal=2024:05:01 10:00:00", "-GPSLatitude=48.1372",
                                    "-GPSLatitudeRef=N", "-GPSLongitude=11.5756", "-GPSLongitudeRef=E",
                                    "-GPSAltitude=519", "-ExposureTime=1/120", "-FNumber=1.8", "-ISO=100",
                                    "-ThumbnailImage<=" + thumb_path.string()};
    tag.insert(tag.end(), photos.begin(), photos.end());
    if (run(tag) != 0) std::abort();
    std::uintmax_t bytes = 0;
    for (const auto& p : photos) bytes += fs::file_size(p);
    std::printf("photos: 4000 x 3000 JPEGs of %.2f MB on average, with EXIF and GPS\n",
                static_cast<double>(bytes) / static_cast<double>(photos.size()) / 1e6);
    for (int i = kDistinct; i < kPhotos; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
      const fs::path p = folder / name;
      fs::copy_file(photos[static_cast<std::size_t>(i % kDistinct)], p, fs::copy_options::overwrite_existing);
      photos.push_back(p.string());
    }
    run({"sync"});
  }

  app::Answer call(const std::string& name, const app::Json& args) {
    auto p = std::make_shared<std::promise<app::Answer>>();
    auto f = p->get_future();
    app::CommandRequest req{name, args, {}, [p](app::Answer a) { p->set_value(std::move(a)); }};
    dispatcher->dispatch_command(std::move(req));
    return f.get();
  }

  bool import(const std::vector<std::string>& paths, bool strip) {
    app::Json options = {{"sensitive", false}, {"strip_metadata", strip}, {"compress", false}};
    app::Answer a = call("file_import", {{"paths", paths}, {"options", options}});
    if (a.kind != app::Answer::Kind::json) return false;
    auto rows = app::Json::parse(a.json);
    for (const auto& r : rows)
      if (!r["error"].is_null()) return false;
    return true;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LargeFileImport(benchmark::State& state) {
  auto& f = fixture();
  const double idle = status_mb("VmRSS:");
  reset_peak();
  for (auto _ : state) {
    if (!f.import({f.large.string()}, false)) {
      state.SkipWithError("import failed");
      return;
    }
  }
  state.counters["rss_above_idle_mb"] = status_mb("VmHWM:") - idle;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

void BM_LargeFileSealOnly(benchmark::State& state) {
  auto& f = fixture();
  auto key = *crypto::Key32::generate();
  for (auto _ : state) {
    fs::remove_all(f.dir / "sealed");
    auto src = files::FileSource::open(f.large);
    auto enc = files::encrypt_stream(f.dir / "sealed", "0190a5c4-0000-7000-8000-000000000001", key, *src);
    if (!enc) {
      state.SkipWithError(enc.error().message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

void BM_LargeFileCopyFsync(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    run({"cp", f.large.string(), (f.dir / "copy.bin").string()});
    fsync_path(f.dir / "copy.bin");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

void BM_LargeFileAgeFsync(benchmark::State& state) {
  auto& f = fixture();
  if (f.recipient.empty()) {
    state.SkipWithError("age-keygen not available");
    return;
  }
  for (auto _ : state) {
    run({"age", "-r", f.recipient, "-o", (f.dir / "large.age").string(), f.large.string()});
    fsync_path(f.dir / "large.age");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Resident memory over 500 photos imported in batches of 50, stripping on:
// the level after the first batch against the level after the last. Runs
// first, in a process that has imported nothing yet.
void BM_PhotosMemory(benchmark::State& state) {
  auto& f = fixture();
  f.make_photos();
  std::vector<double> rss;
  double peak = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPhotos; i += kBatch) {
      std::vector<std::string> batch(f.photos.begin() + i, f.photos.begin() + i + kBatch);
      if (!f.import(batch, true)) {
        state.SkipWithError("import failed");
        return;
      }
      rss.push_back(status_mb("VmRSS:"));
      peak = std::max(peak, status_mb("VmHWM:"));
      if (std::getenv("ZQ_BENCH_MALLINFO") != nullptr) {
        const struct mallinfo2 mi = ::mallinfo2();
        std::printf("after %d: RSS %.1f MB, malloc in use %.1f MB, free %.1f MB, mapped %.1f MB\n", i + kBatch,
                    rss.back(), static_cast<double>(mi.uordblks) / 1048576, static_cast<double>(mi.fordblks) / 1048576,
                    static_cast<double>(mi.hblkhd) / 1048576);
      }
    }
  }
  state.counters["rss_after_50_mb"] = rss.front();
  state.counters["rss_after_500_mb"] = rss.back();
  state.counters["growth_pct"] = (rss.back() / rss.front() - 1) * 100;
  state.counters["peak_mb"] = peak;
  std::printf("RSS after 50 photos %.1f MB, after 500 %.1f MB (%+.1f%%, target at most +10%%); peak %.1f MB;"
              " load average %s\n",
              rss.front(), rss.back(), (rss.back() / rss.front() - 1) * 100, peak, loadavg().c_str());
}

// 200 photos imported with stripping on beside the peer pipeline on the same
// files: vipsthumbnail --size 256, then age to a file that is fsynced, one
// process of each per photo. Rounds of 10 photos alternate which side goes
// first; per-photo times are the round's time over 10. ZQ_BENCH_STRIP_OFF=1
// adds a third side, our import without stripping.
void BM_PhotosBesidePeer(benchmark::State& state) {
  auto& f = fixture();
  f.make_photos();
  if (f.recipient.empty()) {
    state.SkipWithError("age-keygen not available");
    return;
  }
  const bool strip_off = std::getenv("ZQ_BENCH_STRIP_OFF") != nullptr;
  const fs::path out = f.dir / "peer";
  std::vector<double> ours, peer, plain;
  double ours_total = 0, peer_total = 0, plain_total = 0;
  std::string load_mid;
  auto ours_round = [&](const std::vector<std::string>& batch, bool strip, std::vector<double>& times,
                        double& total) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!f.import(batch, strip)) return false;
    const double s = seconds_since(t0);
    total += s;
    times.push_back(s * 1000 / kRound);
    return true;
  };
  auto peer_round = [&](const std::vector<std::string>& batch) {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : batch) {
      const std::string stem = fs::path(p).stem().string();
      if (run({"vipsthumbnail", "--size", "256", "-o", (out / (stem + "_t.jpg")).string(), p}) != 0) return false;
      const fs::path sealed = out / (stem + ".age");
      if (run({"age", "-r", f.recipient, "-o", sealed.string(), p}) != 0) return false;
      fsync_path(sealed);
    }
    const double s = seconds_since(t0);
    peer_total += s;
    peer.push_back(s * 1000 / kRound);
    return true;
  };
  for (auto _ : state) {
    for (int i = 0, r = 0; i < kTimed; i += kRound, ++r) {
      std::vector<std::string> batch(f.photos.begin() + i, f.photos.begin() + i + kRound);
      bool ok = true;
      if (r % 2 == 0) {
        ok = ours_round(batch, true, ours, ours_total) && peer_round(batch);
      } else {
        ok = peer_round(batch) && ours_round(batch, true, ours, ours_total);
      }
      if (ok && strip_off) ok = ours_round(batch, false, plain, plain_total);
      if (!ok) {
        state.SkipWithError("a round failed");
        return;
      }
      if (i == kTimed / 2) load_mid = loadavg();
    }
  }
  const double ratio = ours_total / peer_total;
  state.counters["ours_ms_per_photo"] = percentile(ours, 0.5);
  state.counters["peer_ms_per_photo"] = percentile(peer, 0.5);
  state.counters["ratio_total"] = ratio;
  std::printf("%d photos, per photo in rounds of %d  median    p95   total\n", kTimed, kRound);
  std::printf("  ours (strip on)                     %6.1f %6.1f %6.1f s\n", percentile(ours, 0.5),
              percentile(ours, 0.95), ours_total);
  if (strip_off)
    std::printf("  ours (strip off)                    %6.1f %6.1f %6.1f s\n", percentile(plain, 0.5),
                percentile(plain, 0.95), plain_total);
  std::printf("  vipsthumbnail + age + fsync         %6.1f %6.1f %6.1f s\n", percentile(peer, 0.5),
              percentile(peer, 0.95), peer_total);
  std::printf("  ratio: total %.2fx, median %.2fx, p95 %.2fx (target at most 1.0x); load average mid-run %s,"
              " end %s\n",
              ratio, percentile(ours, 0.5) / percentile(peer, 0.5), percentile(ours, 0.95) / percentile(peer, 0.95),
              load_mid.c_str(), loadavg().c_str());
}

}  // namespace

BENCHMARK(BM_LargeFileImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFileSealOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFileCopyFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFileAgeFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotosMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotosBesidePeer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
