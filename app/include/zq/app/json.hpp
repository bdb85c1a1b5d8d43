#pragma once
// The JSON type of the command layer. Member order is kept as inserted, so
// records answer their members in the order their owners specify.

#include <optional>

#include <nlohmann/json.hpp>

namespace zq::app {

using Json = nlohmann::ordered_json;

}  // namespace zq::app

// An optional value is written as the value, or null when it is empty.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& v) {
    if (v) {
      j = *v;
    } else {
      j = nullptr;
    }
  }
};
}  // namespace nlohmann
