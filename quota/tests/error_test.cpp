// Provider ids and the display texts of probe errors.

#include <gtest/gtest.h>

#include <zq/quota/error.hpp>

namespace {

using namespace zq::quota;

// Trimming covers Unicode white space, such as the ideographic space U+3000, but folding covers
// ASCII letters only: the full-width "ｃｌａｕｄｅ" is refused. Blanks inside a name are not removed
// either.
TEST(ProbeErrors, ProviderIdsParseTrimmedAndAsciiFolded) {
  EXPECT_EQ(parse_provider(" \n ZHIPU\t\n"), ProviderId::Zhipu);
  EXPECT_EQ(parse_provider(" Claude "), ProviderId::Claude);
  EXPECT_EQ(parse_provider("deepseek"), ProviderId::DeepSeek);
  EXPECT_EQ(parse_provider("\u3000opencode"), ProviderId::OpenCode);
  for (const char* bad : {"Kimi Code", "GLM", "", "  ", "claude-code", "ｃｌａｕｄｅ"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_provider(bad));
  }
  EXPECT_EQ(provider_id(ProviderId::Kimi), "kimi");
  EXPECT_EQ(provider_display_name(ProviderId::Codex), "ChatGPT / Codex");
}

TEST(ProbeErrors, DisplayTexts) {
  EXPECT_EQ(ProbeError::network("请求超时").display(), "连不上服务：请求超时");
  EXPECT_EQ(ProbeError::upstream(502, "Bad Gateway").display(), "服务返回错误 502：Bad Gateway");
  EXPECT_EQ(ProbeError::decoding("不是 JSON：x").display(), "无法解析返回的数据：不是 JSON：x");
  // For these four kinds the message is already the whole sentence for the user, so display() adds
  // nothing; network, upstream and decoding errors get a prefix.
  for (const auto& e : {ProbeError::missing("m"), ProbeError::rejected("m"), ProbeError::expired("m"),
                        ProbeError::authorization("m")}) {
    EXPECT_EQ(e.display(), "m");
  }
  EXPECT_EQ(ProbeError::authorization("m").kind_name(), "authorization");
  EXPECT_EQ(ProbeError::decoding("m").kind_name(), "decoding");
}

}  // namespace
