// Feeds saved inputs to a fuzz target's entry point, one after another, in a
// plain (sanitizer) build without any fuzzing engine. The test suite uses it
// to replay the seed corpora: every argument is a file or a folder whose
// files are all fed. A crash or broken invariant aborts with the input's name
// printed just before it; no input at all is a failure too, so a renamed or
// emptied corpus folder cannot pass unnoticed.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_of(const fs::path& arg) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (fs::is_directory(arg, ec)) {
    for (const auto& entry : fs::directory_iterator(arg, ec)) {
      if (entry.is_regular_file()) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
  } else if (fs::is_regular_file(arg, ec)) {
    out.push_back(arg);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t fed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& path : inputs_of(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
      }
      std::fprintf(stderr, "%s\n", path.c_str());
      // An empty input still gets a valid pointer, as under a fuzzing engine.
      static const std::uint8_t none = 0;
      const auto* data =
          bytes.empty() ? &none : reinterpret_cast<const std::uint8_t*>(bytes.data());
      LLVMFuzzerTestOneInput(data, bytes.size());
      ++fed;
    }
  }
  std::printf("%zu inputs replayed\n", fed);
  return fed > 0 ? 0 : 1;
}
