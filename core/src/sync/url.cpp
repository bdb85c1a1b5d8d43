// Server addresses and path segments.
#include <curl/curl.h>

#include <memory>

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

SyncResult<std::string> path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") {
    return std::unexpected(SyncError::Api("bad_request", "id 不能为空，也不能是 . 或 ..", 400));
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

namespace detail {

bool names_this_machine(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw_host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK || !raw_host) return false;
  std::string host(raw_host);
  curl_free(raw_host);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

}  // namespace detail
}  // namespace zq::sync
