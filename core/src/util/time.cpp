#include <zq/core/time.hpp>

#include <chrono>

namespace zq::core {

std::int64_t now_ms() noexcept {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zq::core
