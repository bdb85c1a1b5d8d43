#pragma once
// The JSON type of the command layer. Member order is kept as inserted, so
// records answer their members in the order their owners specify.

#include <nlohmann/json.hpp>

namespace zq::app {

using Json = nlohmann::ordered_json;

}  // namespace zq::app
