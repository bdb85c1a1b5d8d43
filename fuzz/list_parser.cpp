// Pasted account text turned into password-list entries. Any bytes must parse
// without fault. For well-formed UTF-8 text every value must be well-formed
// UTF-8 too (cuts fall between characters; the front end gets the result as
// JSON, which cannot carry broken text), and skipped lines and the words of
// passwords are pieces of the text, never text the parser made up (a password
// may be several cells joined by one space).

#include <algorithm>
#include <string>

#include <zq/core/list_parser.hpp>
#include <zq/core/text_case.hpp>

#include "fuzz_check.hpp"

namespace pl = zq::password_list;

namespace {

bool piece_of(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

bool words_are_pieces_of(std::string_view text, std::string_view joined) {
  for (std::size_t start = 0; start <= joined.size();) {
    const std::size_t space = std::min(joined.find(' ', start), joined.size());
    if (!piece_of(text, joined.substr(start, space - start))) return false;
    start = space + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zq::fuzz::as_text(data, size);
  const pl::ParsedList list = pl::parse_text(text);
  if (!zq::core::is_valid_utf8(text)) return 0;

  for (const pl::ParsedEntry& e : list.entries) {
    for (std::string_view value : {std::string_view(e.title), std::string_view(e.username),
                                   e.password.view(), std::string_view(e.url),
                                   std::string_view(e.notes)}) {
      FUZZ_CHECK(zq::core::is_valid_utf8(value));
    }
    FUZZ_CHECK(words_are_pieces_of(text, e.password.view()));
  }
  for (const auto& line : list.skipped) {
    FUZZ_CHECK(zq::core::is_valid_utf8(line.view()));
    FUZZ_CHECK(piece_of(text, line.view()));
  }
  const std::string answer = pl::to_json(list).dump();
  FUZZ_CHECK(!answer.empty());
  return 0;
}
