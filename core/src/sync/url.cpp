// Server addresses and path segments.
#include "http.hpp"
#include "zq/core/sync/client.hpp"
#include "zq/core/unicode.hpp"

namespace zq::sync {

std::string normalize_url(std::string_view address) {
  std::string_view text = core::trim_white_space(address);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
  return "https://" + std::string(text);
}

// Empty and dot ids are refused before encoding because URL path rules treat "." and ".." as
// steps, not names. The 400 is made locally, without a request.
SyncResult<std::string> path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") {
    return std::unexpected(SyncError::Api("bad_request", "id 不能为空，也不能是 . 或 ..", 400));
  }
  std::string out;
  out.reserve(id.size());
  net::append_percent_encoded(id, out);
  return out;
}

namespace detail {

bool names_this_machine(const std::string& url) { return net::names_loopback(url); }

}  // namespace detail
}  // namespace zq::sync
