// Coverage feedback for libFuzzer from a g++ build.
//
// g++ instruments code with -fsanitize-coverage=trace-pc (a call to
// __sanitizer_cov_trace_pc in every basic block) and trace-cmp (comparison
// operands, which libFuzzer's runtime consumes as it is). libFuzzer no longer
// reads trace-pc, only its inline 8-bit counters, so this file keeps a table
// of such counters and bumps one per edge: the hash of the block's address
// mixed with the previous block's, as AFL does. Hash collisions merge a few
// edges; the search still sees nearly every new path through the parsers.
//
// This file itself must not be instrumented (it would call itself); it is
// linked first so its __sanitizer_cov_trace_pc replaces libFuzzer's, which
// only prints that trace-pc is unsupported.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 18;
alignas(64) std::uint8_t counters[kSlots];
// libFuzzer pairs every counter with a {pc, flags} entry and reports the
// entries reached as "cov"; the slot numbers stand in for addresses.
std::uintptr_t pc_table[2 * kSlots];
thread_local std::uint32_t previous = 0;

__attribute__((constructor)) void register_counters() {
  for (std::size_t i = 0; i < kSlots; ++i) pc_table[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address)) void
__sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const auto block = static_cast<std::uint32_t>((pc * 0x9E3779B97F4A7C15ull) >> 40);
  std::uint8_t& c = counters[(block ^ previous) % kSlots];
  c = static_cast<std::uint8_t>(c + 1);
  previous = block >> 1;
}

// g++ also reports floating-point comparisons; libFuzzer has no use for them.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
