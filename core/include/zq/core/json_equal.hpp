// Strict equality of JSON values, as the merges compare them.
//
// nlohmann's operator== treats 1 and 1.0 as equal; stored bodies must not:
// a member that changed from 1 to 1.0 on one device is a change. Here two
// values are equal when they have the same kind and equal content:
//   - numbers: both integers of the same value (signed and unsigned
//     representations of one integer are equal), or both floating-point
//     numbers of the same value; an integer never equals a floating-point
//     number;
//   - texts byte for byte; booleans; null;
//   - arrays element by element, in order;
//   - objects with the same member names and equal values (member order
//     does not matter).
#pragma once

#include <nlohmann/json.hpp>

namespace zq {

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) noexcept;

// The same with "absent" as a value: two absent values are equal, an absent
// value never equals a present one.
bool json_equal(const nlohmann::json* a, const nlohmann::json* b) noexcept;

}  // namespace zq
