// The snapshot model: remaining percent, finish (reset-time plausibility and
// display order), the compact JSON form and its strict reader.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <zq/quota/model.hpp>

namespace {

using namespace zq::quota;
using Name = WindowLabel::Name;

// A percent window; without further arguments neither usage nor reset time is known.
Window percent(WindowLabel label, std::optional<double> used = {}, std::optional<std::int64_t> resets = {}) {
  return Window{label, PercentKind{}, used, resets};
}
WindowLabel L(Name n) { return WindowLabel::of(n); }

// The result is held between 0 and 100: 130 used leaves 0 and -20 leaves 100. NaN and both
// infinities count as nothing left, so -inf gives 0 and not 100, while an absent value stays
// absent.
TEST(Model, RemainingPercent) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> used;
    std::optional<double> left;
  } cases[] = {
      {12.5, 87.5}, {130, 0}, {-20, 100}, {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used ? std::to_string(*c.used) : "absent");
    EXPECT_EQ(percent(L(Name::Weekly), c.used).remaining_percent(), c.left);
  }
}

// A reset time is kept from one minute before `now` up to the length of the window plus one
// minute. Five hours are 18,000,000 ms, so the last accepted offset is 18,060,000; ten minutes
// give 660,000, and a plan is allowed 400 days. Both ends are included, and opus shares the weekly
// length.
TEST(Model, FinishKeepsResetTimesInsideTheLabelsHorizon) {
  const std::int64_t now = 1'700'000'000'000;
  const struct {
    const char* what;
    WindowLabel label;
    std::int64_t at;
    bool kept;
  } cases[] = {
      {"a minute in the past", L(Name::FiveHour), now - 60'000, true},
      {"a minute and 1 ms in the past", L(Name::FiveHour), now - 60'001, false},
      {"at the five-hour horizon", L(Name::FiveHour), now + 18'060'000, true},
      {"1 ms beyond it", L(Name::FiveHour), now + 18'060'001, false},
      {"minutes(10) at its horizon", WindowLabel::of_minutes(10), now + 660'000, true},
      {"minutes(10) beyond it", WindowLabel::of_minutes(10), now + 660'001, false},
      {"plan 400 days and a minute ahead", L(Name::Plan), now + 34'560'060'000, true},
      {"plan 1 ms later", L(Name::Plan), now + 34'560'060'001, false},
      {"opus at the weekly horizon", L(Name::Opus), now + 604'860'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Window> windows{percent(c.label, 1.0, c.at)};
    finish(windows, now);
    // Only the reset time is dropped; the window itself stays in the list.
    EXPECT_EQ(windows[0].resets_at.has_value(), c.kept);
  }
}

// Display order goes from short windows to long ones, then opus, plan and the money windows.
// Minute labels are placed by their length, so 60 minutes come before five hours.
TEST(Model, FinishSortsWindowsStablyIntoDisplayOrder) {
  std::vector<Window> windows{
      Window::money(L(Name::Balance), "CNY", 1), percent(L(Name::Weekly), 1), percent(L(Name::Plan)),
      percent(L(Name::FiveHour)), percent(L(Name::Opus)), Window::money(L(Name::Credits), "USD", 2),
      percent(WindowLabel::of_minutes(60)), percent(L(Name::Weekly), 2),
  };
  // No window here has a reset time, so `now` plays no part.
  finish(windows, 0);
  std::vector<std::string> order;
  for (const auto& w : windows) order.push_back(w.label.json_text());
  EXPECT_EQ(order, (std::vector<std::string>{"{\"minutes\":60}", "\"five_hour\"", "\"weekly\"", "\"weekly\"",
                                             "\"opus\"", "\"plan\"", "\"credits\"", "\"balance\""}));
  EXPECT_EQ(windows[2].used_percent, 1);  // the two weekly windows keep their order
  EXPECT_EQ(windows[3].used_percent, 2);

  // minutes(300) ties with five_hour and keeps its place before it.
  std::vector<Window> tie{percent(WindowLabel::of_minutes(300)), percent(L(Name::FiveHour))};
  finish(tie, 0);
  EXPECT_EQ(tie[0].label, WindowLabel::of_minutes(300));
}

TEST(Model, JsonIsCompactInDeclarationOrder) {
  // NaN and absent values both have to become null. Whole doubles keep their ".0", so the count 40
  // is written as 40.0, while the times stay integers.
  Snapshot snapshot{"Max",
                    {Window{WindowLabel::of_minutes(300), CountKind{40, 100}, 40.0, 1'700'000'000'000},
                     Window{L(Name::Weekly), PercentKind{}, std::nan(""), std::nullopt},
                     Window::money(L(Name::Extra), "USD", 12.5)},
                    1'700'000'000'123};
  EXPECT_EQ(to_json(snapshot),
            R"({"plan":"Max","windows":[)"
            R"({"label":{"minutes":300},"kind":{"type":"count","used":40.0,"limit":100.0},"used_percent":40.0,"resets_at":1700000000000},)"
            R"({"label":"weekly","kind":{"type":"percent"},"used_percent":null,"resets_at":null},)"
            R"({"label":"extra","kind":{"type":"money","amount":12.5,"currency":"USD"},"used_percent":null,"resets_at":null}],)"
            R"("fetched_at":1700000000123})");
  EXPECT_EQ(to_json(Snapshot{}), R"({"plan":null,"windows":[],"fetched_at":0})");
}

TEST(Model, JsonRoundTripsFloatsExactly) {
  // 5e-324 is the smallest positive double and 1.7976931348623157e308 the largest finite one; the
  // fractions have to be written with enough digits to come back unchanged.
  for (const double v : {0.1, 1.0 / 3.0, 12.345678901234567, 5e-324, 1.7976931348623157e308, -0.0}) {
    Snapshot snapshot{std::nullopt, {percent(L(Name::Daily), v)}, 1};
    const auto back = snapshot_from_json(to_json(snapshot));
    ASSERT_TRUE(back);
    // Compared bit by bit because == holds 0.0 and -0.0 equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->windows[0].used_percent), std::bit_cast<std::uint64_t>(v));
  }
}

TEST(Model, ReaderAcceptsTheToleratedForms) {
  // A label without a value may be a string or an object with null, so {"booster":null} equals
  // "booster". 4294967295 is the largest unsigned 32-bit number of minutes. In the array forms the
  // fields go by position, in the order the writer uses for the object's members, and a kind's
  // type comes first.
  const struct {
    const char* what;
    const char* text;
    Snapshot expected;
  } cases[] = {
      {"keys in any order, unknown keys skipped, plan missing",
       R"({"x":1,"fetched_at":5,"windows":[{"kind":{"limit":2,"type":"count","used":1,"z":0},"label":"daily"}]})",
       {std::nullopt, {Window{L(Name::Daily), CountKind{1, 2}, std::nullopt, std::nullopt}}, 5}},
      {"label objects", R"({"plan":null,"windows":[{"label":{"minutes":4294967295},"kind":{"type":"percent"}},)"
                        R"({"label":{"booster":null},"kind":{"type":"money","amount":3,"currency":"CNY"}}],"fetched_at":-1})",
       {std::nullopt,
        {percent(WindowLabel::of_minutes(4294967295u)), Window::money(L(Name::Booster), "CNY", 3)},
        -1}},
      {"array forms", R"(["Pro",[["plan",["count",1,2],50,7],["mcp",["percent"],null,null]],9])",
       {"Pro", {Window{L(Name::Plan), CountKind{1, 2}, 50.0, 7}, percent(L(Name::Mcp))}, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = snapshot_from_json(c.text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.expected);
  }
}

// Unknown keys are skipped by the reader, but what it knows is held to strictly: a known key
// twice, a wrong type, wrong letter case or a missing required member fails the whole text. Two
// numbers sit one past their range: 9223372036854775808 is 2^63 and 4294967296 is 2^32.
TEST(Model, ReaderRejectsEveryViolation) {
  const char* cases[] = {
      R"({"windows":[]})",                                                  // no fetched_at
      R"({"windows":[],"fetched_at":1.5})",                                 // not an integer
      R"({"windows":[],"fetched_at":9223372036854775808})",                 // beyond i64
      R"({"windows":[],"fetched_at":1,"fetched_at":2})",                    // a key twice
      R"({"windows":[{"label":"minutes","kind":{"type":"percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":"Weekly","kind":{"type":"percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":{"minutes":4294967296},"kind":{"type":"percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":{"minutes":-1},"kind":{"type":"percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":{"weekly":1},"kind":{"type":"percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":{},"kind":{"type":"percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":"daily","kind":{"type":"count","used":1}}],"fetched_at":1})",
      R"({"windows":[{"label":"daily","kind":{"used":1,"limit":2}}],"fetched_at":1})",
      R"({"windows":[{"label":"daily","kind":{"type":"Percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":"daily","kind":{"type":"percent","type":"percent"}}],"fetched_at":1})",
      R"({"windows":[{"label":"daily","kind":{"type":"percent"},"resets_at":1.5}],"fetched_at":1})",
      R"({"windows":[{"label":"daily","kind":{"type":"percent"},"used_percent":"5"}],"fetched_at":1})",
      R"({"windows":[{"kind":{"type":"percent"}}],"fetched_at":1})",
      R"({"plan":3,"windows":[],"fetched_at":1})",
      R"(["Pro",[],9,1])",                                                  // too many fields
      R"(["Pro",[["plan",["count",1],null,null]],9])",                      // short kind
      R"({"windows":{},"fetched_at":1})",
      R"(not json)",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(snapshot_from_json(text));
  }
}

TEST(Model, ReaderRefusesDeepNestingWithoutCrashing) {
  // The required members are present and valid, so only the depth can cause the refusal. The
  // brackets sit under a key the reader would otherwise skip, which shows that skipped values are
  // bounded too; plain recursion through 100,000 levels could exhaust the stack.
  const std::string deep = R"({"windows":[],"fetched_at":1,"x":)" + std::string(100'000, '[') +
                           std::string(100'000, ']') + "}";
  EXPECT_FALSE(snapshot_from_json(deep));
}

}  // namespace
