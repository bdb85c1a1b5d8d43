// Two devices of one account synchronised through the in-process server:
// items travel both ways, concurrent edits merge and converge, the trash
// travels, and a change made while a push is under way is not lost.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sync_fixture.hpp"
#include "zq/core/json_equal.hpp"

using namespace zq::vault;
using namespace zq::vault::testing;
using Json = nlohmann::json;

namespace {

class SyncTwoDevices : public ::testing::Test {
 protected:
  TwoDevices d;

  CycleStats sync(Vault& v) {
    auto s = sync_cycle(v, d.server);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? *s : CycleStats{};
  }
  static Json body(Vault& v, const std::string& id) {
    auto item = v.get_item(id);
    EXPECT_TRUE(item) << (item ? "" : item.error().message());
    return item ? item->data : Json();
  }
  static std::int64_t updated_at(Vault& v, const std::string& id) { return v.get_item(id)->updated_at; }
  // Both devices hold the same bodies and flags for every item, all clean.
  void expect_converged() {
    auto a = d.a.load_all(**d.a.vault_key());
    auto b = d.b().load_all(**d.b().vault_key());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->size(), b->size());
    for (const Item& x : *a) {
      auto y = d.b().get_item(x.id);
      ASSERT_TRUE(y) << x.id;
      EXPECT_TRUE(zq::json_equal(x.data, y->data)) << x.data.dump() << " vs " << y->data.dump();
      EXPECT_EQ(x.deleted, y->deleted);
      EXPECT_EQ(x.updated_at, y->updated_at);
      EXPECT_EQ(x.type, y->type);
    }
    EXPECT_FALSE(*d.a.has_pending_changes());
    EXPECT_FALSE(*d.b().has_pending_changes());
    expect_index_as_rebuilt(d.a);
    expect_index_as_rebuilt(d.b());
  }
  // Sync keeps the index in step entry by entry; it must read exactly as a
  // rebuild from the rows would, order included.
  static void expect_index_as_rebuilt(Vault& v) {
    const std::string kept = to_json_text(*v.index());
    ASSERT_TRUE(v.rebuild_index());
    EXPECT_EQ(kept, to_json_text(*v.index()));
  }
  static std::vector<std::string> found(Vault& v, std::string_view query) {
    std::vector<std::string> titles;
    auto hits = v.search(query);
    EXPECT_TRUE(hits);
    if (hits)
      for (const auto& s : *hits) titles.push_back(s.title);
    std::ranges::sort(titles);
    return titles;
  }
};

TEST_F(SyncTwoDevices, ItemsTravelBothWaysInPages) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(d.a.create_item(ItemType::Note, {{"title", "a" + std::to_string(i)}})->id);
  }
  // Small batches: several pushes and several pulled pages.
  auto s = sync_cycle(d.a, d.server, 5);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->pushed, 12u);
  EXPECT_EQ(d.server.revision(), 12);
  ASSERT_TRUE(sync_cycle(d.b(), d.server, 5));
  EXPECT_EQ(*d.b().last_seen_revision(), 12);
  EXPECT_EQ(d.b().list(ItemType::Note)->size(), 12u);  // the index was rebuilt

  const std::string from_b = d.b().create_item(ItemType::ApiKey, {{"title", "b's key"}})->id;
  sync(d.b());
  sync(d.a);
  EXPECT_EQ(body(d.a, from_b), Json({{"title", "b's key"}}));
  expect_converged();
  // Nothing left to do: another round pushes and pulls nothing new.
  EXPECT_EQ(sync(d.a).pushed, 0u);
}

TEST_F(SyncTwoDevices, IndexAfterMultiPagePullsFindsEveryPageAndOnlyNewText) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(d.a.create_item(ItemType::Note, {{"title", "alpha " + std::to_string(i)}})->id);
  sync(d.a);
  ASSERT_TRUE(sync_cycle(d.b(), d.server, 5));  // pages of 5, 5 and 2
  for (const char* q : {"alpha 3", "alpha 7", "alpha 11"}) EXPECT_EQ(found(d.b(), q), std::vector<std::string>{q});
  EXPECT_EQ(d.b().search("alpha")->size(), 12u);
  expect_index_as_rebuilt(d.b());

  // Later pulls: one item renamed, one trashed, one new, over two pages; and
  // one renamed twice, so that the older record arrives in an earlier page.
  ASSERT_TRUE(d.a.update_item(ids[1], {{"title", "beta one"}}));
  ASSERT_TRUE(d.a.delete_item(ids[9]));
  ASSERT_TRUE(d.a.update_item(ids[4], {{"title", "gamma"}}));
  sync(d.a);
  d.a.create_item(ItemType::Note, {{"title", "alpha new"}});
  ASSERT_TRUE(d.a.update_item(ids[4], {{"title", "delta four"}}));
  sync(d.a);
  ASSERT_TRUE(sync_cycle(d.b(), d.server, 2));
  EXPECT_EQ(found(d.b(), "beta"), std::vector<std::string>{"beta one"});
  EXPECT_EQ(found(d.b(), "alpha 1"), (std::vector<std::string>{"alpha 10", "alpha 11"}));
  EXPECT_EQ(found(d.b(), "delta"), std::vector<std::string>{"delta four"});
  EXPECT_TRUE(found(d.b(), "gamma").empty());
  EXPECT_TRUE(found(d.b(), "alpha 4").empty());
  EXPECT_EQ(found(d.b(), "alpha new"), std::vector<std::string>{"alpha new"});
  EXPECT_TRUE(found(d.b(), "alpha 9").empty());  // trashed: searched apart
  EXPECT_EQ(d.b().list_trash()->size(), 1u);
  expect_converged();
}

TEST_F(SyncTwoDevices, EditsOfDifferentMembersMergeWithoutConflict) {
  const std::string id = d.a.create_item(ItemType::Note, {{"title", "t"}, {"body", "x"}, {"tags", Json::array()}})->id;
  sync(d.a);
  sync(d.b());

  ASSERT_TRUE(d.a.update_item(id, {{"title", "from a"}, {"body", "x"}, {"tags", Json::array()}}));
  ASSERT_TRUE(d.b().update_item(id, {{"title", "t"}, {"body", "from b"}, {"tags", Json::array()}}));
  sync(d.a);                          // the server takes a's version
  EXPECT_EQ(sync(d.b()).conflicts, 0u);  // b's push is refused and merged
  sync(d.a);
  const Json merged = {{"title", "from a"}, {"body", "from b"}, {"tags", Json::array()}};
  EXPECT_EQ(body(d.a, id), merged);
  EXPECT_EQ(body(d.b(), id), merged);
  expect_converged();
}

TEST_F(SyncTwoDevices, ClashOfOneMemberGoesToTheLaterEdit) {
  const std::string id = d.a.create_item(ItemType::Note, {{"title", "t"}})->id;
  sync(d.a);
  sync(d.b());

  ASSERT_TRUE(d.b().update_item(id, {{"title", "b, earlier"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(d.a.update_item(id, {{"title", "a, later"}}));
  ASSERT_LT(updated_at(d.b(), id), updated_at(d.a, id));
  sync(d.b());
  EXPECT_EQ(sync(d.a).conflicts, 1u);
  sync(d.b());
  EXPECT_EQ(body(d.a, id)["title"], "a, later");
  EXPECT_EQ(body(d.b(), id)["title"], "a, later");
  expect_converged();
  // The losing edit is not lost: the device that merged keeps the server's
  // version (b's edit, revision 2) in its history.
  EXPECT_EQ(sql_int(d.a_fix.db, "SELECT count(*) FROM item_history WHERE item_id = '" + id +
                                    "' AND revision = 2"), 1);
}

TEST_F(SyncTwoDevices, TrashAndRestoreTravel) {
  const std::string id = d.a.create_item(ItemType::SshKey, {{"title", "k"}})->id;
  sync(d.a);
  sync(d.b());
  ASSERT_TRUE(d.a.delete_item(id));
  sync(d.a);
  sync(d.b());
  EXPECT_TRUE(d.b().get_item(id)->deleted);
  EXPECT_EQ(d.b().list_trash()->size(), 1u);
  ASSERT_TRUE(d.b().restore_item(id));
  sync(d.b());
  sync(d.a);
  EXPECT_FALSE(d.a.get_item(id)->deleted);
  expect_converged();
}

TEST_F(SyncTwoDevices, EditWhilePushIsUnderWayIsPushedAgain) {
  const std::string id = d.a.create_item(ItemType::Note, {{"title", "first"}})->id;
  auto pushed = d.a.prepare_push(500);
  ASSERT_TRUE(pushed);
  auto answer = d.server.push(*pushed);
  // The vault mutex is free while the push travels: the user edits.
  ASSERT_TRUE(d.a.update_item(id, {{"title", "second"}}));
  ASSERT_TRUE(d.a.apply_push(*pushed, answer));
  EXPECT_TRUE(*d.a.has_pending_changes());

  sync(d.a);  // pushes "second" on top of the accepted revision, no conflict
  EXPECT_EQ(d.server.revision(), 2);
  sync(d.b());
  EXPECT_EQ(body(d.b(), id)["title"], "second");
  expect_converged();
}

TEST_F(SyncTwoDevices, EditDuringAnAcceptedPushStillMergesWithTheNextRemoteChange) {
  const std::string id = d.a.create_item(ItemType::Note, {{"title", "t0"}, {"body", "n0"}})->id;
  sync(d.a);
  sync(d.b());

  ASSERT_TRUE(d.a.update_item(id, {{"title", "t0"}, {"body", "n1"}}));
  auto pushed = d.a.prepare_push(500);
  ASSERT_TRUE(pushed);
  auto answer = d.server.push(*pushed);
  ASSERT_TRUE(d.a.update_item(id, {{"title", "t0"}, {"body", "n2"}}));  // while the push travels
  ASSERT_TRUE(d.a.apply_push(*pushed, answer));

  // The other device takes the accepted version and changes another member.
  sync(d.b());
  ASSERT_TRUE(d.b().update_item(id, {{"title", "t1"}, {"body", "n1"}}));
  sync(d.b());
  EXPECT_EQ(sync(d.a).conflicts, 0u) << "the accepted version is the base of the merge";
  sync(d.b());
  const Json merged = {{"title", "t1"}, {"body", "n2"}};
  EXPECT_EQ(body(d.a, id), merged);
  EXPECT_EQ(body(d.b(), id), merged);
  expect_converged();
}

TEST_F(SyncTwoDevices, UnlinkedDeviceUploadsEverythingToANewServer) {
  for (int i = 0; i < 3; ++i) d.a.create_item(ItemType::Note, {{"title", std::to_string(i)}});
  sync(d.a);
  ASSERT_TRUE(d.a.clear_remote());
  FakeSyncServer fresh;
  auto s = sync_cycle(d.a, fresh);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pushed, 3u);
  EXPECT_EQ(fresh.revision(), 3);
  EXPECT_FALSE(*d.a.has_pending_changes());
}

}  // namespace
