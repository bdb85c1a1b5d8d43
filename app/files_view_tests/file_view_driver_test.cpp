// The file view commands through the headless driver, as the pages call
// them, on real vaults: details and their fallbacks, metadata edits,
// content and thumbnails, the verification window, exports, saved copies
// and shredding.

#include <sys/stat.h>

#include "files_view_fixture.hpp"

namespace zq::app::test {
namespace {

// Each test gets its own ViewDevice and drives it by command name, then judges the reply's value
// or error and the events and dialog lines that came with it. The helpers split two views of one
// file: body() reads the stored JSON as it is, detail() reads the file_get answer with its
// fallbacks applied. set_body() writes the stored JSON directly, and verify() opens the window
// that sensitive files need.
class FileView : public ::testing::Test {
 protected:
  ViewDevice d;
  // A fatal assertion inside create() only returns from create(). The wrapper makes it fatal here
  // too, and GoogleTest then skips the test body, so no test runs on a half-made device.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(d.create()); }

  // Writes the text into the device's directory and imports it with the default options. A failed
  // import gives an empty id instead of an out-of-range access, so the caller fails at its first
  // lookup.
  std::string one_text(const std::string& name = "a.txt", const std::string& content = "hello world") {
    write_file(d.dir() / name, content);
    auto ids = d.import({d.dir() / name});
    return ids.empty() ? std::string() : ids[0];
  }
  // The reply is dereferenced without a check, so the id must name an item that get_item can
  // answer for.
  J body(const std::string& id) { return (*d.call("get_item", {{"id", id}}).value)["data"]; }
  // Fatal assertions need a void function, so a failure is recorded with EXPECT and a null J is
  // returned; comparisons on its keys then fail as well.
  J detail(const std::string& id) {
    auto r = d.call("file_get", {{"id", id}});
    EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
    return r.ok() ? *r.value : J();
  }
  // Replaces the whole stored body through update_item, which takes values that file_update
  // refuses, such as the category "Photo". That is how the tests plant malformed or synced-looking
  // data. The assertion leaves only this helper, so a caller that must stop has to wrap the call.
  void set_body(const std::string& id, const J& data) {
    auto r = d.call("update_item", {{"id", id}, {"data", data}});
    ASSERT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  }
  // Gives an empty string on success and the error's JSON otherwise, so that ASSERT_EQ(verify(),
  // "") prints the reason when it fails.
  std::string verify() {
    auto r = d.call("file_verify_password", {{"password", kPassword}});
    return r.ok() ? "" : r.error->dump();
  }
};

// Pins the shape of the file_get answer first, then how each malformed stored value is replaced,
// and last which ids it answers for at all.
TEST_F(FileView, DetailsInOrderWithTheirFallbacks) {
  const std::string id = one_text();
  J first = detail(id);
  // The keys are gathered in iteration order and compared as a list, so a moved key fails as
  // surely as a missing one. The expected order is not alphabetical, so it also relies on J
  // keeping insertion order.
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "mime", "kind", "size", "category", "sensitive", "width",
                                            "height", "tags", "notes", "imported_at", "updated_at", "taken_at",
                                            "metadata_removed", "has_thumb", "has_preview", "local", "offline",
                                            "uploading", "deleted"}));
  EXPECT_EQ(first["filename"], "a.txt");
  EXPECT_EQ(first["kind"], "text");
  // "hello world" is 11 bytes long.
  EXPECT_EQ(first["size"], 11);
  EXPECT_EQ(first["local"], true);
  EXPECT_EQ(first["uploading"], true);  // no server: the blobs wait
  EXPECT_EQ(first["offline"], false);

  const J base = body(id);
  struct Case {
    J changes;  // merged into the stored body (null deletes)
    std::string key;
    J expected;
  };
  // A wrong type or range falls back to a neutral value, and a valid one passes unchanged. For
  // example, sizes of -5 and 2.5 both read as 0. The import time 18446744073709551615 is 2^64-1,
  // beyond a signed 64-bit integer, and reads as 0, while -7 fits and stays. Non-string tags are
  // dropped one by one, but a tags value that is no array gives an empty list. For has_thumb and
  // has_preview an object counts, even an empty one, and a string does not.
  const std::vector<Case> cases = {
      {{{"category", "Photo"}}, "category", "other"},
      {{{"category", "id_document"}}, "category", "id_document"},
      {{{"category", ""}}, "category", "other"},
      {{{"size", -5}}, "size", 0},
      {{{"size", 2.5}}, "size", 0},
      {{{"imported_at", 1.5}}, "imported_at", 0},
      {{{"imported_at", 18446744073709551615ull}}, "imported_at", 0},
      {{{"imported_at", -7}}, "imported_at", -7},
      {{{"taken_at", ""}}, "taken_at", nullptr},
      {{{"taken_at", "2024:01:02 03:04:05"}}, "taken_at", "2024:01:02 03:04:05"},
      {{{"width", nullptr}}, "width", nullptr},
      {{{"width", 640}}, "width", 640},
      {{{"height", "480"}}, "height", nullptr},
      {{{"tags", {"a", 1, "b"}}}, "tags", {"a", "b"}},
      {{{"tags", "a"}}, "tags", J::array()},
      {{{"mime", nullptr}}, "kind", "other"},
      {{{"mime", "image/heif"}}, "kind", "heic"},
      {{{"sensitive", "yes"}}, "sensitive", false},
      {{{"metadata_removed", true}}, "metadata_removed", true},
      {{{"thumb", "x"}}, "has_thumb", false},
      {{{"preview", J::object()}}, "has_preview", true},
  };
  for (const auto& c : cases) {
    // Every case starts again from the untouched body, so an odd value from one case cannot affect
    // the next.
    J b = base;
    b.update(c.changes);
    // Without the wrapper a failed store would end only set_body(), and the loop would go on to
    // compare the details of the previous case's body.
    ASSERT_NO_FATAL_FAILURE(set_body(id, b));
    EXPECT_EQ(detail(id)[c.key], c.expected) << c.changes.dump();
  }

  // Sensitive details need no verification; a trashed file answers in full.
  J sensitive = base;
  sensitive["sensitive"] = true;
  set_body(id, sensitive);
  ASSERT_TRUE(d.call("delete_item", {{"id", id}}).ok());
  J trashed = detail(id);
  EXPECT_EQ(trashed["deleted"], true);
  EXPECT_EQ(trashed["sensitive"], true);
  EXPECT_EQ(trashed["filename"], "a.txt");

  // A note has a valid id but is not a file. The file commands must answer not_found for it, just
  // as file_get does for an id that does not exist.
  auto note = d.call("create_item", {{"itemType", "note"}, {"data", {{"title", "n"}, {"content", "c"}}}});
  // GoogleTest evaluates the streamed message only when the assertion fails, so the error is
  // dereferenced only when there is one.
  ASSERT_TRUE(note.ok()) << note.error->dump();
  for (const char* cmd : {"file_get", "file_content", "file_thumb", "file_open_preview", "file_export"}) {
    auto r = d.call(cmd, {{"id", (*note.value)["id"]}});
    ASSERT_TRUE(r.error) << cmd;
    EXPECT_EQ((*r.error)["code"], "not_found") << cmd;
  }
  EXPECT_EQ((*d.call("file_get", {{"id", "no-such-id"}}).error)["code"], "not_found");
}

// Follows file_update through accepted patches, then through refusals from both the dispatcher and
// the command, and last on a trashed file.
TEST_F(FileView, UpdatesMetadataAndRefusesBadPatches) {
  const std::string id = one_text();
  const J before = body(id);
  auto r = d.call("file_update", {{"id", id}, {"patch", {{"filename", "  新名字.txt  "}, {"tags", {" x ", "", "x", "y", "x"}},
                                                         {"notes", "  "}, {"category", "id_document"}}}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ((*r.value)["title"], "新名字.txt");
  EXPECT_EQ(events_of(r, "items-changed").size(), 1u);
  J after = body(id);
  EXPECT_EQ(after["filename"], "新名字.txt");
  // Tags are trimmed, emptied ones dropped and neighbouring repeats merged: " x ", "", "x", "y",
  // "x" becomes x, x, y, x and then x, y, x. The later x stays because y stands between.
  EXPECT_EQ(after["tags"], J({"x", "y", "x"}));
  // Notes are stored exactly as sent, unlike the filename and the tags, which are trimmed.
  EXPECT_EQ(after["notes"], "  ");
  EXPECT_EQ(after["category"], "id_document");
  // The patch is merged into the stored body, so fields it does not name have to survive the
  // rewrite.
  for (const char* kept : {"mime", "size", "sha256", "imported_at"}) EXPECT_EQ(after[kept], before[kept]) << kept;

  // Null keeps the flag; an empty patch still writes (history, time, upload).
  d.clock(kStart + 5000);
  r = d.call("file_update", {{"id", id}, {"patch", {{"sensitive", nullptr}}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(body(id)["sensitive"], false);
  const auto t0 = detail(id)["updated_at"].get<std::int64_t>();
  d.clock(kStart + 60'000);
  r = d.call("file_update", {{"id", id}, {"patch", J::object()}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events_of(r, "items-changed").size(), 1u);
  // This only demands that the time does not go backwards. The event above is what shows that an
  // empty patch counts as a change.
  EXPECT_GE(detail(id)["updated_at"].get<std::int64_t>(), t0);

  // Refusals leave the item as it was.
  const J stored = body(id);
  // Errors come in two forms. When the arguments cannot be decoded the dispatcher answers with a
  // plain string, and when the command itself refuses it answers with an object holding a code.
  struct Bad {
    std::string line;
    std::string expected;  // code, or the start of the dispatcher's text
  };
  // The requests are written as text because a J object cannot hold the same key twice, which the
  // last two cases need. This prefix leaves the request and its args open, so each case ends with
  // three braces: patch, args, request.
  const std::string pre = R"({"cmd":"file_update","args":{"id":")" + id + "\",";
  const std::vector<Bad> bad = {
      {pre + R"("patch":{"filename":"a/b.txt"}}})", "bad_request"},
      {pre + R"("patch":{"filename":"a/b","category":"Photo"}}})", "bad_request"},
      {pre + R"("patch":{"category":"Photo"}}})", "bad_request"},
      {pre + R"("patch":{"tags":["a",1]}}})", "invalid args `patch` for command `file_update`: invalid type"},
      {pre + R"("patch":{"notes":"a","notes":"b"}}})", "invalid args `patch` for command `file_update`: duplicate field `notes`"},
      {pre + R"("patch":{"notes":"a"},"patch":{"notes":"b"}}})", "invalid args `patch` for command `file_update`: duplicate field `patch`"},
  };
  for (const auto& b : bad) {
    auto out = d.raw(b.line);
    ASSERT_TRUE(out.error) << b.line;
    // The form of the error decides the check: a string is matched by its start, since serde-like
    // detail may follow, and an object by its exact code.
    if (out.error->is_string())
      EXPECT_TRUE(out.error->get<std::string>().starts_with(b.expected)) << out.error->dump();
    else
      EXPECT_EQ((*out.error)["code"], b.expected) << b.line;
    EXPECT_TRUE(events_of(out, "items-changed").empty());
  }
  // This case breaks two rules at once, a slash in the name and an unknown category. The filename
  // message shows that the name is checked first. The indexes here and below depend on the order
  // of the table above.
  EXPECT_EQ((*d.raw(bad[1].line).error)["message"], "文件名不能为空，也不能包含 / 和 \\");
  EXPECT_EQ((*d.raw(bad[2].line).error)["message"], "未知的分类");
  // Compared after all refusals, the two repeated ones included, so a partly applied patch from
  // any of them would show here.
  EXPECT_EQ(body(id), stored);

  // A trashed file can still be edited.
  ASSERT_TRUE(d.call("delete_item", {{"id", id}}).ok());
  EXPECT_TRUE(d.call("file_update", {{"id", id}, {"patch", {{"notes", "in the bin"}}}}).ok());
}

// Walks the window through its states: closed at the start, opened by the password, closed by time
// and closed by a lock. The clock is set by hand, so the limits are exact.
TEST_F(FileView, TheVerificationWindow) {
  EXPECT_EQ(*d.call("file_verified").value, false);
  auto wrong = d.call("file_verify_password", {{"password", "wrong password"}});
  ASSERT_TRUE(wrong.error);
  EXPECT_EQ(*wrong.error, J({{"code", "wrong_credentials"}, {"message", "主密码不正确"}}));
  EXPECT_TRUE(events_of(wrong, "file-verified").empty());

  // Locked: the password still opens the window, and an unlock keeps it.
  ASSERT_TRUE(d.call("lock").ok());
  auto ok = d.call("file_verify_password", {{"password", kPassword}});
  ASSERT_TRUE(ok.ok()) << ok.error->dump();
  // Exactly one event, with the payload true; the wrong password above sent none.
  EXPECT_EQ(events_of(ok, "file-verified"), std::vector<J>{true});
  ASSERT_TRUE(d.call("unlock_with_password", {{"password", kPassword}}).ok());
  // The window is open at 299'999 past the start and closed at 300'000, so the limit itself is
  // already outside. Changing the comparison by one would fail one of these two checks.
  d.clock(kStart + 299'999);
  EXPECT_EQ(*d.call("file_verified").value, true);
  d.clock(kStart + 300'000);
  EXPECT_EQ(*d.call("file_verified").value, false);

  // A wrong password inside the window leaves it open; a lock closes it.
  ASSERT_EQ(verify(), "");
  EXPECT_EQ(d.call("file_verify_password", {{"password", "nope"}}).error->at("code"), "wrong_credentials");
  EXPECT_EQ(*d.call("file_verified").value, true);
  // The act of locking closes the window, not the state of being locked. That is why the earlier
  // verification made while locked survived its unlock, whereas here the unlock brings nothing
  // back.
  ASSERT_TRUE(d.call("lock").ok());
  EXPECT_EQ(*d.call("file_verified").value, false);
  ASSERT_TRUE(d.call("unlock_with_password", {{"password", kPassword}}).ok());
  EXPECT_EQ(*d.call("file_verified").value, false);

  // No shipped path opens it without the password.
  auto bio = d.call("file_verify");
  ASSERT_TRUE(bio.error);
  EXPECT_EQ(*bio.error, J({{"code", "biometric_unavailable"}, {"message", "没有开启 Touch ID 解锁，请输入主密码"}}));
  EXPECT_EQ(*d.call("file_verified").value, false);
}

// The clock moves only near the end, so the test passes through three phases: before verification,
// inside the window and after it.
TEST_F(FileView, SensitiveFilesNeedTheWindowAndThumbnailsBlurUntilThen) {
  // A fractal image has detail everywhere, so blurring it has something to change and the two
  // thumbnails can be told apart.
  ASSERT_TRUE(sh("convert -size 640x480 plasma:fractal -seed 3 " + (d.dir() / "id.png").string()));
  write_file(d.dir() / "s.txt", "secret text");
  // Stripping and compression are off so that the stored content stays byte for byte the source,
  // which the comparison with id.png below relies on.
  auto ids = d.import({d.dir() / "id.png", d.dir() / "s.txt"},
                      {{"sensitive", true}, {"strip_metadata", false}, {"compress", false}});
  ASSERT_EQ(ids.size(), 2u);

  for (const char* cmd : {"file_content", "file_export"}) {
    auto r = d.call(cmd, {{"id", ids[1]}});
    ASSERT_TRUE(r.error) << cmd;
    EXPECT_EQ(*r.error, J({{"code", "verify_required"}, {"message", "这是高敏感文件，打开前需要验证身份"}})) << cmd;
    // The refusal has to come before the save dialog, so a user is not asked for a destination
    // that cannot be used.
    EXPECT_TRUE(lines_of(r, "dialog").empty()) << cmd;
  }

  // Outside the window a thumbnail is not refused as content is; a blurred picture is served
  // instead. FF D8 are the first two bytes of a JPEG, and if they are missing the start of the
  // reply is printed.
  const std::string blurred = d.bytes("file_thumb", ids[0]);
  ASSERT_EQ(blurred.substr(0, 2), "\xFF\xD8") << blurred.substr(0, 200);
  ASSERT_EQ(verify(), "");
  const std::string plain = d.bytes("file_thumb", ids[0]);
  ASSERT_EQ(plain.substr(0, 2), "\xFF\xD8");
  EXPECT_NE(blurred, plain);
  // Blurring may change the pixels but not the dimensions.
  EXPECT_EQ(jpeg_size(blurred), jpeg_size(plain));
  // The longer side is scaled to 256 and the other follows: 480 * 256 / 640 = 192.
  EXPECT_EQ(jpeg_size(plain), (std::pair<int, int>{256, 192}));
  EXPECT_EQ(d.bytes("file_content", ids[1]), "secret text");
  EXPECT_EQ(d.bytes("file_content", ids[0]), read_file(d.dir() / "id.png"));

  // The window over: blurred again, content refused again.
  d.clock(kStart + 300'000);
  EXPECT_NE(d.bytes("file_thumb", ids[0]), plain);
  EXPECT_EQ((*d.call("file_content", {{"id", ids[1]}}).error)["code"], "verify_required");
  // No thumbnail: an empty body, no error.
  EXPECT_EQ(d.bytes("file_thumb", ids[1]), "");
}

// If the mark could be removed by a plain edit, the window would protect nothing, since the file
// would simply stop being sensitive.
TEST_F(FileView, ClearingTheSensitiveMarkNeedsTheWindow) {
  write_file(d.dir() / "id.txt", "passport");
  auto ids = d.import({d.dir() / "id.txt"}, {{"sensitive", true}, {"strip_metadata", false}, {"compress", false}});
  ASSERT_EQ(ids.size(), 1u);
  const J stored = body(ids[0]);

  // Outside the window: refused, nothing stored, no change announced.
  auto refused = d.call("file_update", {{"id", ids[0]}, {"patch", {{"sensitive", false}, {"notes", "x"}}}});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(*refused.error, J({{"code", "verify_required"}, {"message", "这是高敏感文件，打开前需要验证身份"}}));
  EXPECT_TRUE(events_of(refused, "items-changed").empty());
  EXPECT_EQ(body(ids[0]), stored);
  // Other edits, and setting the mark again, need no window.
  EXPECT_TRUE(d.call("file_update", {{"id", ids[0]}, {"patch", {{"notes", "n"}, {"sensitive", true}}}}).ok());

  // Inside it the mark comes off; once off, a second false is no longer guarded.
  ASSERT_EQ(verify(), "");
  ASSERT_TRUE(d.call("file_update", {{"id", ids[0]}, {"patch", {{"sensitive", false}}}}).ok());
  EXPECT_EQ(detail(ids[0])["sensitive"], false);
  // The window was opened at kStart, so it is closed by now. The guard therefore depends on the
  // stored mark being set, not merely on the patch saying false.
  d.clock(kStart + 300'000);
  EXPECT_TRUE(d.call("file_update", {{"id", ids[0]}, {"patch", {{"sensitive", false}}}}).ok());
}

// Shows which bytes file_content picks, the preview or the original, and then what happens when
// the bytes are gone from the disk.
TEST_F(FileView, ConvertedImagesShowTheirPreviewAndMissingBlobsAreNotLocal) {
  ASSERT_TRUE(sh("convert -size 320x240 gradient:red-blue " + (d.dir() / "scan.tif").string()));
  auto ids = d.import({d.dir() / "scan.tif"});
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(detail(ids[0])["has_preview"], true);
  // The import made a JPEG preview for the TIFF, and the content command serves that in place of
  // the original while it exists, at the full 320 by 240.
  const std::string preview = d.bytes("file_content", ids[0]);
  EXPECT_EQ(preview.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(jpeg_size(preview), (std::pair<int, int>{320, 240}));
  J b = body(ids[0]);
  // With the preview reference cleared, file_content falls back to the original, so the reply must
  // equal the source file byte for byte.
  b["preview"] = nullptr;
  set_body(ids[0], b);
  EXPECT_EQ(d.bytes("file_content", ids[0]), read_file(d.dir() / "scan.tif"));

  // Without the blob files and without a server: not_local, after the dialog.
  const std::string id = one_text("gone.txt", "gone");
  // A blob file is named after its chunk id in the stored body. The four bytes of this file need
  // only one chunk, so removing that blob removes the whole content.
  const std::string blob = (*d.call("get_item", {{"id", id}}).value)["data"]["chunks"][0];
  std::size_t removed = 0;
  for (auto& e : fs::recursive_directory_iterator(d.dir() / "blobs"))
    if (e.path().filename() == blob) removed += fs::remove(e.path());
  // fs::remove returns true for a deleted file, so the sum counts deletions. Exactly one must be
  // found, or the not_local errors below would be tested on a file that is still complete.
  ASSERT_EQ(removed, 1u);
  auto content = d.call("file_content", {{"id", id}});
  ASSERT_TRUE(content.error);
  EXPECT_EQ(*content.error, J({{"code", "not_local"}, {"message", "文件内容不在本机，连接同步服务后才能下载"}}));
  EXPECT_EQ(detail(id)["local"], false);
  d.answer_dialog((d.dir() / "out.txt").string());
  auto exported = d.call("file_export", {{"id", id}});
  EXPECT_EQ(lines_of(exported, "dialog").size(), 1u);
  ASSERT_TRUE(exported.error);
  EXPECT_EQ((*exported.error)["code"], "not_local");
  // A failed export must not leave an empty or partial file at the chosen place.
  EXPECT_FALSE(fs::exists(d.dir() / "out.txt"));
}

TEST_F(FileView, ExportsAndSavedCopiesWriteWhereTheDialogSays) {
  // 5 * 1024 * 1024 + 17 is 5242897 bytes. Since the content spans a chunk boundary, the export
  // has to join the pieces in the right order to match.
  const std::string content = pattern(5 * 1024 * 1024 + 17, 3);  // two chunks
  const std::string id = one_text("big.bin", content);
  const fs::path out = d.dir() / "out";
  fs::create_directory(out);

  // Cancelled: null and nothing written.
  auto cancelled = d.call("file_export", {{"id", id}});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.value->is_null());
  EXPECT_EQ(lines_of(cancelled, "dialog"),
            std::vector<J>({{{"kind", "save"}, {"title", "导出文件"}, {"name", "big.bin"}, {"parent", "main"},
                             {"multiple", false}, {"start", nullptr}}}));

  // Over an existing file: byte-identical, nothing left beside it.
  write_file(out / "big.bin", "old");
  // An answer serves the dialog that follows and does not linger: the copies further down, called
  // without one, are cancelled again.
  d.answer_dialog((out / "big.bin").string());
  auto r = d.call("file_export", {{"id", id}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  EXPECT_EQ(*r.value, (out / "big.bin").string());
  EXPECT_EQ(read_file(out / "big.bin"), content);
  // As a file URL answer, too.
  d.answer_dialog("file://" + (out / "url%20copy.bin").string());
  r = d.call("file_export", {{"id", id}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_file(out / "url copy.bin"), content);
  // A file URL that names another host is not a local path, so it is treated like a cancelled
  // dialog. The listing below also proves that remote.bin was not written.
  d.answer_dialog("file://elsewhere" + (out / "remote.bin").string());
  EXPECT_TRUE(d.call("file_export", {{"id", id}}).value->is_null());
  // A destination that cannot be written: io, and no temporary left.
  d.answer_dialog((out / "missing" / "x.bin").string());
  r = d.call("file_export", {{"id", id}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ((*r.error)["code"], "io");
  // The whole folder is listed, so any leftover temporary would show. It is sorted because
  // directory iteration has no defined order.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "url copy.bin"}));

  // A synced name cannot steer the dialog to another folder.
  J b = body(id);
  // Planted through set_body() because file_update refuses a name with slashes, while a name that
  // arrives by another way may still hold them.
  b["filename"] = "../../.config/autostart/x.desktop";
  set_body(id, b);
  r = d.call("file_export", {{"id", id}});
  EXPECT_EQ(lines_of(r, "dialog").at(0)["name"], "x.desktop");

  // Saved copies: the proposed name from the header, the bytes as sent.
  struct Copy {
    std::optional<std::string> header;
    std::string proposed;
  };
  // The header is percent-decoded first and stripped of folders afterwards. In the last case the
  // slashes appear only after decoding %2F, so the opposite order would let the path through. A
  // missing or blank header gives the default name.
  const std::vector<Copy> copies = {{std::nullopt, "副本.jpg"},
                                    {"%E6%B0%B4%E5%8D%B0%20a.jpg", "水印 a.jpg"},
                                    {"%20%20", "副本.jpg"},
                                    {"..%2F..%2F.config%2Fautostart%2Fx.desktop", "x.desktop"}};
  for (const auto& c : copies) {
    // The bytes stand beside cmd and not inside args, which makes them the raw request body, in
    // base64. The last call of this test puts them in args and is refused.
    J request = {{"cmd", "file_save_copy"}, {"bytes", b64encode("jpeg bytes")}};
    if (c.header) request["headers"] = {{"x-zq-name", *c.header}};
    auto copy = d.line(request);
    ASSERT_TRUE(copy.ok());
    EXPECT_TRUE(copy.value->is_null());
    ASSERT_EQ(lines_of(copy, "dialog").size(), 1u);
    EXPECT_EQ(lines_of(copy, "dialog")[0]["title"], "保存加水印的副本");
    EXPECT_EQ(lines_of(copy, "dialog")[0]["name"], c.proposed) << c.header.value_or("<none>");
  }
  // The old content is longer than the new, so a writer that failed to cut the file would leave a
  // visible tail.
  write_file(out / "copy.jpg", "older content");
  d.answer_dialog((out / "copy.jpg").string());
  auto copy = d.line({{"cmd", "file_save_copy"}, {"bytes", b64encode("new")}});
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(*copy.value, (out / "copy.jpg").string());
  EXPECT_EQ(read_file(out / "copy.jpg"), "new");
  // An empty body is still a body and produces a file of zero bytes; only a request without a raw
  // body is refused.
  d.answer_dialog((out / "empty.jpg").string());
  ASSERT_TRUE(d.line({{"cmd", "file_save_copy"}, {"bytes", ""}}).ok());
  EXPECT_TRUE(fs::exists(out / "empty.jpg"));
  EXPECT_EQ(fs::file_size(out / "empty.jpg"), 0u);
  d.answer_dialog((out / "missing" / "copy.jpg").string());
  auto failed = d.line({{"cmd", "file_save_copy"}, {"bytes", b64encode("x")}});
  ASSERT_TRUE(failed.error);
  EXPECT_EQ((*failed.error)["code"], "io");
  EXPECT_TRUE((*failed.error)["message"].get<std::string>().starts_with("读写文件失败："));
  auto json_body = d.call("file_save_copy", {{"bytes", "x"}});
  ASSERT_TRUE(json_body.error);
  EXPECT_EQ(*json_body.error, J({{"code", "bad_request"}, {"message", "缺少图片内容"}}));
  // A request without a usable body is turned down before the user is asked for a destination.
  EXPECT_TRUE(lines_of(json_body, "dialog").empty());
}

TEST_F(FileView, LongNamesAndModesOfWrittenFiles) {
  const std::string content = pattern(1000, 5);
  const std::string id = one_text("a.bin", content);
  const fs::path out = d.dir() / "out";
  fs::create_directory(out);
  // Each of these characters takes 3 bytes in UTF-8: 78 * 3 + 4 = 238. The name is close to the
  // 255 bytes a Linux file name may have, so a temporary name made by extending it could be too
  // long to create.
  std::string long_name;
  for (int i = 0; i < 78; ++i) long_name += "报";
  long_name += ".bin";  // 238 bytes, a legal name
  // The last four bytes are the ASCII ".bin", so the cut cannot split a character: 234 + 6 + 4 =
  // 244.
  const std::string longer = long_name.substr(0, long_name.size() - 4) + "告告.bin";  // 244 bytes

  d.answer_dialog((out / long_name).string());
  auto copy = d.line({{"cmd", "file_save_copy"}, {"bytes", b64encode("copy")}});
  ASSERT_TRUE(copy.ok()) << copy.error->dump();
  EXPECT_EQ(read_file(out / long_name), "copy");
  d.answer_dialog((out / longer).string());
  auto exported = d.call("file_export", {{"id", id}});
  ASSERT_TRUE(exported.ok()) << exported.error->dump();
  EXPECT_EQ(read_file(out / longer), content);

  // A replaced file keeps its mode; a new one gets the mode the umask gives.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Masking with 07777 drops the file type but keeps the set-id and sticky bits, so the checks
  // below would notice a set-id bit that survived.
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // With a umask of 022, for example, this is 0666 & ~022 = 0644.
  EXPECT_EQ(mode_of(out / long_name), 0666 & ~mask);
  write_file(out / "private.jpg", "old");
  ASSERT_EQ(::chmod((out / "private.jpg").c_str(), 0600), 0);
  d.answer_dialog((out / "private.jpg").string());
  ASSERT_TRUE(d.line({{"cmd", "file_save_copy"}, {"bytes", b64encode("new")}}).ok());
  EXPECT_EQ(read_file(out / "private.jpg"), "new");
  EXPECT_EQ(mode_of(out / "private.jpg"), 0600u);
  // Both writers keep a replaced file's read and write bits, never execute
  // or set-id bits: an export stays private, a copy over a set-id program
  // is no program.
  write_file(out / "private.bin", "old");
  ASSERT_EQ(::chmod((out / "private.bin").c_str(), 0600), 0);
  d.answer_dialog((out / "private.bin").string());
  ASSERT_TRUE(d.call("file_export", {{"id", id}}).ok());
  EXPECT_EQ(read_file(out / "private.bin"), content);
  EXPECT_EQ(mode_of(out / "private.bin"), 0600u);
  write_file(out / "program", "old");
  // 04777 is set-user-id plus read, write and execute for everyone. Only the read and write bits
  // may remain: 04777 & 0666 = 0666.
  ASSERT_EQ(::chmod((out / "program").c_str(), 04777), 0);
  d.answer_dialog((out / "program").string());
  ASSERT_TRUE(d.line({{"cmd", "file_save_copy"}, {"bytes", b64encode("new")}}).ok());
  EXPECT_EQ(read_file(out / "program"), "new");
  EXPECT_EQ(mode_of(out / "program"), 0666u);

  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {long_name, longer, "private.jpg", "private.bin", "program"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);  // no temporary left
}

TEST_F(FileView, ShredAnswersOneRowPerPathInOrder) {
  const fs::path in = d.dir() / "src";
  fs::create_directory(in);
  write_file(in / "one.txt", pattern(100'000, 1));
  write_file(in / "three.txt", "");
  fs::create_symlink(in / "one.txt", in / "link");
  // The same content under a second name elsewhere: shredding one name must
  // not destroy the other.
  const std::string kept = pattern(70'000, 2);
  write_file(in / "linked.txt", kept);
  fs::create_hard_link(in / "linked.txt", d.dir() / "elsewhere.txt");
  // Failures sit between files that succeed, so the reply shows that a bad path does not stop the
  // ones after it.
  auto r = d.call("file_shred", {{"paths", {(in / "one.txt").string(), (in / "link").string(), (in / "missing").string(),
                                            (in / "three.txt").string(), (in / "linked.txt").string()}}});
  ASSERT_TRUE(r.ok()) << r.error->dump();
  // A null error marks success, so every path gets a row of the same shape and the caller can
  // match rows to paths by position.
  auto row = [](const fs::path& p, J error) { return J({{"path", p.string()}, {"error", std::move(error)}}); };
  J linked = row(in / "linked.txt", nullptr);
  // Removing only one name is still a success, so the error stays null and the explanation travels
  // in a separate key.
  linked["note"] = "此文件还有其他硬链接指向同一内容，只删除了这个名称，内容没有被覆盖";
  EXPECT_EQ(*r.value, J({row(in / "one.txt", nullptr), row(in / "link", "不是普通文件"),
                         row(in / "missing", "No such file or directory (os error 2)"), row(in / "three.txt", nullptr),
                         linked}));
  EXPECT_FALSE(fs::exists(in / "one.txt"));
  EXPECT_FALSE(fs::exists(in / "three.txt"));
  // one.txt, the link's target, is gone by now. is_symlink looks at the link itself, whereas
  // exists would follow it and report false.
  EXPECT_TRUE(fs::is_symlink(in / "link"));
  EXPECT_FALSE(fs::exists(in / "linked.txt"));
  // Compared with == inside EXPECT_TRUE so that a failure does not print 70'000 bytes twice.
  EXPECT_TRUE(read_file(d.dir() / "elsewhere.txt") == kept) << "the other name's content was overwritten";
}

// The file is sensitive and the window was never opened, yet this command succeeds with null where
// file_content would answer verify_required. An unknown id is still refused.
TEST_F(FileView, OpeningThePreviewNeedsAFileAndAsksNoVerification) {
  write_file(d.dir() / "s.txt", "s");
  auto ids = d.import({d.dir() / "s.txt"}, {{"sensitive", true}, {"strip_metadata", false}, {"compress", false}});
  ASSERT_EQ(ids.size(), 1u);
  auto r = d.call("file_open_preview", {{"id", ids[0]}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value->is_null());
  EXPECT_EQ((*d.call("file_open_preview", {{"id", "nothing"}}).error)["code"], "not_found");
}

}  // namespace
}  // namespace zq::app::test
