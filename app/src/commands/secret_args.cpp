#include <zq/app/secret_args.hpp>

#include <zq/app/json_read.hpp>

namespace zq::app::arg {

ArgSpec secret_text(std::string key) {
  return ArgSpec{std::move(key),
                 [](const Json& v) -> std::expected<std::any, std::string> {
                   if (!v.is_string()) return std::unexpected(json_read::invalid_type(v, "a string"));
                   // Straight from the JSON value's own string: no plain copy is made.
                   const auto& text = v.get_ref<const std::string&>();
                   return std::any(core::SecretBytes::from_string(text));
                 },
                 ArgType::text};
}

}  // namespace zq::app::arg
