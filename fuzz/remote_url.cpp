// Remote addresses typed by users, stored in records or read from work trees.
// Any bytes must read without fault; a parse result keeps its promises (host
// lower-cased and present, path without outer "/"), redacting never adds text
// and is stable, and folder names built from the text never leave the root.

#include <zq/core/text_case.hpp>
#include <zq/gitops/url.hpp>

#include "fuzz_check.hpp"

namespace url = zq::gitops::url;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  if (auto parts = url::parse(text)) {
    FUZZ_CHECK(!parts->host.empty() && !parts->path.empty());
    FUZZ_CHECK(parts->path.front() != '/' && parts->path.back() != '/');
    FUZZ_CHECK(parts->host == zq::core::to_lower(parts->host));
    FUZZ_CHECK(parts->name().size() <= parts->path.size());
  }
  FUZZ_CHECK(url::same_repo(text, text));
  (void)url::is_http(text);
  if (auto scope = url::credential_scope(text)) {
    FUZZ_CHECK(scope->find('@') == std::string::npos);
    FUZZ_CHECK(scope->find('/', scope->find("://") + 3) == std::string::npos);
  }
  const std::string redacted = url::redact(text);
  FUZZ_CHECK(redacted.size() <= text.size());
  FUZZ_CHECK(url::redact(redacted) == redacted);

  if (auto name = url::sanitize(text)) {
    FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
    FUZZ_CHECK(name->find('/') == std::string::npos);
  }
  const fs::path root = "/root";
  for (const auto& part : url::group_dir(root, text)) FUZZ_CHECK(part != "..");
  if (auto target = url::target_path(root, text, text)) {
    FUZZ_CHECK(target->parent_path() == url::group_dir(root, text));
  }
  return 0;
}
