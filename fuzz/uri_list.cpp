// A text/uri-list as a drag source on the desktop offers it: any bytes. Every
// path that comes out is absolute and free of NULs.

#include <zq/shell/uri_list.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& p : zq::shell::paths_from_uri_list(zq::fuzz::as_text(data, size))) {
    FUZZ_CHECK(!p.empty() && p.front() == '/');
    FUZZ_CHECK(p.find('\0') == std::string::npos);
  }
  return 0;
}
