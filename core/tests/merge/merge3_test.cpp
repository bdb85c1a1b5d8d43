/*
 * Tests the three-way merge of JSON bodies and the record that keeps the content a merge would
 * otherwise drop. merge3 takes an optional base, both sides and a preference, and returns a merged
 * body with a conflict flag. keep_secret_conflict runs afterwards on that merged body and changes
 * it in place, so it must be given the same base, sides and preference as the merge.
 */
#include <zq/core/merge.hpp>

#include <gtest/gtest.h>

#include <zq/core/json_equal.hpp>
#include <zq/core/time.hpp>

namespace mg = zq::merge;
using Json = nlohmann::json;

namespace {

// One merge, with its expected body under each preference. There is a single conflict flag because
// the preference picks the winner but does not alter whether the sides clash.
struct Case {
  const char* name;
  const char* base;  // nullptr: no base
  const char* local;
  const char* remote;
  const char* merged_prefer_local;
  const char* merged_prefer_remote;
  bool conflict;
};

}  // namespace

TEST(Merge3, Cases) {
  // Members are compared with the base one by one. A side that still equals the base yields to the
  // other, and a removal counts as a change. With base a = 1, local 3 and remote 2 both moved, so
  // the preferred side wins and a conflict is reported. An empty base differs from no base: with
  // {}, a member found on one side is an addition and is kept, while without a base the same
  // difference is a conflict. Values inside a member are not merged further.
  const Case cases[] = {
      {"remote-only change", R"({"a":1,"b":1})", R"({"a":1,"b":1})", R"({"a":2,"b":1})",
       R"({"a":2,"b":1})", R"({"a":2,"b":1})", false},
      {"different members", R"({"a":1,"b":1})", R"({"a":1,"b":2})", R"({"a":2,"b":1})",
       R"({"a":2,"b":2})", R"({"a":2,"b":2})", false},
      {"both changed", R"({"a":1})", R"({"a":3})", R"({"a":2})", R"({"a":3})", R"({"a":2})", true},
      {"local removed, remote kept", R"({"a":1})", R"({})", R"({"a":1})", R"({})", R"({})", false},
      {"local changed, remote removed", R"({"a":1})", R"({"a":3})", R"({})", R"({"a":3})", R"({})",
       true},
      {"remote removed, local kept", R"({"a":1})", R"({"a":1})", R"({})", R"({})", R"({})", false},
      {"local removed, remote changed", R"({"a":1})", R"({})", R"({"a":2})", R"({})", R"({"a":2})",
       true},
      {"local only, no base", nullptr, R"({"a":1})", R"({})", R"({"a":1})", R"({})", true},
      {"remote only, no base", nullptr, R"({})", R"({"a":1})", R"({})", R"({"a":1})", true},
      {"equal, no base", nullptr, R"({"a":1})", R"({"a":1})", R"({"a":1})", R"({"a":1})", false},
      {"added on one side", R"({})", R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})",
       R"({"a":1,"b":2})", false},
      {"added differently", R"({})", R"({"a":1})", R"({"a":2})", R"({"a":1})", R"({"a":2})", true},
      {"base not an object: no base map", R"([1])", R"({"a":1})", R"({})", R"({"a":1})", R"({})",
       true},
      {"nested values are whole", R"({"x":{"p":2,"q":1}})", R"({"x":{"p":1,"q":1}})",
       R"({"x":{"p":1,"q":2}})", R"({"x":{"p":1,"q":1}})", R"({"x":{"p":1,"q":2}})", true},
      {"1 and 1.0 differ", R"({"a":1})", R"({"a":1})", R"({"a":1.0})", R"({"a":1.0})",
       R"({"a":1.0})", false},
      {"1 and 1.0 clash", R"({"a":2})", R"({"a":1})", R"({"a":1.0})", R"({"a":1})", R"({"a":1.0})",
       true},
      {"local not an object", R"({"a":1})", R"("text")", R"({"a":1})", R"("text")", R"({"a":1})",
       true},
      {"equal arrays", nullptr, R"([1])", R"([1])", R"([1])", R"([1])", false},
  };
  for (const Case& c : cases) {
    const Json base = c.base ? Json::parse(c.base) : Json();
    const Json local = Json::parse(c.local);
    const Json remote = Json::parse(c.remote);
    for (bool prefer_local : {true, false}) {
      // A missing base is passed as a null pointer, not as the JSON null held in base.
      const auto r = mg::merge3(c.base ? &base : nullptr, local, remote, prefer_local);
      const Json want = Json::parse(prefer_local ? c.merged_prefer_local : c.merged_prefer_remote);
      // The == of nlohmann::json treats 1 and 1.0 as equal, which would let the two number rows
      // pass with the wrong side chosen.
      EXPECT_TRUE(zq::json_equal(r.body, want))
          << c.name << (prefer_local ? " (local)" : " (remote)") << ": " << r.body.dump();
      EXPECT_EQ(r.conflict, c.conflict) << c.name;
    }
  }
}

TEST(KeepSecretConflict, KeepsTheLosingContent) {
  const Json base = Json::parse(R"({"content":"A","sha256":"ha","size":1})");
  const Json local =
      Json::parse(R"({"content":"B","sha256":"hb","size":2,"edited_on":"laptop","path":"x"})");
  const Json remote = Json::parse(R"({"content":"C","sha256":"hc","size":3})");

  // The remote side is preferred, so content C wins and B is what would be lost.
  Json merged = mg::merge3(&base, local, remote, false).body;
  // Taken before the call, so the time stored in the record can be equal or later but not earlier.
  const auto before = zq::core::now_ms();
  mg::keep_secret_conflict(&base, local, remote, merged, false);
  ASSERT_TRUE(merged.contains("conflict"));
  const Json& rec = merged["conflict"];
  // The winning content stays where it was; the losing one is added beside it.
  EXPECT_EQ(merged["content"], "C");
  EXPECT_EQ(rec["content"], "B");
  EXPECT_EQ(rec["sha256"], "hb");
  EXPECT_EQ(rec["size"], 2);
  EXPECT_EQ(rec["edited_on"], "laptop");
  // The record takes the content and what describes it, not the losing side's other members.
  EXPECT_FALSE(rec.contains("path"));
  // Asserted first because get throws on a value that is not a number.
  ASSERT_TRUE(rec["at"].is_number_integer());
  EXPECT_GE(rec["at"].get<std::int64_t>(), before);

  // The local side preferred: the remote content waits, without edited_on.
  Json merged_local = mg::merge3(&base, local, remote, true).body;
  mg::keep_secret_conflict(&base, local, remote, merged_local, true);
  EXPECT_EQ(merged_local["conflict"]["content"], "C");
  // The remote side has no edited_on, and the local "laptop" must not be attached to content that
  // came from the other side.
  EXPECT_FALSE(merged_local["conflict"].contains("edited_on"));
}

TEST(KeepSecretConflict, LeavesTheBodyAloneWhenNothingWasLost) {
  const Json base = Json::parse(R"({"content":"A"})");
  struct Case {
    const char* name;
    const Json* base;
    Json local, remote;
    // Whether a conflict record is expected in the merged body.
    bool adds;
  };
  // The decision rests on content alone, so a differing size adds nothing. With base A, a side
  // that still holds A has lost nothing. Without a base there is no telling which side changed, so
  // any difference counts, even content against none.
  const Case cases[] = {
      {"equal contents, other members differ", &base, Json::parse(R"({"content":"B","size":1})"),
       Json::parse(R"({"content":"B","size":2})"), false},
      {"only remote changed", &base, Json::parse(R"({"content":"A"})"),
       Json::parse(R"({"content":"C"})"), false},
      {"only local changed", &base, Json::parse(R"({"content":"B"})"),
       Json::parse(R"({"content":"A"})"), false},
      {"neither has content", &base, Json::parse("{}"), Json::parse("{}"), false},
      {"no base, contents differ", nullptr, Json::parse(R"({"content":"A"})"),
       Json::parse(R"({"content":"B"})"), true},
      {"no base, one side without content", nullptr, Json::parse(R"({"content":"A"})"),
       Json::parse("{}"), true},
  };
  for (const Case& c : cases) {
    // The same starting body for each row. Its content M matches neither side, so the rows differ
    // just in base, local and remote.
    Json merged = Json::parse(R"({"content":"M"})");
    mg::keep_secret_conflict(c.base, c.local, c.remote, merged, true);
    EXPECT_EQ(merged.contains("conflict"), c.adds) << c.name;
  }
  // The contents differ and there is no base, which adds a record to an object. A string cannot
  // hold members, and indexing it by name would throw, so it has to come back unchanged.
  Json not_object = "x";
  mg::keep_secret_conflict(nullptr, Json::parse(R"({"content":"A"})"),
                           Json::parse(R"({"content":"B"})"), not_object, true);
  EXPECT_EQ(not_object, "x");
}
