#include <zq/core/time.hpp>

namespace zq::core {

std::int64_t ms_since_epoch(std::chrono::system_clock::time_point t) noexcept {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // A clock set before 1970 would otherwise give negative times, which sort
  // and compare as older than everything the vault already holds.
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

std::int64_t now_ms() noexcept { return ms_since_epoch(std::chrono::system_clock::now()); }

}  // namespace zq::core
