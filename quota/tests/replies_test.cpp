// Each probe's reply → windows, the Kimi base and the GLM host: the parsers
// alone, without the network.

#include <gtest/gtest.h>

#include <zq/quota/providers.hpp>

namespace replies_test {

namespace {

using namespace zq::quota;
using namespace zq::quota::providers;
using nlohmann::json;
using Name = WindowLabel::Name;

WindowLabel L(Name n) { return WindowLabel::of(n); }
// Leaving out resets means the window must carry no reset time at all, so a parser that invents
// one fails the comparison.
Window pct(WindowLabel l, double used, std::optional<std::int64_t> resets = {}) {
  return Window{l, PercentKind{}, used, resets};
}
// The percentage is passed in rather than computed from used and limit, so each case states the
// expected result independently of the parser.
Window count(WindowLabel l, double used, double limit, double percent, std::optional<std::int64_t> resets = {}) {
  return Window{l, CountKind{used, limit}, percent, resets};
}
Window money(WindowLabel l, const char* currency, double amount, std::optional<double> used = {}) {
  Window w = Window::money(l, currency, amount);
  // Overwrites whatever the factory set; without the argument the window must have no percentage.
  w.used_percent = used;
  return w;
}

// 2024-01-01T00:00:00Z in milliseconds, the unit of resets_at. Replies give the same moment as a
// date, as a full timestamp, as seconds (1704067200) or as milliseconds, and each form must end up
// here.
constexpr std::int64_t kT = 1'704'067'200'000;

// Utilization may be a number or text and is capped at 100; a window without it is skipped. Extra
// usage arrives in cents: 1250 of 5000 becomes 12.5 USD at 25 percent, 900 of 300 would be 300
// percent and is capped at 100, and a limit of 0 gives an amount without a percentage.
TEST(ClaudeReply, Windows) {
  const struct {
    const char* what;
    const char* reply;
    std::vector<Window> windows;
  } cases[] = {
      {"five hours with a reset text", R"({"five_hour":{"utilization":37,"resets_at":"2024-01-01T00:00:00Z"}})",
       {pct(L(Name::FiveHour), 37, kT)}},
      {"string utilization, clamped, null opus",
       R"({"five_hour":{"utilization":"37.5"},"seven_day":{"utilization":120},"seven_day_opus":null})",
       {pct(L(Name::FiveHour), 37.5), pct(L(Name::Weekly), 100)}},
      {"opus without utilization is skipped", R"({"seven_day_opus":{"resets_at":1},"seven_day":{"utilization":1}})",
       {pct(L(Name::Weekly), 1)}},
      {"extra usage with a limit", R"({"extra_usage":{"used_cents":1250,"limit_cents":5000}})",
       {money(L(Name::Extra), "USD", 12.5, 25.0)}},
      {"extra usage with limit 0", R"({"extra_usage":{"used_cents":1250,"limit_cents":0}})",
       {money(L(Name::Extra), "USD", 12.5)}},
      {"extra usage beyond the limit is capped", R"({"extra_usage":{"used_cents":900,"limit_cents":300}})",
       {money(L(Name::Extra), "USD", 9, 100.0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto probed = claude::parse(json::parse(c.reply), "Max");
    ASSERT_TRUE(probed) << probed.error().display();
    EXPECT_EQ(probed->windows, c.windows);
    // The plan is the one handed in by the caller, since these replies contain none.
    EXPECT_EQ(probed->plan, "Max");
  }
  // Extra usage of 0 cents with no limit yields no window, and a reply without windows is an error
  // that quotes the reply, not an empty success.
  const auto none = claude::parse(json::parse(R"({"extra_usage":{"used_cents":0},"plan":"team"})"), "Pro");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ProbeError::Kind::Decoding);
  EXPECT_EQ(none.error().message, R"(没有认得的用量窗口：{"extra_usage":{"used_cents":0},"plan":"team"})");
}

TEST(CodexReply, WindowsCreditsAndPlan) {
  // A fixed clock in milliseconds, passed to the parser so that relative resets have an exact
  // expected value.
  const std::int64_t now = 1'000'000;
  auto primary = [&](const json& window) {
    return codex::parse(json{{"rate_limit", {{"primary_window", window}}}}, now);
  };
  // Lengths are in seconds: 18000 is five hours, 604800 seven days, 2592000 thirty days. Other
  // lengths are labelled in minutes, so 3600 gives 60. Less than a minute, or null, falls back to
  // the Plan label.
  const struct {
    json seconds;
    WindowLabel label;
  } lengths[] = {
      {18000, L(Name::FiveHour)}, {604800, L(Name::Weekly)}, {2592000, L(Name::Monthly)},
      {3600, WindowLabel::of_minutes(60)}, {30, L(Name::Plan)}, {nullptr, L(Name::Plan)},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.seconds.dump());
    const auto probed = primary({{"used_percent", 5}, {"limit_window_seconds", c.seconds}});
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->windows.at(0).label, c.label);
  }
  // 120 seconds after now is 1'000'000 + 120'000 milliseconds. The next check adds an absolute
  // reset_at in seconds, which wins over the relative one, and a negative delay gives no reset
  // time.
  EXPECT_EQ(primary({{"used_percent", 5}, {"reset_after_seconds", 120}})->windows[0].resets_at, now + 120'000);
  EXPECT_EQ(primary({{"used_percent", 5}, {"reset_after_seconds", 120}, {"reset_at", 1'704'067'200}})->windows[0].resets_at,
            kT);
  EXPECT_EQ(primary({{"used_percent", 5}, {"reset_after_seconds", -1}})->windows[0].resets_at, std::nullopt);
  EXPECT_EQ(primary({{"used_percent", 150}})->windows[0].used_percent, 100);

  // These replies contain nothing but credits, so when the credits give no window the whole parse
  // fails. That is how the EXPECT_FALSE lines detect a skipped balance.
  auto credits = [&](const json& c) { return codex::parse(json{{"credits", c}, {"plan_type", " plus "}}, now); };
  // An unlimited account has no balance worth showing, so it yields no window even though a
  // balance is present.
  EXPECT_FALSE(credits({{"has_credits", true}, {"unlimited", true}, {"balance", 5}}));
  EXPECT_EQ(credits({{"has_credits", true}, {"unlimited", false}, {"balance", "5.5"}})->windows,
            std::vector<Window>{money(L(Name::Credits), "USD", 5.5)});
  // A missing "unlimited" counts as not unlimited, but has_credits must be a real boolean: the
  // text "true" on the next line is refused, although a balance given as text is accepted.
  EXPECT_TRUE(credits({{"has_credits", true}, {"balance", 5}}));
  EXPECT_FALSE(credits({{"has_credits", "true"}, {"balance", 5}}));
  EXPECT_EQ(credits({{"has_credits", true}, {"balance", 5}})->plan, "Plus");

  // A plan of blanks only is treated as absent, not as an empty name. The secondary window alone
  // is enough for a successful parse.
  const auto empty_plan = codex::parse(json::parse(R"({"plan_type":"  ","rate_limit":{"secondary_window":{"used_percent":1}}})"), now);
  ASSERT_TRUE(empty_plan);
  EXPECT_EQ(empty_plan->plan, std::nullopt);
}

TEST(OpenCodeReply, WindowsWithOrWithoutTheUsageObject) {
  // One reply mixes both spellings of the reset field, a date and a number of seconds, and a
  // percentage as text. A percentage of 0 must still produce a window.
  const auto nested = opencode::parse(json::parse(
      R"({"usage":{"rolling":{"percent":0,"resetsAt":"2024-01-01"},"weekly":{"percent":"12.5","resets_at":1704067200},"monthly":{"percent":50}}})"));
  const auto flat = opencode::parse(json::parse(
      R"({"rolling":{"percent":0,"resetsAt":"2024-01-01"},"weekly":{"percent":"12.5","resets_at":1704067200},"monthly":{"percent":50}})"));
  ASSERT_TRUE(nested && flat);
  const std::vector<Window> expected{pct(L(Name::FiveHour), 0, kT), pct(L(Name::Weekly), 12.5, kT),
                                     pct(L(Name::Monthly), 50)};
  EXPECT_EQ(nested->windows, expected);
  EXPECT_EQ(flat->windows, expected);
  EXPECT_EQ(flat->plan, "Go");
  // A "resetsAt" of another type hides "resets_at".
  EXPECT_EQ(opencode::parse(json::parse(R"({"weekly":{"percent":1,"resetsAt":true,"resets_at":1704067200}})"))->windows[0].resets_at,
            std::nullopt);
  // The usage object is present but holds no known window name, which is an error rather than an
  // empty list.
  EXPECT_FALSE(opencode::parse(json::parse(R"({"usage":{"daily":{"percent":1}}})")));
}

// Windows keep the order of the reply. A balance may be text or negative, a missing currency means
// CNY, and an entry without a balance is dropped, so four entries give three windows.
TEST(DeepSeekReply, BalancesInOrder) {
  const auto probed = deepseek::parse_reply(json::parse(
      R"({"balance_infos":[{"currency":"CNY","total_balance":"88.50"},{"currency":"USD","total_balance":-2},)"
      R"({"total_balance":3},{"currency":"CNY"}]})"));
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->windows, (std::vector<Window>{money(L(Name::Balance), "CNY", 88.5), money(L(Name::Balance), "USD", -2),
                                                  money(L(Name::Balance), "CNY", 3)}));
  EXPECT_EQ(probed->plan, std::nullopt);
  // An empty list is a valid reply with no windows, unlike a missing list, which is an error.
  EXPECT_TRUE(deepseek::parse_reply(json::parse(R"({"balance_infos":[]})"))->windows.empty());
  const auto missing = deepseek::parse_reply(json::parse(R"({"balance":1})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, R"(没有 balance_infos：{"balance":1})");
}

// Ratios become percentages: 0.25 gives 25, and 1.3 is capped at 100. An entry without used_ratio,
// such as the monthly one here, gives no window.
TEST(KimiReply, NewLayout) {
  const auto windows = kimi::parse_new(json::parse(
      R"({"usages":{"limit_5h":{"used_ratio":0.25,"reset_time":"2024-01-01"},"limit_7d":{"used_ratio":1.3},)"
      R"("limit_month_total":{"used":1}},)"
      R"("boosterWallet":{"balance":{"type":" BOOSTER ","amount":1000000000,"amountLeft":250000000},)"
      R"("monthlyChargeLimit":{"currency":"CNY"}}})"));
  // The wallet counts 100,000,000 units per currency unit, so 250,000,000 left is 2.5. With
  // 1,000,000,000 in total, 75 percent is used. The type is trimmed before it is compared.
  EXPECT_EQ(windows, (std::vector<Window>{pct(L(Name::FiveHour), 25, kT), pct(L(Name::Weekly), 100),
                                          money(L(Name::Booster), "CNY", 2.5, 75.0)}));

  auto booster = [](const char* wallet) { return kimi::parse_new(json::parse(std::string(R"({"boosterWallet":)") + wallet + "}")); };
  // A missing amountLeft means nothing is left: 0 remaining and 100 percent used. Without any
  // currency field the amount is in USD.
  EXPECT_EQ(booster(R"({"balance":{"type":"BOOSTER","amount":100000000}})"),
            std::vector<Window>{money(L(Name::Booster), "USD", 0, 100.0)});
  EXPECT_EQ(booster(R"({"balance":{"type":"BOOSTER","amount":100000000,"amountLeft":100000000},"monthlyUsed":{"currency":" EUR "}})"),
            std::vector<Window>{money(L(Name::Booster), "EUR", 1, 0.0)});
  // The type must match as a whole, not just at its start, and a total of 0 gives no window since
  // there is nothing to take a share of.
  EXPECT_TRUE(booster(R"({"balance":{"type":"BOOSTER_X","amount":100}})").empty());
  EXPECT_TRUE(booster(R"({"balance":{"type":"BOOSTER","amount":0}})").empty());
}

TEST(KimiReply, OldLayout) {
  // Wraps one window and its detail as the only entry of "limits" and returns just the windows,
  // leaving out the plan.
  auto limit = [](const json& window, const json& detail) {
    return kimi::parse_old(json{{"limits", json::array({json{{"window", window}, {"detail", detail}}})}}).second;
  };
  const json d = {{"limit", 100}, {"used", 40}};
  EXPECT_EQ(limit({{"duration", 300}, {"timeUnit", "TIME_UNIT_MINUTE"}}, d),
            std::vector<Window>{count(L(Name::FiveHour), 40, 100, 40)});
  EXPECT_EQ(limit({{"duration", 5}, {"timeUnit", "TIME_UNIT_HOUR"}}, d)[0].label, L(Name::FiveHour));
  EXPECT_EQ(limit({{"duration", 7}, {"timeUnit", "TIME_UNIT_DAY"}}, d)[0].label, L(Name::Weekly));
  // 90 seconds becomes 2 minutes, while the 30 seconds below are less than one minute and get the
  // Plan label, as does a duration of 0.
  EXPECT_EQ(limit({{"duration", 90}, {"timeUnit", "TIME_UNIT_SECOND"}}, d)[0].label, WindowLabel::of_minutes(2));
  EXPECT_EQ(limit({{"duration", 30}, {"timeUnit", "TIME_UNIT_SECOND"}}, d)[0].label, L(Name::Plan));
  EXPECT_EQ(limit({{"duration", 300}}, d)[0].label, L(Name::FiveHour));  // minutes by default
  EXPECT_EQ(limit({{"duration", 0}}, d)[0].label, L(Name::Plan));
  // Without "used", the value comes from the remainder: 100 - 70 = 30.
  EXPECT_EQ(limit({{"duration", 300}}, {{"limit", 100}, {"remaining", 70}, {"resetTime", "2024-01-01"}}),
            std::vector<Window>{count(L(Name::FiveHour), 30, 100, 30, kT)});
  // A limit of 0 gives no window, and neither does a limit with no used or remaining value beside
  // it.
  EXPECT_TRUE(limit({{"duration", 300}}, {{"limit", 0}, {"used", 1}}).empty());
  EXPECT_TRUE(limit({{"duration", 300}}, {{"limit", 10}}).empty());

  // The top-level usage has no duration, so it gets the Plan label. Its numbers may be text: 50 of
  // 200 is 25 percent.
  const auto [plan, windows] = kimi::parse_old(json::parse(
      R"({"usage":{"limit":"200","used":"50"},"user":{"membership":{"level":"LEVEL_BASIC"}}})"));
  EXPECT_EQ(plan, "Basic");
  EXPECT_EQ(windows, std::vector<Window>{count(L(Name::Plan), 50, 200, 25)});
}

TEST(KimiBase, ConfiguredBasesAndDefaults) {
  Hosts hosts;
  hosts.kimi_code_cn = "https://cn.example";
  hosts.kimi_code_intl = "https://intl.example";
  const struct {
    std::optional<std::string_view> configured;
    std::optional<std::string_view> variant;
    std::string expected;
  } cases[] = {
      {"https://api.x.com/coding/", std::nullopt, "https://api.x.com/coding/v1"},
      {" https://api.x.com/coding/v1// ", std::nullopt, "https://api.x.com/coding/v1"},
      {"https://api.x.com", std::nullopt, "https://api.x.com/coding/v1"},
      {"https://api.x.com/coding/v2/extra", std::nullopt, "https://api.x.com/coding/v2/extra"},
      {"http://127.0.0.1:8080", std::nullopt, "http://127.0.0.1:8080/coding/v1"},
      {"http://[::1]:8080/coding", std::nullopt, "http://[::1]:8080/coding/v1"},
      {"api.x.com/coding/v1", std::nullopt, "https://cn.example/coding/v1"},
      // Plain http off this machine would carry the token in clear: default instead.
      {"http://api.x.com/coding/v1", std::nullopt, "https://cn.example/coding/v1"},
      {"http://127.0.0.1.evil.com/coding", std::nullopt, "https://cn.example/coding/v1"},
      {"http://user@127.0.0.1/coding", "code-intl", "https://intl.example/coding/v1"},
      {"   ", std::nullopt, "https://cn.example/coding/v1"},
      {std::nullopt, "code-intl", "https://intl.example/coding/v1"},
      {std::nullopt, "code-cn", "https://cn.example/coding/v1"},
      {std::nullopt, std::nullopt, "https://cn.example/coding/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured.value_or("(none)"));
    EXPECT_EQ(kimi::base_url(c.configured, c.variant, hosts), c.expected);
  }
  // A default-constructed Hosts must give the public address, since every other case here replaces
  // the hosts.
  EXPECT_EQ(kimi::base_url(std::nullopt, std::nullopt, Hosts{}), "https://api.kimi.com/coding/v1");
}

TEST(GlmReply, ProviderErrors) {
  // Anything but a boolean true in "success" is a failure, even the text "true". Codes 1001 and
  // 1004, as number or text, mean a rejected key; others become an upstream error. There 999.9 is
  // truncated to 999, and a missing code or 70000 is reported as 0. A "msg" of the wrong type
  // hides "message", which is read only when "msg" is missing.
  const struct {
    const char* reply;
    ProbeError expected;
  } cases[] = {
      {R"({"success":false,"code":1001,"msg":" 令牌无效 "})", ProbeError::rejected("智谱的 API Key 无效或已失效（令牌无效）")},
      {R"({"success":false,"code":"1004","message":"x"})", ProbeError::rejected("智谱的 API Key 无效或已失效（x）")},
      {R"({"success":false,"code":1001})", ProbeError::rejected("智谱的 API Key 无效或已失效（未知错误）")},
      {R"({"success":false,"code":500,"msg":"busy"})", ProbeError::upstream(500, "busy")},
      {R"({"success":false,"msg":"busy"})", ProbeError::upstream(0, "busy")},
      {R"({"success":false,"code":70000,"msg":3,"message":"hidden"})", ProbeError::upstream(0, "未知错误")},
      {R"({"success":"true","code":999.9})", ProbeError::upstream(999, "未知错误")},
      {R"({"success":true})", ProbeError::decoding("没有 data.limits")},
      {R"({"success":true,"data":{"limits":{}}})", ProbeError::decoding("没有 data.limits")},
      {R"({"success":true,"data":{"limits":[{"type":"TIME_LIMIT","usage":0,"currentValue":1}]}})",
       ProbeError::decoding("没有认得的用量窗口")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto probed = zhipu::parse(json::parse(c.reply));
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), c.expected);
  }
  // The provider's message reaches the user and the log: redacted and cut.
  std::string words;
  // 300 bytes of short words push the message past the limit without forming a token that would
  // itself be redacted.
  for (int i = 0; i < 60; ++i) words += " word";
  const auto leaked = zhipu::parse(json{{"success", false}, {"code", 1002}, {"msg", "bad key " + std::string(40, 'k') + words}});
  ASSERT_FALSE(leaked);
  // Redaction comes before the cut: the marker text takes 18 bytes, which leaves 182 for the
  // words. The text is plain ASCII here, so substr cannot split a character.
  const std::string shown = ("bad key <redacted>" + words).substr(0, 200) + "…";
  EXPECT_EQ(leaked.error().message, "智谱的 API Key 无效或已失效（" + shown + "）");
}

TEST(GlmReply, Windows) {
  // Puts a single limit into an otherwise successful reply, so each case must yield exactly one
  // window. The level "lite" also checks the plan name.
  auto one = [](const json& limit) {
    return zhipu::parse(json{{"success", true}, {"data", {{"level", "lite"}, {"limits", json::array({limit})}}}});
  };
  // The label follows from unit and number together: unit 3 with 5 is five hours, unit 5 counts
  // minutes, and unit 2 is not recognised and falls back to Plan. When usage and currentValue are
  // present they outrank the percentage field, so 50 of 200 gives 25 and not 99. A TIME_LIMIT
  // entry becomes a count, with used taken from the remainder if needed: 1000 - 900 = 100.
  const struct {
    json limit;
    Window expected;
  } cases[] = {
      {{{"type", "TOKENS_LIMIT"}, {"unit", 3}, {"number", 5}, {"percentage", 12}}, pct(L(Name::FiveHour), 12)},
      {{{"unit", 6}, {"number", 1}, {"percentage", "7"}}, pct(L(Name::Weekly), 7)},
      {{{"unit", 1}, {"number", 30}, {"percentage", 1}}, pct(L(Name::Monthly), 1)},
      {{{"unit", 5}, {"number", 90}, {"percentage", 1}}, pct(WindowLabel::of_minutes(90), 1)},
      {{{"unit", 2}, {"number", 5}, {"percentage", 1}}, pct(L(Name::Plan), 1)},
      {{{"unit", 3}, {"number", 5}, {"usage", 200}, {"currentValue", 50}, {"percentage", 99}}, pct(L(Name::FiveHour), 25)},
      {{{"type", "TIME_LIMIT"}, {"usage", 1000}, {"currentValue", 250}, {"nextResetTime", 1704067200000}},
       count(L(Name::Mcp), 250, 1000, 25, kT)},
      {{{"type", " TIME_LIMIT "}, {"usage", 1000}, {"remaining", 900}}, count(L(Name::Mcp), 100, 1000, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.dump());
    const auto probed = one(c.limit);
    ASSERT_TRUE(probed) << probed.error().display();
    EXPECT_EQ(probed->windows, std::vector<Window>{c.expected});
    EXPECT_EQ(probed->plan, "Lite");
  }
}

// The base address decides when there is one, even against the variant: "intl-coding" with a
// mainland base stays on the mainland host. Otherwise an intl variant selects the international
// host, and with neither given the mainland host is used.
TEST(GlmHost, IntlOrMainland) {
  Hosts hosts;
  auto host = [&](std::optional<std::string> variant, std::optional<std::string> base) {
    return zhipu::host(KeyCredential{zq::core::SecretBytes::from_string("k"), variant, base}, hosts);
  };
  EXPECT_EQ(host("intl", std::nullopt), "https://api.z.ai");
  EXPECT_EQ(host("intl-coding", "https://open.bigmodel.cn/api/coding/paas/v4"), "https://open.bigmodel.cn");
  EXPECT_EQ(host(std::nullopt, "https://api.z.ai/api/paas/v4"), "https://api.z.ai");
  EXPECT_EQ(host("cn-coding", std::nullopt), "https://open.bigmodel.cn");
  EXPECT_EQ(host(std::nullopt, std::nullopt), "https://open.bigmodel.cn");
}

}  // namespace

}  // namespace replies_test
