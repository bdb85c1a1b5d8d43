// Names that reach a save dialog from outside: the percent-encoded
// `x-zq-name` header of a saved copy and file names from synced item bodies.
// Any bytes must decode to well-formed UTF-8, and what the dialog is offered
// must be one plain name that cannot climb out of the chosen folder nor
// hide its extension behind control characters.

#include <string_view>

#include <zq/app/file_view.hpp>

#include "fuzz_check.hpp"

namespace {

bool well_formed(const std::string& s) {
  // The decoder's own replacement of ill-formed input is idempotent.
  return zq::app::files::lossy_text(s) == s;
}

bool plain(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  // Nor a C1 or bidirectional control that could disguise the extension.
  for (std::size_t i = 0; i + 1 < name.size(); ++i)
    if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  for (std::string_view bad : {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
                               "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7",
                               "\xE2\x81\xA8", "\xE2\x81\xA9"})
    if (name.find(bad) != std::string::npos) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace files = zq::app::files;
  const std::string text(zq::fuzz::as_text(data, size));
  const std::string decoded = files::percent_decode(text);
  FUZZ_CHECK(well_formed(decoded));
  FUZZ_CHECK(decoded.size() <= 3 * text.size());
  const std::string proposed = files::copy_name(text);
  FUZZ_CHECK(well_formed(proposed));
  for (const std::string& name : {files::plain_name(proposed), files::plain_name(text), files::plain_name(decoded)}) {
    FUZZ_CHECK(plain(name));
    FUZZ_CHECK(well_formed(name));
    FUZZ_CHECK(files::plain_name(name) == name);
  }
  return 0;
}
