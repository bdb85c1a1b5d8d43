// A file_update request body as the page (or anything posing as it) sends
// it: the parse that notes keys given twice, the MetaPatch reader and the
// patch applied to a stored body. Whatever is accepted must leave a body
// whose checked fields hold what the checks promise.

#include <zq/app/cmd_error.hpp>
#include <zq/app/file_view.hpp>
#include <zq/app/json_read.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace files = zq::app::files;
  using zq::app::Json;
  std::vector<zq::app::json_read::DuplicateKey> duplicates;
  auto parsed = zq::app::json_read::parse_noting_duplicates(zq::fuzz::as_text(data, size), duplicates);
  if (!parsed) return 0;
  for (const auto& d : duplicates) FUZZ_CHECK(!d.key.empty() || d.path.size() < 1000);
  auto patch = files::meta_patch_from_json(*parsed);
  if (!patch) return 0;
  const Json body = {{"filename", "a.txt"}, {"mime", "text/plain"}, {"size", 1}};
  auto out = files::apply_patch(body, *patch);
  if (!out) {
    FUZZ_CHECK(out.error().code == zq::app::code::bad_request);
    return 0;
  }
  const std::string name = (*out)["filename"].get<std::string>();
  FUZZ_CHECK(!name.empty() && name.find_first_of("/\\") == std::string::npos);
  FUZZ_CHECK((*out)["mime"] == "text/plain" && (*out)["size"] == 1);
  if (patch->tags) {
    const auto& tags = (*out)["tags"];
    FUZZ_CHECK(tags.size() <= files::kMaxTags);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      FUZZ_CHECK(!tags[i].get<std::string>().empty());
      if (i > 0) FUZZ_CHECK(tags[i] != tags[i - 1]);
    }
  }
  return 0;
}
