// machine_name: this device's display name.

#include <zq/app/machine_name.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <zq/core/text_case.hpp>
#include <zq/core/unicode.hpp>

namespace zq::app {

namespace {

constexpr std::string_view kFallback = "我的电脑";

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of PRETTY_HOSTNAME in an environment-style file: the last
// assignment wins; one pair of surrounding quotes is removed and
// backslash escapes inside double quotes are undone, as the shell would.
std::optional<std::string> pretty_hostname(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    line = core::trim_white_space(line);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (!line.starts_with(key)) continue;
    std::string_view raw = line.substr(key.size());
    std::string value;
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      const char quote = raw.front();
      raw = raw.substr(1, raw.size() - 2);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
    } else {
      value = std::string(raw);
    }
    found = std::move(value);
  }
  return found;
}

}  // namespace

std::string machine_name_from(const std::optional<std::string>& machine_info,
                              const std::function<std::optional<std::string>(const char*)>& env,
                              const std::optional<std::string>& hostname_file) {
  if (machine_info) {
    if (auto pretty = pretty_hostname(*machine_info)) {
      // Not valid Unicode: skipped, as the name travels in JSON.
      const auto name = core::trim_white_space(*pretty);
      if (!name.empty() && core::is_valid_utf8(name)) return std::string(name);
    }
  }
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    // A value that is not valid Unicode counts as absent.
    if (auto value = env(var); value && core::is_valid_utf8(*value)) {
      const auto name = core::trim_white_space(*value);
      return std::string(name.empty() ? kFallback : name);
    }
  }
  if (hostname_file) {
    const auto name = core::trim_white_space(*hostname_file);
    if (!name.empty() && core::is_valid_utf8(name)) return std::string(name);
  }
  return std::string(kFallback);
}

const std::string& machine_name() {
  static const std::string name = machine_name_from(
      read_file("/etc/machine-info"),
      [](const char* var) -> std::optional<std::string> {
        const char* v = std::getenv(var);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      read_file("/etc/hostname"));
  return name;
}

}  // namespace zq::app
