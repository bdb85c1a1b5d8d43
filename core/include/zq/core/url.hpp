#pragma once
// Absolute URLs as browsers read them: the WHATWG URL Standard's basic
// parser (without a base URL) and its serialiser. Special schemes (http,
// https, ws, wss, ftp, file) are parsed in full: host names through ICU's
// UTS #46 mapping with the Standard's options, IPv4 in all its number forms,
// IPv6, default ports dropped, dot segments resolved, percent-encoding by
// the Standard's sets. Other schemes get opaque hosts and paths, enough to
// tell them apart and serialise them back.
//
// Used for addresses the user types: the serialisation (href) is the one
// stored and compared form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::core::url {

struct Url {
  std::string scheme;  // lower case, without the colon
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: ASCII domain, dotted IPv4, "[v6]", or opaque
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::vector<std::string> path;      // segments, when the path is not opaque
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const noexcept;
  // The href: the whole URL serialised.
  std::string href() const;
};

// Parses `input` (UTF-8; ill-formed bytes read as U+FFFD) as an absolute
// URL. Nothing when the Standard's parser fails (relative input included).
std::optional<Url> parse(std::string_view input);

// The scheme's default port, or nothing (file, non-special schemes).
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace zq::core::url
