#pragma once
// The one JSON reader of the library. Everything read from outside (replies,
// credential files, stored snapshots) goes through it, so nesting is bounded:
// the code that walks, redacts and writes values recurses.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zq::quota::json_read {

// Deeper documents are refused as not JSON; real replies nest a few levels.
inline constexpr std::size_t kMaxDepth = 128;

struct Options {
  bool reject_duplicate_keys = false;  // otherwise the last one wins
};

std::optional<nlohmann::json> parse(std::string_view text, Options options = {});

}  // namespace zq::quota::json_read
