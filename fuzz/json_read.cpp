// The shared reader of outside JSON. Any bytes must read or fail without
// fault; the readings must agree with each other: the plain and the ordered
// value succeed together, a refused repeated key is one that allowing lists,
// and a value that reads writes out as text that reads back the same.

#include <zq/core/json_equal.hpp>
#include <zq/core/json_read.hpp>

#include "fuzz_check.hpp"

namespace jr = zq::core::json_read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const auto strict = jr::parse(text);
  const auto ordered = jr::parse_ordered(text);
  FUZZ_CHECK(strict.has_value() == ordered.has_value());

  std::vector<jr::DuplicateKey> noted;
  const auto allowed = jr::parse(text, {.duplicates = jr::Duplicates::allow, .noted = &noted});
  if (strict) {
    FUZZ_CHECK(allowed.has_value() && noted.empty());
    FUZZ_CHECK(zq::json_equal(*strict, *allowed));
    const auto again = jr::parse(strict->dump());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(zq::json_equal(*strict, *again));
    return 0;
  }
  FUZZ_CHECK(strict.error().kind == ordered.error().kind);
  if (strict.error().kind == jr::Error::Kind::duplicate_key) FUZZ_CHECK(!noted.empty());
  if (!allowed) FUZZ_CHECK(allowed.error().kind != jr::Error::Kind::duplicate_key);
  FUZZ_CHECK(strict.error().offset <= text.size() + 1);
  return 0;
}
