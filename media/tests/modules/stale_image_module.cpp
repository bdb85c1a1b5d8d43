// A module whose table is of another version than the loader expects.
#include <cstdint>

namespace {
struct StaleTable {
  std::uint32_t version;
};
constexpr StaleTable kTable{999};
}  // namespace

extern "C" __attribute__((visibility("default"))) const StaleTable* zq_media_image_ops() { return &kTable; }
