// Import of another local vault into this one.

#include <gtest/gtest.h>

#include "file_items.hpp"

namespace zq::vault::testing {
namespace {

using files::Part;
using nlohmann::json;

// Throws on failure, because ASSERT macros cannot be used in a function that returns a value.
std::string create(Vault& v, ItemType type, json body) {
  auto s = v.create_item(type, std::move(body));
  if (!s) throw std::runtime_error(s.error().message());
  return s->id;
}

// The version digit follows eight digits, a dash, four digits and a dash, which makes it index 14.
// The UUID check comes first so that the index is in range.
bool is_v7(const std::string& id) { return core::is_uuid_text(id) && id[14] == '7'; }

// Two independent vaults, each unlocked and in its own folder, so that rows and files on either
// side can be counted separately. The row counters paste their argument after FROM, so it may
// carry a WHERE clause as well as a table name.
class Import : public ::testing::Test {
 protected:
  Vault& src() { return *source.vault; }
  Vault& dst() { return *target.vault; }
  std::int64_t dst_rows(const std::string& table) { return sql_int(target.db, "SELECT COUNT(*) FROM " + table); }
  std::int64_t src_rows(const std::string& table) { return sql_int(source.db, "SELECT COUNT(*) FROM " + table); }

  CreatedFixture source, target;
};

TEST_F(Import, CopiesItemsJoinsGroupsAndResealsFiles) {
  // The one group already in the target. A source group joins it only if it is not deleted and has
  // the same kind and the same normalised name, as s_work has: its name reduces to "work".
  const std::string work = create(dst(), ItemType::Group, {{"kind", "ssh"}, {"name", "Work"}});
  ASSERT_TRUE(dst().set_device_local(work, "k1", std::string("target value")));

  // U+3000 (ideographic space) is white space too.
  const std::string s_work = create(src(), ItemType::Group, {{"kind", "ssh"}, {"name", "  WORK\u3000"}});
  // Same name but another kind, so it cannot join the target's ssh group and comes in as a new
  // one.
  const std::string s_api = create(src(), ItemType::Group, {{"kind", "api"}, {"name", "Work"}});
  // Reduces to the same key as s_api, so only one of the two can have the id derived from that
  // key.
  const std::string s_api2 = create(src(), ItemType::Group, {{"kind", "api"}, {"name", " work "}});
  const std::string s_trash = create(src(), ItemType::Group, {{"kind", "ssh"}, {"name", "Work"}});
  // Its key matches the target's group, yet a deleted group is copied as an item of its own
  // instead of being joined.
  ASSERT_TRUE(src().delete_item(s_trash));
  const std::string s_note = create(src(), ItemType::Note,
                                    {{"title", "n"},
                                     {"group_id", s_work},
                                     {"refs", {s_api, {{"x", s_api2}}}},
                                     {"text", "mentions " + s_work},
                                     {s_api, "an object key stays"}});
  auto file = add_test_file(src(), 4 * 1024 * 1024 + 5, true, true, {{"name", "f.bin"}, {"group_id", s_api}});
  // A missing preview costs the file only its preview, whereas a missing original chunk, as in
  // `broken` below, makes the import skip the whole file.
  std::filesystem::remove(blob_file(src(), file.preview->blob));
  auto broken = add_test_file(src(), 10, false, false);
  std::filesystem::remove(blob_file(src(), broken.enc.blob_ids[0]));
  // An empty file has no chunks, so there is no blob whose absence could make the import skip it.
  const std::string empty_id = core::uuid_v7();
  ASSERT_TRUE(src().add_file(empty_id, *crypto::Key32::generate(),
                             files::EncryptedFile{{}, {}, std::string(64, '0'), 0}, {{"name", "e"}},
                             std::nullopt, std::nullopt));

  ASSERT_TRUE(src().set_device_local(s_note, "k", std::string("note value")));
  ASSERT_TRUE(src().set_device_local(s_work, "k1", std::string("source value")));
  ASSERT_TRUE(src().set_device_local(s_work, "k2", std::string("joined value")));
  // This value belongs to the file that is skipped, so it must not reach the target.
  ASSERT_TRUE(src().set_device_local(broken.id, "offline", std::string("1")));
  const std::string install = *src().install_id();
  const auto src_files_before = blob_files(src().blob_dir());
  const auto src_blob_rows = src_rows("blobs");

  auto report = dst().import_from(src());
  ASSERT_TRUE(report) << report.error().message();
  // The source's eight items split into six imported (s_api, s_api2, s_trash, the note and two
  // files), one merged (s_work) and one skipped (broken).
  EXPECT_EQ(report->imported, 6u);
  EXPECT_EQ(report->merged_groups, 1u);
  EXPECT_EQ(report->skipped_files, 1u);
  const auto& map = report->id_map;
  // Six imported ids plus the joined group; a skipped file gets no entry.
  EXPECT_EQ(map.size(), 7u);
  EXPECT_FALSE(map.contains(broken.id));
  EXPECT_EQ(map.at(s_work), work);
  EXPECT_EQ(map.at(s_api), dst().stable_id(group_stable_key("api", "Work")));
  // s_api has taken the id derived from the shared key, so its duplicate gets a fresh one. So does
  // the deleted group, whose key belongs to `work`.
  EXPECT_TRUE(is_v7(map.at(s_api2)));
  EXPECT_TRUE(is_v7(map.at(s_trash)));
  EXPECT_TRUE(is_v7(map.at(s_note)));

  // Ids inside bodies follow the map; texts that merely contain one and
  // object keys do not.
  auto note = dst().get_item(map.at(s_note));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->data["group_id"], work);
  EXPECT_EQ(note->data["refs"], (json{map.at(s_api), {{"x", map.at(s_api2)}}}));
  EXPECT_EQ(note->data["text"], "mentions " + s_work);
  EXPECT_TRUE(note->data.contains(s_api));
  EXPECT_TRUE(dst().get_item(map.at(s_trash))->deleted);

  // The file: new blobs sealed for the new id, preview dropped, content intact.
  const std::string new_file = map.at(file.id);
  auto body = dst().get_item(new_file)->data;
  EXPECT_EQ(body["group_id"], map.at(s_api));
  EXPECT_FALSE(body.contains("preview"));
  // 4 MiB + 5 bytes fill one chunk and leave 5 bytes for a second.
  ASSERT_EQ(body["chunks"].size(), 2u);
  EXPECT_NE(body["chunks"][0], file.enc.blob_ids[0]);
  EXPECT_NE(body["thumb"]["blob"], file.thumb->blob);
  EXPECT_EQ(read_part(dst(), new_file, Part::Original), file.data);
  EXPECT_EQ(read_part(dst(), new_file, Part::Thumb), file.thumb_bytes);
  // Index -1 is the thumbnail. The full chunk is stored as 4194304 + 41 bytes, while the 5-byte
  // tail and the 3000-byte thumbnail each take 65536 + 41.
  EXPECT_EQ(sql_text(target.db, "SELECT group_concat(chunk_index || ':' || size || ':' || state, ' ') FROM"
                                " (SELECT * FROM blobs WHERE file_item_id = '" + new_file + "' ORDER BY chunk_index)"),
            "-1:65577:pending_upload 0:4194345:pending_upload 1:65577:pending_upload");
  EXPECT_EQ(dst().get_item(map.at(empty_id))->data["chunks"], json::array());

  // Every imported row starts unsynchronised, with its source's time.
  EXPECT_EQ(sql_int(target.db, "SELECT COUNT(*) FROM items WHERE revision = 0 AND dirty = 1"), 7);
  EXPECT_EQ(sql_int(target.db, "SELECT updated_at FROM items WHERE id = '" + map.at(s_note) + "'"),
            sql_int(source.db, "SELECT updated_at FROM items WHERE id = '" + s_note + "'"));

  // Device-local values follow their items; existing ones are kept.
  EXPECT_EQ(*dst().device_local(map.at(s_note), "k"), "note value");
  // Both sides set k1 on the joined group and the target wins; k2 was set only in the source and
  // is added.
  EXPECT_EQ(*dst().device_local(work, "k1"), "target value");
  EXPECT_EQ(*dst().device_local(work, "k2"), "joined value");
  // Two values on the joined group and one on the note.
  EXPECT_EQ(dst_rows("device_local"), 3);
  EXPECT_EQ(*dst().install_id(), install);

  // The index is rebuilt; the source is untouched.
  EXPECT_EQ(dst().list(ItemType::Group)->size(), 3u);
  EXPECT_EQ(blob_files(src().blob_dir()), src_files_before);
  EXPECT_EQ(src_rows("blobs"), src_blob_rows);
  // A deleted item keeps its row, so this is four groups, one note and three files.
  EXPECT_EQ(src_rows("items"), 8);
}

TEST_F(Import, FailureAtTheThirdFileLeavesNothingBehind) {
  const std::string keep = create(dst(), ItemType::Note, {{"title", "mine"}});
  ASSERT_TRUE(dst().set_device_local(keep, "k", std::string("v")));
  const std::string install = *dst().install_id();

  create(src(), ItemType::Note, {{"title", "first"}});
  std::vector<StoredFile> files;
  for (int i = 0; i < 3; ++i) files.push_back(add_test_file(src(), 70000, true, false));
  ASSERT_TRUE(src().set_device_local(files[0].id, "offline", std::string("1")));
  // A known id in the source, different from the target's, would show up if the failed import had
  // already taken it over.
  sql_exec(source.db, "UPDATE account SET install_id = 'source-install'");
  // The third file's chunk is present but damaged: found only when re-sealed.
  const auto damaged = blob_file(src(), files[2].enc.blob_ids[0]);
  auto bytes = read_bytes_of(damaged);
  // One flipped bit leaves the file present and its length unchanged, so it is not skipped as
  // missing. Decryption rejects it instead, and that fails the whole import.
  bytes[bytes.size() / 2] ^= 0x40;
  write_bytes_to(damaged, bytes);
  const auto src_files_before = blob_files(src().blob_dir());

  auto report = dst().import_from(src());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), VaultError::Crypto(crypto::CryptoError::Decrypt));

  // Only `keep` and its device-local value remain, the same counts as before the import.
  EXPECT_EQ(dst_rows("items"), 1);
  EXPECT_EQ(dst_rows("blobs"), 0);
  EXPECT_EQ(dst_rows("device_local"), 1);
  // Files lie outside the database, so rolling back rows does not remove them; the import has to
  // delete the blobs it wrote.
  EXPECT_TRUE(blob_files(dst().blob_dir()).empty()) << "blobs of the first two files must be removed";
  EXPECT_EQ(*dst().install_id(), install);
  EXPECT_EQ(dst().list(std::nullopt)->size(), 1u);
  EXPECT_EQ(blob_files(src().blob_dir()), src_files_before);
  EXPECT_EQ(src_rows("items"), 4);
}

TEST_F(Import, BothVaultsMustBeUnlocked) {
  create(src(), ItemType::Note, {{"title", "n"}});
  // The target stays unlocked, so the error can only come from the state of the source.
  src().lock();
  auto r = dst().import_from(src());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Locked);
  EXPECT_EQ(dst_rows("items"), 0);
}

TEST_F(Import, SourceWithoutInstallIdLeavesOursAlone) {
  const std::string ours = *dst().install_id();
  // With NULL there is no id to take over, so the target keeps its own, unlike after an import
  // from a source that has one.
  sql_exec(source.db, "UPDATE account SET install_id = NULL");
  create(src(), ItemType::Note, {{"title", "n"}});
  auto r = dst().import_from(src());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->imported, 1u);
  EXPECT_EQ(*dst().install_id(), ours);
  EXPECT_TRUE(sql_text(source.db, "SELECT install_id FROM account").empty()) << "the source is only read";
}

TEST(ImportHelpers, GroupKeyTrimsAndLowerCases) {
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length; as a plain C string the expected key would end
  // at its first NUL. The tab and the no-break space are both trimmed, while the space inside the
  // name stays.
  EXPECT_EQ(group_stable_key("ssh", " \tWork Stuff\u00a0"), "group\0ssh\0work stuff"s);
  // Lower-casing goes beyond ASCII: Ä becomes ä.
  EXPECT_EQ(group_stable_key("SSH", "ÄRGER"), "group\0SSH\0ärger"s) << "the kind is kept as it is";
  // Both separators stay when kind and name are empty, which gives 7 bytes.
  EXPECT_EQ(group_stable_key("", ""), "group\0\0"s);
}

TEST(ImportHelpers, RemapReplacesWholeTextsAtAnyDepth) {
  const std::map<std::string, std::string> map = {{"a", "A"}, {"b", "B"}};
  json v = {{"x", "a"}, {"a", 1}, {"list", {"b", "ab", 3, {{"deep", {"a"}}}}}, {"n", nullptr}};
  remap(v, map);
  // "a" changes as a value but not as a key, "ab" is no whole match, and the numbers and the null
  // pass through untouched.
  EXPECT_EQ(v, (json{{"x", "A"}, {"a", 1}, {"list", {"B", "ab", 3, {{"deep", {"A"}}}}}, {"n", nullptr}}));
  json same = v;
  remap(same, {});
  EXPECT_EQ(same, v);
}

}  // namespace
}  // namespace zq::vault::testing

namespace zq::vault::testing {
namespace {

TEST_F(Import, RowsOfUnknownTypesArePassedOverAndCounted) {
  const std::string note = create(src(), ItemType::Note, {{"title", "n"}});
  // Rows a newer version wrote, in both vaults.
  sql_exec(source.db, "INSERT INTO items (id, type, ciphertext, updated_at) VALUES ('s-x', 'hologram', x'00', 1)");
  sql_exec(target.db, "INSERT INTO items (id, type, ciphertext, updated_at) VALUES ('t-x', 'hologram', x'00', 1)");

  // The single zero byte in each row is no sealed body, so success shows that a row of unknown
  // type does not fail the import on either side.
  auto report = dst().import_from(src());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->imported, 1u);
  EXPECT_EQ(report->skipped_unknown, 1u);
  EXPECT_FALSE(report->id_map.contains("s-x"));
  auto copied = dst().get_item(report->id_map.at(note));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->data["title"], "n");
  EXPECT_EQ(dst_rows("items WHERE type = 'hologram'"), 1) << "the target's own row stays";
}

}  // namespace
}  // namespace zq::vault::testing
