// Git's error output turned into the short message users see, and the
// phrases read from it. Any bytes must summarise without fault into a
// non-empty text of at most 300 characters (plus "…") that is valid UTF-8
// whenever the input is.

#include <zq/core/text_case.hpp>
#include <zq/gitops/error.hpp>
#include <zq/gitops/host_key.hpp>
#include <zq/gitops/ops.hpp>

#include "fuzz_check.hpp"

namespace g = zq::gitops;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const std::string message = g::summarize(text, 128);
  FUZZ_CHECK(!message.empty());
  FUZZ_CHECK(zq::core::count_chars(message) <= 301);
  if (zq::core::is_valid_utf8(text)) FUZZ_CHECK(zq::core::is_valid_utf8(message));
  const g::GitError e = g::GitError::Failed(std::string(text), 128);
  if (g::host_key::is_unknown_host(e)) FUZZ_CHECK(!e.stderr_text.empty());
  (void)g::ops::is_diverged(text);
  return 0;
}
