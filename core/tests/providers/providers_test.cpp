#include <zq/core/providers.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pv = zq::providers;

namespace {

// "provider/variant", "provider" or "" for no match.
std::string detected(std::string_view key) {
  auto d = pv::detect(key);
  if (!d) return "";
  std::string out(d->provider->id);
  if (d->variant) out += "/" + std::string(d->variant->id);
  return out;
}

std::string env(std::optional<std::string_view> name, std::optional<std::string_view> provider,
                std::optional<std::string_view> variant) {
  auto e = pv::effective_env(name, provider, variant);
  return e ? std::string(*e) : "<none>";
}

}  // namespace

TEST(ProviderCatalogue, TableShape) {
  ASSERT_EQ(pv::PROVIDERS.size(), 23u);
  std::size_t with_variants = 0;
  std::size_t variants = 0;
  std::set<std::string_view> ids;
  for (const auto& p : pv::PROVIDERS) {
    EXPECT_TRUE(ids.insert(p.id).second) << p.id;
    if (!p.variants.empty()) ++with_variants;
    std::set<std::string_view> variant_ids;
    for (const auto& v : p.variants) {
      ++variants;
      EXPECT_TRUE(variant_ids.insert(v.id).second) << p.id << "/" << v.id;
      // Every address is https, with one host per variant.
      std::string host;
      for (const auto& addr : {v.anthropic, v.chat, v.responses}) {
        if (!addr) continue;
        ASSERT_TRUE(addr->starts_with("https://")) << *addr;
        auto rest = addr->substr(8);
        std::string h(rest.substr(0, rest.find('/')));
        if (host.empty()) host = h;
        EXPECT_EQ(h, host) << p.id << "/" << v.id;
      }
    }
  }
  EXPECT_EQ(with_variants, 16u);
  EXPECT_EQ(variants, 39u);
  EXPECT_EQ(pv::PROVIDERS.front().id, "openai");
  EXPECT_EQ(pv::PROVIDERS.back().id, "aws");
}

TEST(ProviderCatalogue, Detect) {
  const std::pair<std::string, const char*> cases[] = {
      {"sk-proj-abc123", "openai"},
      {"sk-kimi-abc", "kimi/code-cn"},
      {"sk-cp-abc", "minimax/cn-token"},
      {"sk-api-abc", "minimax/cn"},
      {"tp-abc", "mimo/token-cn"},
      {"sk-tp-abc", "mimo/token-cn"},
      {"rk_live_abc", "stripe"},
      {"AKIAABCDEFGHIJKLMNOP", "aws"},
      {"sk-ant-api03-xyz", "anthropic"},
      {"sk-sp-1", "qwen/coding-cn"},
      {"sk-or-v1-1", "openrouter"},
      {"github_pat_11AB", "github"},
      {"gsk_", "groq"},  // the prefix alone matches
      {"gsk", ""},       // one character short matches nothing
      {"sk-", ""},       // begins like several prefixes, completes none
      {"sk-a", ""},
      {"", ""},
      {"SK-PROJ-abc", ""},
      {" sk-proj-abc", ""},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(detected(key), want) << key;
}

TEST(ProviderCatalogue, Find) {
  ASSERT_NE(pv::find("  OpenAI \t"), nullptr);
  EXPECT_EQ(pv::find("  OpenAI \t")->id, "openai");
  EXPECT_EQ(pv::find("\u3000DeepSeek\u00a0")->id, "deepseek");
  EXPECT_EQ(pv::find(""), nullptr);
  EXPECT_EQ(pv::find(" \n "), nullptr);
  EXPECT_EQ(pv::find("open ai"), nullptr);
  EXPECT_EQ(pv::find("openai2"), nullptr);
}

TEST(ProviderCatalogue, VariantDefaults) {
  const pv::Provider* kimi = pv::find("kimi");
  ASSERT_NE(kimi, nullptr);
  EXPECT_EQ(kimi->variant("code-intl")->id, "code-intl");
  EXPECT_EQ(kimi->variant("nope")->id, "cn");
  EXPECT_EQ(kimi->variant(std::nullopt)->id, "cn");
  EXPECT_EQ(kimi->variant("CODE-INTL")->id, "cn");  // byte comparison
  EXPECT_EQ(pv::find("huggingface")->variant("x"), nullptr);
  EXPECT_EQ(pv::find("huggingface")->variant(std::nullopt), nullptr);
}

TEST(ProviderCatalogue, EffectiveEnv) {
  EXPECT_EQ(env("   ", "openai", std::nullopt), "OPENAI_API_KEY");
  EXPECT_EQ(env("  MY_KEY ", "openai", std::nullopt), "MY_KEY");
  EXPECT_EQ(env(" MY_KEY ", std::nullopt, std::nullopt), "MY_KEY");
  EXPECT_EQ(env(std::nullopt, "kimi", "code-cn"), "KIMI_API_KEY");
  EXPECT_EQ(env(std::nullopt, "kimi", "cn"), "MOONSHOT_API_KEY");
  EXPECT_EQ(env(std::nullopt, "kimi", "zzz"), "MOONSHOT_API_KEY");
  EXPECT_EQ(env(std::nullopt, "kimi", std::nullopt), "MOONSHOT_API_KEY");
  EXPECT_EQ(env(std::nullopt, "gitee", std::nullopt), "<none>");
  EXPECT_EQ(env(std::nullopt, "nobody", std::nullopt), "<none>");
  EXPECT_EQ(env(std::nullopt, std::nullopt, std::nullopt), "<none>");
  EXPECT_EQ(env("", " DEEPSEEK ", std::nullopt), "DEEPSEEK_API_KEY");
}

TEST(ProviderCatalogue, JsonForm) {
  const auto all = pv::catalogue_json();
  ASSERT_EQ(all.size(), 23u);
  const auto& gitee = all[19];
  EXPECT_EQ(gitee.dump(), R"({"id":"gitee","label":"Gitee","env":null,"prefixes":[],"variants":[]})");

  const auto& zhipu = all[7];
  EXPECT_EQ(zhipu["label"], "GLM（智谱 / Z.ai）");
  const auto& cn_coding = zhipu["variants"][1];
  EXPECT_EQ(cn_coding["id"], "cn-coding");
  ASSERT_EQ(cn_coding["cc_env"].size(), 6u);
  EXPECT_EQ(cn_coding["cc_env"][0].dump(), R"(["ANTHROPIC_DEFAULT_OPUS_MODEL","glm-5.3[1m]"])");

  std::vector<std::string> keys;
  for (auto it = cn_coding.begin(); it != cn_coding.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "plan", "anthropic", "chat", "responses",
                                            "cc_auth", "env", "prefixes", "cc_env", "note"}));
  EXPECT_EQ(cn_coding["plan"], "coding");
  EXPECT_EQ(cn_coding["cc_auth"], "auth_token");
  EXPECT_EQ(cn_coding["chat"], "https://open.bigmodel.cn/api/coding/paas/v4");

  EXPECT_EQ(all[1]["variants"][0]["anthropic"], "https://api.anthropic.com");
  EXPECT_TRUE(all[1]["variants"][0]["chat"].is_null());

  EXPECT_EQ(pv::to_json(pv::detect("sk-kimi-x")).dump(), R"({"provider":"kimi","variant":"code-cn"})");
  EXPECT_EQ(pv::to_json(pv::detect("ghp_x")).dump(), R"({"provider":"github","variant":null})");
  EXPECT_TRUE(pv::to_json(pv::detect("nothing")).is_null());
}
