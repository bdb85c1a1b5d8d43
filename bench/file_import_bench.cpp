// Importing files through file_import, as the file page does, beside what
// the same machine does without us in the same run:
//   - a 200 MiB file: file_import vs sealing alone (the blob store), cp +
//     fsync, and age encrypting it + fsync; the resident memory the import
//     adds above idle (counter rss_above_idle_mb);
//   - 500 photos (4032 x 3024 JPEGs with camera and GPS EXIF, strip on):
//     file_import in batches of 50 vs a plain copy plus vipsthumbnail of
//     them; resident memory after each batch (rss_first_mb, rss_last_mb,
//     peak_mb).
// Every case runs once (the work is large and dominated by the disk). Needs
// age, age-keygen and vipsthumbnail on PATH (scripts/setup installs them).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <zq/app/app.hpp>
#include <zq/app/app_state.hpp>
#include <zq/app/dispatcher.hpp>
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

  void make_photos() {
    if (!photos.empty()) return;
    // One camera photo with EXIF, copied: the work per photo is the same.
    const std::uint32_t w = 4032, h = 3024;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < px.size(); i += 3) {
      seed = seed * 1664525u + 1013904223u;
      const std::size_t p = i / 3;
      // Gradients with a little grain: about the size of a phone's photo.
      px[i] = static_cast<std::uint8_t>((p % w) * 250 / w + (seed >> 29));
      px[i + 1] = static_cast<std::uint8_t>((p / w) * 250 / h + ((seed >> 26) & 3));
      px[i + 2] = static_cast<std::uint8_t>(((p % w) ^ (p / w)) & 0x7F);
    }
    auto img = media::Image::from_pixels(w, h, 3, px);
    auto jpeg = media::encode_jpeg(*img, 90);
    const fs::path first = dir / "photos" / "IMG_0000.jpg";
    fs::create_directories(first.parent_path());
    std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->bytes.data()),
                                                 static_cast<std::streamsize>(jpeg->bytes.size()));
    run({"exiftool", "-q", "-overwrite_original", "-Make=ACME", "-Model=ACME X100", "-GPSLatitude=48.1",
         "-GPSLatitudeRef=N", "-DateTimeOriginal=2024:05:01 10:00:00", first.string()});
    for (int i = 0; i < kPhotos; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
      const fs::path p = first.parent_path() / name;
      if (i > 0) fs::copy_file(first, p, fs::copy_options::overwrite_existing);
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

void BM_PhotosImportStrip(benchmark::State& state) {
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
    }
  }
  state.counters["rss_first_mb"] = rss.front();
  state.counters["rss_last_mb"] = rss.back();
  state.counters["peak_mb"] = peak;
  state.counters["photos_per_s"] = benchmark::Counter(kPhotos, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PhotosCopyAndVipsthumbnail(benchmark::State& state) {
  auto& f = fixture();
  f.make_photos();
  const fs::path out = f.dir / "copies";
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {"cp"};
    args.insert(args.end(), f.photos.begin(), f.photos.end());
    args.push_back(out.string());
    run(args);
    std::vector<std::string> thumbs = {"vipsthumbnail", "-s", "256", "-o", "%s_t.jpg[Q=80]"};
    for (const auto& p : f.photos) thumbs.push_back((out / fs::path(p).filename()).string());
    if (run(thumbs) != 0) {
      state.SkipWithError("vipsthumbnail failed");
      return;
    }
  }
  state.counters["photos_per_s"] = benchmark::Counter(kPhotos, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_LargeFileImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFileSealOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFileCopyFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFileAgeFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotosImportStrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotosCopyAndVipsthumbnail)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
