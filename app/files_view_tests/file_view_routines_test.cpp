// The routines behind the file view commands: names from outside text, the
// metadata patch, duplicate keys in request bodies, and shredding.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zq/app/dispatcher.hpp>
#include <zq/app/file_view.hpp>
#include <zq/app/item_commands.hpp>
#include <zq/app/json_read.hpp>
#include <zq/core/text_case.hpp>

#include "child_process.hpp"
#include "files_view_fixture.hpp"

namespace zq::app::test::file_view_routines_test {
namespace {

using namespace files;

TEST(FileNames, PercentDecode) {
  // Escapes that are incomplete or not hexadecimal stay as written, and a plus sign is not a
  // space. The decoded bytes must then be UTF-8: each invalid stretch becomes U+FFFD, the bytes EF
  // BF BD. The cut-off %E4%BD gives one replacement, but %ED%A0%80, a surrogate, gives three.
  // Decoding runs once, so %25%32%30 ends as the text %20 and not as a space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%20b", "a b"},
      {"%E4%BD%A0.txt", "你.txt"},
      {"%e4%bd%a0", "你"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"a+b", "a+b"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E4%BD", "\xEF\xBF\xBD"},        // a cut-off character is one replacement
      {"%E4%BDx", "\xEF\xBF\xBDx"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates
      {"%25%32%30", "%20"},              // decoded once only
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(FileNames, CopyNameFromTheHeader) {
  // A raw newline or non-ASCII byte rejects the whole header, though the same characters are
  // welcome in percent-encoded form. Blankness is judged after decoding, which is why %E3%80%80
  // (U+3000) gives the default name. A name that is not blank keeps its outer spaces.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "副本.jpg"},
      {"%E6%B0%B4%E5%8D%B0.jpg", "水印.jpg"},
      {"%20%20", "副本.jpg"},
      {"%E3%80%80", "副本.jpg"},  // an ideographic space is blank too
      {" a.jpg ", " a.jpg "},      // kept untrimmed
      {"a\tb.jpg", "a\tb.jpg"},
      {"caf\xC3\xA9.jpg", "副本.jpg"},  // raw non-ASCII byte in the header
      {"a\nb", "副本.jpg"},
      {"", "副本.jpg"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(copy_name(in), out) << in.value_or("<none>");
}

TEST(FileNames, PlainNameNeverSteersTheFolder) {
  // Both kinds of slash separate folders, and only the last part is kept; if that is empty, "." or
  // "..", a fixed name replaces it. Bidirectional controls are removed because they change what a
  // reader sees: after U+202E the ending fdp.exe would be displayed as exe.pdf. The literal around
  // \x7f is split because a following b would otherwise be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.jpg", "photo.jpg"},
      {"../../.config/autostart/x.desktop", "x.desktop"},
      {"..\\..\\evil.bat", "evil.bat"},
      {"/etc/passwd", "passwd"},
      {"dir/", "文件"},
      {"..", "文件"},
      {".", "文件"},
      {"a/..", "文件"},
      {"", "文件"},
      {"a\x01\x1f\x7f" "b\xC2\x85.txt", "ab.txt"},  // C0, DEL and C1 controls go
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},      // so do bidirectional controls
      {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061Cx.txt", "x.txt"},
      {"\u200D\u2065\u206A\u202F\u061B.txt", "\u200D\u2065\u206A\u202F\u061B.txt"},  // their neighbours stay
      {"\n", "文件"},
      {".hidden", ".hidden"},
      {"报告 2024.pdf", "报告 2024.pdf"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plain_name(in), out) << in;
}

TEST(FileNames, PlainNameFitsAFileName) {
  // Each character takes 3 bytes in UTF-8, so cjk(n) is 3 * n bytes long.
  auto cjk = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "报";
    return s;
  };
  struct Case {
    std::string in;
    std::string ends;  // what the proposal keeps at its end
  };
  // Only the last extension is kept when a name is shortened, so .tar.gz ends as .gz after the cut
  // stem. A 31-byte extension, a dot and ten characters, is too long to keep, and that name is cut
  // as a whole. The leading x shifts every following character by one byte, so that cutting at a
  // plain byte count would split one.
  const std::vector<Case> cases = {
      {cjk(255), "报"},
      {cjk(255) + ".txt", "报.txt"},
      {"x" + cjk(254) + ".txt", "报.txt"},  // the cut falls inside a character
      {cjk(100) + "." + cjk(10), "报"},      // a long extension is not kept
      {std::string(300, 'a') + ".tar.gz", "a.gz"},
  };
  for (const auto& c : cases) {
    const std::string got = plain_name(c.in);
    EXPECT_LE(got.size(), kMaxNameBytes) << c.in;
    // Rounding down to a whole 3-byte character costs at most 2 bytes, so a shortened name stays
    // near the limit. The lower bound catches a cut that throws away more than it must.
    EXPECT_GE(got.size(), 250u) << c.in;
    EXPECT_TRUE(core::is_valid_utf8(got)) << c.in;
    EXPECT_TRUE(got.ends_with(c.ends)) << c.in;
  }
  // Exactly 255 bytes pass unchanged. In the next line the folder is dropped before the length
  // counts, leaving 240 bytes.
  EXPECT_EQ(plain_name(std::string(255, 'a')), std::string(255, 'a'));
  EXPECT_EQ(plain_name("dir/" + cjk(80)), cjk(80));
}

TEST(MetaPatchReading, NullMissingUnknownAndWrongTypes) {
  auto p = meta_patch_from_json(J::parse(R"({"notes": null, "color": "red"})"));
  ASSERT_TRUE(p);
  // The fields are optionals, so this tests whether they are present, not their values. A null
  // reads the same as a missing key, and unknown keys are ignored.
  EXPECT_FALSE(p->notes || p->tags || p->sensitive || p->filename || p->category);
  p = meta_patch_from_json(J::parse(R"({"tags": ["a", "b"], "sensitive": true, "filename": "x", "category": "photo"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(*p->sensitive);
  // One value of the wrong type makes the whole patch unreadable, and so does a patch that is not
  // an object. Whether a category is known is not decided here but in apply_patch.
  for (const char* bad : {R"({"tags": ["a", 1]})", R"({"tags": "a"})", R"({"sensitive": "yes"})", R"({"notes": 3})",
                          R"({"filename": ["x"]})", R"({"category": false})", R"([])", R"("x")"})
    EXPECT_FALSE(meta_patch_from_json(J::parse(bad))) << bad;
}

TEST(MetaPatchApplying, ChecksAndCleaning) {
  const J body = {{"filename", "a.txt"}, {"mime", "text/plain"}, {"thumb", {{"blob", "x"}}}, {"category", "other"}};
  // The patch is dereferenced after a check that does not stop the test, so every patch passed in
  // must be readable by meta_patch_from_json. These cases are about apply_patch alone.
  auto apply = [&](const J& patch) {
    auto p = meta_patch_from_json(patch);
    EXPECT_TRUE(p) << patch.dump();
    return apply_patch(body, *p);
  };
  // 128 times "a" and 127 times a 3-byte character make 255 characters but 509 bytes. That this
  // name is accepted and one more character is refused shows that the limit counts characters,
  // unlike plain_name, which limits bytes.
  std::string cjk255;
  for (int i = 0; i < 255; ++i) cjk255 += i % 2 ? "文" : "a";
  struct Case {
    J patch;
    std::optional<std::string> error;  // message, or none for success
  };
  // The filename is trimmed, the ideographic space U+3000 included, but a category has to match
  // exactly, so " photo" is unknown. When both are wrong, the filename's message is the one
  // reported.
  const std::vector<Case> cases = {
      {{{"filename", "  b.txt \u3000"}}, std::nullopt},
      {{{"filename", cjk255}}, std::nullopt},
      {{{"filename", cjk255 + "文"}}, std::string(kBadName)},
      {{{"filename", "   "}}, std::string(kBadName)},
      {{{"filename", "a/b"}}, std::string(kBadName)},
      {{{"filename", "a\\b"}}, std::string(kBadName)},
      {{{"category", "Photo"}}, std::string(kUnknownCategory)},
      {{{"category", " photo"}}, std::string(kUnknownCategory)},
      {{{"filename", "a/b"}, {"category", "Photo"}}, std::string(kBadName)},
      {{{"category", "id_document"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = apply(c.patch);
    if (c.error) {
      ASSERT_FALSE(r) << c.patch.dump();
      EXPECT_EQ(r.error().code, "bad_request");
      EXPECT_EQ(r.error().message, *c.error);
    } else {
      EXPECT_TRUE(r) << c.patch.dump();
    }
  }
  auto r = apply({{"filename", "  b.txt \u3000"}, {"notes", "  "}, {"sensitive", true},
                  {"tags", {" x ", "", "x", "y", "x"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["filename"], "b.txt");
  EXPECT_EQ((*r)["notes"], "  ");
  EXPECT_EQ((*r)["tags"], J({"x", "y", "x"}));
  EXPECT_EQ((*r)["thumb"], body["thumb"]);  // the rest carried over
  EXPECT_EQ((*r)["mime"], "text/plain");

  std::vector<std::string> sixty;
  // Sixty distinct tags, t0 to t59, of which the first fifty are kept, so the last one left is
  // t49.
  for (int i = 0; i < 60; ++i) sixty.push_back("t" + std::to_string(i));
  EXPECT_EQ(clean_tags(sixty).size(), 50u);
  EXPECT_EQ(clean_tags(sixty).back(), "t49");
  // Trimmed and emptied entries do not count towards the 50.
  std::vector<std::string> padded(10, " ");
  padded.insert(padded.end(), sixty.begin(), sixty.end());
  EXPECT_EQ(clean_tags(padded).back(), "t49");
  // Only neighbouring repeats are merged; equal tags with another between them both stay.
  EXPECT_EQ(clean_tags({"a", "b", "a"}), (std::vector<std::string>{"a", "b", "a"}));
  // A body that is not an object holds only the patched keys.
  auto only = apply_patch(J::array(), *meta_patch_from_json({{"notes", "n"}}));
  ASSERT_TRUE(only);
  EXPECT_EQ(only->dump(), R"({"notes":"n"})");
}

TEST(DuplicateKeys, ListedWithTheirPath) {
  std::vector<json_read::DuplicateKey> dups;
  // Duplicates are reported in the order the parser meets them. A path names the object that holds
  // the repeated key, with an empty string standing for an array level, so the key k is found
  // under patch, tags, "".
  auto j = json_read::parse_noting_duplicates(
      R"({"id":"x","patch":{"notes":"a","tags":[{"k":1,"k":2}],"notes":"b"},"extra":1,"extra":2})", dups);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["patch"]["notes"], "b");  // the last wins, as elsewhere
  ASSERT_EQ(dups.size(), 3u);
  EXPECT_EQ(dups[0], (json_read::DuplicateKey{{"patch", "tags", ""}, "k"}));
  EXPECT_EQ(dups[1], (json_read::DuplicateKey{{"patch"}, "notes"}));
  EXPECT_EQ(dups[2], (json_read::DuplicateKey{{}, "extra"}));
  std::vector<json_read::DuplicateKey> none;
  // Cut-off JSON fails to parse and adds nothing to the list, which the last check of this test
  // confirms.
  EXPECT_FALSE(json_read::parse_noting_duplicates("{\"a\":", none));
  EXPECT_TRUE(json_read::parse_noting_duplicates(R"({"a":{"b":1},"c":{"b":2}})", none));
  EXPECT_TRUE(none.empty());  // equal keys in different objects are fine

}

// Only keys a command defines count as duplicates: its own argument keys and
// the fields of a record argument; free JSON and unknown keys keep the last.
TEST(DuplicateKeys, RefusedOnlyForKeysTheCommandDefines) {
  // The real command tables are used but no command is run: only the parsing and the decoding of
  // arguments are tested, so no device is needed.
  CommandTable table;
  add_file_view_commands(table);
  add_item_commands(table);
  struct Case {
    std::string command;
    std::string body;
    std::string refused;  // empty: accepted
  };
  // A duplicate counts by its path and not by its name alone. In the fourth case notes is repeated
  // inside the unknown key x, one level below the patch fields, and is accepted. The data of
  // create_item is free JSON, so repeats inside it are accepted as well.
  const std::vector<Case> cases = {
      {"file_update", R"({"id":"x","patch":{"notes":"a","notes":"b"}})",
       "invalid args `patch` for command `file_update`: duplicate field `notes`"},
      {"file_update", R"({"id":"x","patch":{"tags":["a"],"x":1,"x":2,"tags":[]}})",
       "invalid args `patch` for command `file_update`: duplicate field `tags`"},
      {"file_update", R"({"id":"x","patch":{"x":1,"x":2}})", ""},
      {"file_update", R"({"id":"x","patch":{"x":{"notes":1,"notes":2}}})", ""},
      {"file_update", R"({"id":"x","id":"y","patch":{}})",
       "invalid args `id` for command `file_update`: duplicate field `id`"},
      {"file_update", R"({"id":"x","patch":{},"extra":1,"extra":2})", ""},
      {"create_item", R"({"itemType":"note","data":{"a":1,"a":2}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<json_read::DuplicateKey> dups;
    auto j = json_read::parse_noting_duplicates(c.body, dups);
    ASSERT_TRUE(j);
    // Every body holds a duplicate. An accepted case therefore shows that decode_args let it pass,
    // not that the parser missed it.
    EXPECT_FALSE(dups.empty());
    const Command* cmd = table.find(c.command);
    ASSERT_NE(cmd, nullptr);
    auto args = decode_args(c.command, cmd->args, *j, dups);
    if (c.refused.empty()) {
      EXPECT_TRUE(args) << args.error();
    } else {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error(), c.refused);
    }
  }
}

// ---- Shredding ------------------------------------------------------------------------

class Shred : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path at(const std::string& name) const { return dir.path() / name; }
};

TEST_F(Shred, OverwritesTheWholeLengthThenUnlinks) {
  const std::string original = pattern(100'000, 7);
  write_file(at("f"), original);
  // An unlinked file's data lives on while a descriptor is open. Without this one there would be
  // no way to look at the content after shred() has removed the name.
  const int peek = ::open(at("f").c_str(), O_RDONLY | O_CLOEXEC);  // sees the same inode afterwards
  ASSERT_GE(peek, 0);
  auto r = shred(at("f").string());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Shredded::Overwritten);
  EXPECT_FALSE(fs::exists(at("f")));
  // One byte more than the original is asked for, so that a file that had grown would give a
  // longer read and fail the length check.
  std::string after(original.size() + 1, '\0');
  const ssize_t got = ::pread(peek, after.data(), after.size(), 0);
  ::close(peek);
  ASSERT_EQ(got, static_cast<ssize_t>(original.size()));
  after.resize(original.size());
  // Random bytes: no long run of the original survives in either block.
  std::size_t same = 0;
  for (std::size_t i = 0; i < after.size(); ++i) same += after[i] == original[i];
  // A random byte equals the original by chance once in 256, about 391 times in 100'000. The bound
  // leaves ample room above that, while a single untouched block of 65'536 bytes would go far
  // beyond it.
  EXPECT_LT(same, 1000u);
  // Looks at the last 34'464 bytes separately, so that stopping after the first 65'536 is noticed.
  EXPECT_NE(after.substr(65'536), original.substr(65'536));

  // There is nothing to overwrite in an empty file, but its name must still be removed.
  write_file(at("empty"), "");
  EXPECT_TRUE(shred(at("empty").string()));
  EXPECT_FALSE(fs::exists(at("empty")));
}

TEST_F(Shred, AFileWithAnotherHardLinkLosesOnlyThisName) {
  const std::string original = pattern(100'000, 9);
  write_file(at("f"), original);
  ASSERT_EQ(::link(at("f").c_str(), at("other").c_str()), 0);
  auto r = shred(at("f").string());
  ASSERT_TRUE(r) << r.error().text;
  // Both names share one content, so overwriting it would destroy the other file too. With a
  // second link present only the name is removed.
  EXPECT_EQ(*r, Shredded::NameOnly);
  EXPECT_FALSE(fs::exists(at("f")));
  EXPECT_TRUE(read_file(at("other")) == original) << "the other name's content was overwritten";
  // The last name left is shredded in full.
  r = shred(at("other").string());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Shredded::Overwritten);
}

TEST_F(Shred, RefusesWhatIsNotARegularFileAndLeavesIt) {
  write_file(at("target"), "keep me");
  fs::create_symlink(at("target"), at("link"));
  fs::create_directory(at("folder"));
  // Opening a FIFO can block until another process opens its other end, so shred() has to refuse
  // it without waiting, or this test would hang.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "folder", "fifo"}) {
    auto r = shred(at(name).string());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "不是普通文件") << name;
    // symlink_status looks at the entry itself, so this proves that the link is still there and
    // not only its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(at(name)))) << name;
  }
  EXPECT_EQ(read_file(at("target")), "keep me");
  auto missing = shred(at("missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST_F(Shred, AReadOnlyFileFailsAtOpeningAndStays) {
  // Root writes any file: the refusal needs another user, so the files sit
  // under /tmp itself (the test's TMPDIR may be closed to others).
  char templ[] = "/tmp/zq-shred-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const fs::path base(templ);
  const fs::path file = base / "ro.txt";
  write_file(file, "read only");
  ::chmod(file.c_str(), 0444);
  ::chmod(base.c_str(), 0755);
  // The child is a separate process, and assertions made there would not reach this test's result.
  // It sends the outcome back as text through the pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Taken before the fork, because getpid() in the child would return the child's own id.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // Each path of the child ends in _exit, so it never returns into the test runner and never runs
  // the destructors and cleanup that belong to the parent.
  if (pid == 0) {
    ::close(fds[0]);
    // The group is changed first, since after giving up root the process may no longer change it.
    // If either call fails, the child leaves without writing and the parent reads an empty text,
    // which fails the comparison below.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    zq::test::die_with_parent(parent);  // after the change of user, which clears it
    auto r = shred(file.string());
    const std::string text = r ? "ok" : r.error().text;
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // The loop ends when read returns 0, which happens only once every write end is closed. That is
  // why the parent closes its own copy first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(file), "read only");
  // This directory lies outside the fixture's temporary one, so it has to be removed here.
  fs::remove_all(base);
}

}  // namespace
}  // namespace zq::app::test::file_view_routines_test
