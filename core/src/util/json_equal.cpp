/*
 * Compares two JSON values by content, descending through arrays and objects until the first
 * difference. Integers are settled before the type check, because nlohmann tags signed and
 * unsigned ones differently although they may hold the same number. The other kinds must agree in
 * type first.
 */
#include <zq/core/json_equal.hpp>

#include <cstdint>

namespace zq {
namespace {

using json = nlohmann::json;

bool is_integer(const json& v) noexcept {
  return v.is_number_integer();  // signed or unsigned, never float
}

// Expects two integers. A plain cast would make -1 equal to 18446744073709551615, so the mixed
// case tests the sign before it compares as unsigned.
bool integers_equal(const json& a, const json& b) noexcept {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) {
    return a.get_ref<const json::number_unsigned_t&>() == b.get_ref<const json::number_unsigned_t&>();
  }
  if (!a_unsigned && !b_unsigned) {
    return a.get_ref<const json::number_integer_t&>() == b.get_ref<const json::number_integer_t&>();
  }
  // One signed, one unsigned: equal only when the signed one is not negative.
  const auto s = a_unsigned ? b.get_ref<const json::number_integer_t&>()
                            : a.get_ref<const json::number_integer_t&>();
  const auto u = a_unsigned ? a.get_ref<const json::number_unsigned_t&>()
                            : b.get_ref<const json::number_unsigned_t&>();
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

bool json_equal(const json& a, const json& b) noexcept {
  // One integer side is enough to decide here: 1 stored as signed equals 1 stored as unsigned, but
  // 1 and 1.0 differ.
  if (is_integer(a) || is_integer(b)) {
    return is_integer(a) && is_integer(b) && integers_equal(a, b);
  }
  // From here both sides hold the same type, which the get_ref calls rely on: a mismatch throws,
  // and that would end the process in a noexcept function.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return true;
    case json::value_t::boolean:
      return a.get_ref<const json::boolean_t&>() == b.get_ref<const json::boolean_t&>();
    case json::value_t::number_float:
      return a.get_ref<const json::number_float_t&>() == b.get_ref<const json::number_float_t&>();
    case json::value_t::string:
      return a.get_ref<const json::string_t&>() == b.get_ref<const json::string_t&>();
    case json::value_t::binary:
      return a.get_binary() == b.get_binary();
    case json::value_t::array: {
      const auto& x = a.get_ref<const json::array_t&>();
      const auto& y = b.get_ref<const json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case json::value_t::object: {
      const auto& x = a.get_ref<const json::object_t&>();
      const auto& y = b.get_ref<const json::object_t&>();
      // Equal sizes also keep j inside its map, since the loop tests only i.
      if (x.size() != y.size()) return false;
      // Both maps are sorted by name, so a lockstep walk compares names and values.
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end(); ++i, ++j) {
        if (i->first != j->first || !json_equal(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// A null pointer equals only another null pointer, not a JSON null.
bool json_equal(const json* a, const json* b) noexcept {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  return json_equal(*a, *b);
}

}  // namespace zq
