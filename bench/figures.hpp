// What the benchmarks report beside Google Benchmark's own figures: order
// statistics over a run's alternating rounds, and the load the run met (a
// ratio against a peer means little without it).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <vector>

namespace zq::bench {

// The nearest-rank q-quantile (0.5 the median, 0.95 the 95th percentile).
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// The one-minute load average now.
inline double load1() {
  std::ifstream in("/proc/loadavg");
  double v = 0;
  in >> v;
  return v;
}

}  // namespace zq::bench
