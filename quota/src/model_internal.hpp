#pragma once
// Label name lookups shared by the model and its JSON form.

#include <optional>
#include <string_view>

#include <zq/quota/model.hpp>

namespace zq::quota {

// Labels 0..10 by their JSON name ("minutes" is not among them).
std::optional<WindowLabel::Name> label_name_from_json(std::string_view text);
std::string_view label_json_name(WindowLabel::Name name);

}  // namespace zq::quota
