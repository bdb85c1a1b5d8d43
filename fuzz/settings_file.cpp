// settings.json as a user may have edited it by hand. Any bytes must load
// (a rejected file gives the defaults and is kept aside byte for byte), and
// whatever loaded must save and load again as the same settings.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <zq/app/settings.hpp>

#include "fuzz_check.hpp"

namespace fs = std::filesystem;
namespace settings = zq::app::settings;

namespace {

// One private folder for the whole run, in memory when the machine has
// /dev/shm (save flushes to disk on every input).
const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "zq-fuzz-settings-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    std::atexit([] { std::error_code ignored; fs::remove_all(work_dir(), ignored); });
    return fs::path(templ);
  }();
  return dir;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = work_dir();
  const std::string_view bytes = zq::fuzz::as_text(data, size);
  std::error_code ec;
  fs::remove(dir / settings::kRejectedName, ec);
  {
    std::ofstream out(dir / settings::kFileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
  }

  const zq::app::Settings loaded = settings::load(dir);
  if (fs::exists(dir / settings::kRejectedName, ec)) {
    FUZZ_CHECK(!bytes.empty() && loaded == zq::app::Settings{});
    FUZZ_CHECK(read_all(dir / settings::kRejectedName) == bytes);
  }

  FUZZ_CHECK(settings::save(dir, loaded).has_value());
  fs::remove(dir / settings::kRejectedName, ec);
  FUZZ_CHECK(settings::load(dir) == loaded);
  FUZZ_CHECK(!fs::exists(dir / settings::kRejectedName, ec));
  return 0;
}
