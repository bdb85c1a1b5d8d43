/*
 * Feeds JSON password list bodies to merge_sync, merge_map and entry_map and checks both the
 * merged value and the conflict flag. A table of three-way cases drives merge_sync: each row's
 * base, local and remote texts are parsed, merged into an out object that already holds other
 * values, and compared with the wanted body. Two smaller tests then cover an out that isn't an
 * object, sides without entries, and the map helpers called directly. The tests share no mutable
 * state, so rows and tests can be added or moved freely.
 */
#include <zq/core/password_list.hpp>

#include <gtest/gtest.h>

#include <zq/core/json_equal.hpp>

namespace merge_sync_test {

namespace pl = zq::password_list;
using Json = pl::Json;

namespace {

// Bodies are written with short entries: only "id" and the fields a case
// changes. The list members of `out` start as the general merge left them
// ("general") and the rest of `out` must stay untouched.
struct Case {
  const char* name;
  const char* base;  // nullptr: no common ancestor
  const char* local;
  const char* remote;
  // Settles each clash in favour of one side as a whole entry, and also decides whose order the
  // merged list follows.
  bool prefer_local;
  const char* want;  // out after the merge, starting from {"title":"general"}
  // Expected return value. It is true when both sides changed the same thing differently, and also
  // when one side deleted what the other edited. An order that gets lost doesn't count.
  bool conflict;
};

// Only "e" has a history here, so a case that deletes "e" shows its entry, its password and its
// history going together, while "a" stays as the control.
constexpr const char* kBase = R"({"format":"password_list",
  "entries":[{"id":"a","t":"A"},{"id":"e","t":"E"}],
  "passwords":{"a":"pa","e":"pe"},
  "password_history":{"e":[{"value":"old","changed_at":1}]}})";

}  // namespace

// Rows are worth tracing by order. With local a, l, e and remote r, a, e, preferring local gives
// a, l, e, r: the preferred side's order is kept and the other side's addition goes to the end.
// Preferring remote gives r, a, e, l. Entries are merged whole: when local changes "t" and remote
// adds "u", the remote entry wins complete and local's new title is dropped, with a conflict
// reported.
TEST(PasswordListMerge, Cases) {
  const Case cases[] = {
      {"each side adds an entry, local preferred", kBase,
       R"({"entries":[{"id":"a","t":"A"},{"id":"l","t":"L"},{"id":"e","t":"E"}],
           "passwords":{"a":"pa","e":"pe","l":"pl"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       R"({"entries":[{"id":"r","t":"R"},{"id":"a","t":"A"},{"id":"e","t":"E"}],
           "passwords":{"a":"pa","e":"pe","r":"pr"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       true,
       R"({"title":"general",
           "entries":[{"id":"a","t":"A"},{"id":"l","t":"L"},{"id":"e","t":"E"},{"id":"r","t":"R"}],
           "passwords":{"a":"pa","e":"pe","l":"pl","r":"pr"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       false},
      {"each side adds an entry, remote preferred", kBase,
       R"({"entries":[{"id":"a","t":"A"},{"id":"l","t":"L"},{"id":"e","t":"E"}],
           "passwords":{"a":"pa","e":"pe","l":"pl"}})",
       R"({"entries":[{"id":"r","t":"R"},{"id":"a","t":"A"},{"id":"e","t":"E"}],
           "passwords":{"a":"pa","e":"pe","r":"pr"}})",
       false,
       R"({"title":"general",
           "entries":[{"id":"r","t":"R"},{"id":"a","t":"A"},{"id":"e","t":"E"},{"id":"l","t":"L"}],
           "passwords":{"a":"pa","e":"pe","l":"pl","r":"pr"}})",
       false},
      {"title and username of one entry changed on different sides", kBase,
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E2"}],"passwords":{"a":"pa","e":"pe"}})",
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E","u":"bob"}],"passwords":{"a":"pa","e":"pe"}})",
       false,
       R"({"title":"general","entries":[{"id":"a","t":"A"},{"id":"e","t":"E","u":"bob"}],
           "passwords":{"a":"pa","e":"pe"}})",
       true},
      {"local deletes an entry the remote left alone", kBase,
       R"({"entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"}})",
       kBase, false,
       R"({"title":"general","entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"}})", false},
      {"local deletes, remote edits, local preferred: stays deleted", kBase,
       R"({"entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"}})",
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E2"}],"passwords":{"a":"pa","e":"pe"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       true,
       R"({"title":"general","entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"}})", true},
      {"local deletes, remote edits, remote preferred: back with password and history", kBase,
       R"({"entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"}})",
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E2"}],"passwords":{"a":"pa","e":"pe"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       false,
       R"({"title":"general","entries":[{"id":"a","t":"A"},{"id":"e","t":"E2"}],
           "passwords":{"a":"pa","e":"pe"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       true},
      {"remote deletes, local edits, local preferred: back with password and history", kBase,
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E2"}],"passwords":{"a":"pa","e":"pe"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       R"({"entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"}})",
       true,
       R"({"title":"general","entries":[{"id":"a","t":"A"},{"id":"e","t":"E2"}],
           "passwords":{"a":"pa","e":"pe"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       true},
      {"password changed differently on both sides", kBase,
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E","at":5}],"passwords":{"a":"pa","e":"L"},
           "password_history":{"e":[{"value":"pe","changed_at":5},{"value":"old","changed_at":1}]}})",
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E","at":6}],"passwords":{"a":"pa","e":"R"},
           "password_history":{"e":[{"value":"pe","changed_at":6},{"value":"old","changed_at":1}]}})",
       true,
       R"({"title":"general","entries":[{"id":"a","t":"A"},{"id":"e","t":"E","at":5}],
           "passwords":{"a":"pa","e":"L"},
           "password_history":{"e":[{"value":"pe","changed_at":5},{"value":"old","changed_at":1}]}})",
       true},
      {"only the remote side changed a password", kBase, kBase,
       R"({"entries":[{"id":"a","t":"A"},{"id":"e","t":"E","at":6}],"passwords":{"a":"pa","e":"R"},
           "password_history":{"e":[{"value":"pe","changed_at":6},{"value":"old","changed_at":1}]}})",
       true,
       R"({"title":"general","entries":[{"id":"a","t":"A"},{"id":"e","t":"E","at":6}],
           "passwords":{"a":"pa","e":"R"},
           "password_history":{"e":[{"value":"pe","changed_at":6},{"value":"old","changed_at":1}]}})",
       false},
      {"the other side's reordering is lost without a conflict", kBase, kBase,
       R"({"entries":[{"id":"e","t":"E"},{"id":"a","t":"A"}],"passwords":{"a":"pa","e":"pe"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       true,
       R"({"title":"general","entries":[{"id":"a","t":"A"},{"id":"e","t":"E"}],
           "passwords":{"a":"pa","e":"pe"},
           "password_history":{"e":[{"value":"old","changed_at":1}]}})",
       false},
      {"no base: union, clash goes to the preferred side", nullptr,
       R"({"entries":[{"id":"a","t":"A1"},{"id":"l"}],"passwords":{"a":"p1","l":"pl"}})",
       R"({"entries":[{"id":"a","t":"A2"},{"id":"r"}],"passwords":{"a":"p2"}})",
       false,
       R"({"title":"general","entries":[{"id":"a","t":"A2"},{"id":"r"},{"id":"l"}],
           "passwords":{"a":"p2","l":"pl"}})",
       true},
      {"base without entries (converted on one device)", R"({"format":"plain","body":"x"})",
       R"({"format":"password_list","entries":[{"id":"l"}]})",
       R"({"format":"password_list","entries":[{"id":"r"}]})", true,
       R"({"title":"general","entries":[{"id":"l"},{"id":"r"}]})", false},
      {"orphan passwords and histories are dropped", kBase,
       R"({"entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa","ghost":"g"}})",
       R"({"entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"},"password_history":{"ghost":[]}})",
       true,
       R"({"title":"general","entries":[{"id":"a","t":"A"}],"passwords":{"a":"pa"}})", false},
      {"another member clashed", R"({"title":"T","entries":[]})",
       R"({"title":"L","entries":[]})", R"({"title":"R","entries":[]})", true,
       R"({"title":"general","entries":[]})", true},
      {"1 and 1.0 are different entries", R"({"entries":[{"id":"a","n":1}]})",
       R"({"entries":[{"id":"a","n":1.0}]})", R"({"entries":[{"id":"a","n":2}]})", true,
       R"({"title":"general","entries":[{"id":"a","n":1.0}]})", true},
  };
  // The checks in the loop are EXPECT, not ASSERT, so one failing row doesn't hide the rows after
  // it.
  for (const Case& c : cases) {
    // The parsed base needs a name because merge_sync takes its address. The null Json made for a
    // row without a base is a placeholder that isn't passed on.
    const Json base = c.base ? Json::parse(c.base) : Json();
    // The three list members start with junk of the wrong shape, so a merge that left one in place
    // would show. This matters most where the result has no passwords or histories: there the
    // member must be gone from out, not merely empty. The title must come through unchanged, even
    // in the row where the title itself clashed and only the returned flag tells of it.
    Json out = {{"title", "general"},
                {"entries", "stale"},
                {"passwords", {{"x", "stale"}}},
                {"password_history", {{"x", "stale"}}}};
    // In the row with 1, 1.0 and 2 the base is 1, so local's 1.0 must count as a change. Both
    // sides have then changed "a", local wins and a conflict is reported. Were 1.0 taken as equal
    // to 1, remote's 2 would win quietly.
    const bool conflict = pl::merge_sync(c.base ? &base : nullptr, Json::parse(c.local),
                                         Json::parse(c.remote), out, c.prefer_local);
    // The comparison has to tell 1.0 from 1, otherwise the last row would accept either number in
    // out.
    EXPECT_TRUE(zq::json_equal(out, Json::parse(c.want))) << c.name << "\n got " << out.dump();
    EXPECT_EQ(conflict, c.conflict) << c.name;
  }
}

// Covers the two ends of the rule for out: with no "entries" on either side its list is left as it
// was, and with "entries" on one side it is written even if out wasn't an object.
TEST(PasswordListMerge, OutMembersWhenNeitherSideHasEntries) {
  Json out = {{"entries", {{{"id", "kept"}}}}};
  EXPECT_FALSE(pl::merge_sync(nullptr, Json::object(), Json::object(), out, true));
  EXPECT_EQ(out["entries"][0]["id"], "kept");

  // Starts as a number to show that the merge replaces it with an object. An empty array still
  // counts as having entries, so the result holds "entries" and no empty "passwords" or
  // "password_history" beside it.
  Json not_object = 5;
  pl::merge_sync(nullptr, Json{{"entries", Json::array()}}, Json::object(), not_object, true);
  EXPECT_EQ(not_object, (Json{{"entries", Json::array()}}));
}

TEST(PasswordListMerge, MergeMapAndEntryMap) {
  const Json base = {{"k", 1}, {"gone", 1}};
  // Three outcomes in one call: "k" is 1 in base and local, so remote's 3 is taken although local
  // is preferred; "gone" is unchanged locally and deleted remotely, so it goes; "new" exists only
  // locally and is kept. None of them is a clash.
  auto m = pl::merge_map(&base, Json{{"k", 1}, {"gone", 1}, {"new", 2}}, Json{{"k", 3}}, true);
  EXPECT_EQ(m.map, (Json{{"k", 3}, {"new", 2}}));
  EXPECT_FALSE(m.conflict);

  // An empty base map differs from none: a key only one side has is an
  // addition, not a clash.
  const Json empty = Json::object();
  // Both sides also add "a" with the same value, which is agreement and so no conflict either.
  EXPECT_FALSE(pl::merge_map(&empty, Json{{"a", 1}}, Json{{"a", 1}, {"b", 2}}, true).conflict);
  // Without a base there is nothing to show which side changed "a", so two different values are a
  // clash and the preference for remote picks 2.
  auto clash = pl::merge_map(nullptr, Json{{"a", 1}}, Json{{"a", 2}}, false);
  EXPECT_TRUE(clash.conflict);
  EXPECT_EQ(clash.map, (Json{{"a", 2}}));

  // Two entries share the id "x" and the middle one has no id at all, so both irregular shapes go
  // through one call.
  const Json body = {{"entries", {{{"id", "x"}, {"v", 1}}, {{"v", 0}}, {{"id", "x"}, {"v", 2}}}}};
  const Json map = pl::entry_map(body);
  EXPECT_EQ(map["x"]["v"], 2);  // the last of duplicates stands for the id
  // An entry without an id is filed under the empty key rather than dropped. The map is const, so
  // this lookup can't create the key by itself.
  EXPECT_EQ(map[""]["v"], 0);
  // A body that isn't an object gives an empty map instead of an exception.
  EXPECT_TRUE(pl::entry_map(Json("x")).empty());
}

}  // namespace merge_sync_test
