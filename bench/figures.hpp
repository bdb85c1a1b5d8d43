// What the benchmarks report beside Google Benchmark's own figures: order
// statistics over a run's alternating rounds, and the load the run met (a
// ratio against a peer means little without it).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

// One side's rounds as the counters "<name>_med" and "<name>_p95".
inline void put_spread(benchmark::State& state, const std::string& name, const std::vector<double>& rounds) {
  state.counters[name + "_med"] = quantile(rounds, 0.5);
  state.counters[name + "_p95"] = quantile(rounds, 0.95);
}

// Ours beside a peer measured in the same run: both spreads and "ratio",
// the ratio of the medians.
inline void put_beside(benchmark::State& state, const std::string& ours_name, const std::vector<double>& ours,
                       const std::string& peer_name, const std::vector<double>& peer) {
  put_spread(state, ours_name, ours);
  put_spread(state, peer_name, peer);
  state.counters["ratio"] = quantile(ours, 0.5) / quantile(peer, 0.5);
}

}  // namespace zq::bench
