// The text/uri-list of a drag from the desktop, read into local paths. Only
// GLib is needed, so the fuzz target builds it without the windows.

#include <zq/shell/uri_list.hpp>

#include <glib.h>

namespace zq::shell {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.substr(0, 7) != "file://") continue;
    // g_filename_from_uri decodes the escapes and refuses relative paths and
    // escaped NULs or slashes; a host other than this one is refused here.
    const std::string uri(line);
    if (uri.find('\0') != std::string::npos) continue;
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
    const bool local = hostname == nullptr || std::string_view(hostname) == "localhost";
    if (path != nullptr && local) out.emplace_back(path);
    g_free(path);
    g_free(hostname);
  }
  return out;
}

}  // namespace zq::shell
