// The paths a text/uri-list drag carries: what the files page is handed when
// files are dropped on the main window.

#include <gtest/gtest.h>

#include <zq/shell/uri_list.hpp>

namespace zq::shell {
namespace {

using Paths = std::vector<std::string>;

// Each case is a whole drag text with the paths expected from it, in order. A refused line yields
// no path and does not spoil the others. An escaped slash is refused because decoding it would
// turn one name into two path parts.
TEST(UriList, LocalFilePathsOnly) {
  struct Case {
    const char* name;
    std::string text;
    Paths paths;
  };
  const std::vector<Case> cases = {
      {"two lines, CRLF as the format says", "file:///home/u/a.jpg\r\nfile:///home/u/b.pdf\r\n",
       {"/home/u/a.jpg", "/home/u/b.pdf"}},
      {"bare newlines and no final one", "file:///a\nfile:///b", {"/a", "/b"}},
      {"escapes decoded", "file:///home/u/%E7%85%A7%E7%89%87%201.jpg", {"/home/u/照片 1.jpg"}},
      {"comments, blanks and other schemes skipped",
       "# from the file manager\r\n\r\nhttps://example.com/x\r\nfile:///ok\r\nipc://localhost/status\r\n", {"/ok"}},
      {"localhost as host", "file://localhost/etc/hosts", {"/etc/hosts"}},
      {"another host refused", "file://otherbox/etc/hosts", {}},
      {"not a file URI", "file:/no/authority", {}},
      {"an escaped slash or NUL refused", "file:///a%2Fb\nfile:///a%00b", {}},
      {"spaces around a line", "  file:///x  \n", {"/x"}},
      {"nothing", "", {}},
      {"not a URI list", "just some text", {}},
  };
  // The name is printed on failure, to tell which case of the table it was.
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.text), c.paths) << c.name;
}

TEST(UriList, EmbeddedNulEndsNothingEarly) {
  // The length is given because a plain C string would stop at the NUL: 10 + 9 + 9 = 28 bytes for
  // the three lines.
  const std::string text("file:///a\n\0garbage\nfile:///b", 28);
  EXPECT_EQ(paths_from_uri_list(text), (Paths{"/a", "/b"}));
}

}  // namespace
}  // namespace zq::shell
