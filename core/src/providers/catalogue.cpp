// The provider table. Prefixes are the published leading characters of each
// provider's keys; hosts are the providers' public API endpoints.
#include <zq/core/providers.hpp>

namespace zq::providers {
namespace {

using SV = std::string_view;
using OS = std::optional<std::string_view>;
constexpr OS none = std::nullopt;
constexpr Plan payg = Plan::payg;
constexpr Plan coding = Plan::coding;
constexpr CcAuth token = CcAuth::auth_token;
constexpr CcAuth apikey = CcAuth::api_key;

// Extra Claude Code variables, each set in order.
constexpr EnvVar kGlmEnv[] = {
    {"ANTHROPIC_DEFAULT_OPUS_MODEL", "glm-5.3[1m]"},
    {"ANTHROPIC_DEFAULT_SONNET_MODEL", "glm-5.3[1m]"},
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "glm-5.3-flash[1m]"},
    {"CLAUDE_CODE_AUTO_COMPACT_WINDOW", "1000000"},
    {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
    {"API_TIMEOUT_MS", "3000000"},
};
constexpr EnvVar kQuietEnv[] = {{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
constexpr EnvVar kMiniMaxEnv[] = {
    {"ANTHROPIC_MODEL", "MiniMax-M3[1m]"},
    {"ANTHROPIC_DEFAULT_OPUS_MODEL", "MiniMax-M3[1m]"},
    {"ANTHROPIC_DEFAULT_SONNET_MODEL", "MiniMax-M3[1m]"},
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "MiniMax-M3[1m]"},
    {"CLAUDE_CODE_AUTO_COMPACT_WINDOW", "1000000"},
};
constexpr EnvVar kMimoEnv[] = {
    {"ANTHROPIC_MODEL", "mimo-v2.6-pro"},
    {"ANTHROPIC_DEFAULT_OPUS_MODEL", "mimo-v2.6-pro"},
    {"ANTHROPIC_DEFAULT_SONNET_MODEL", "mimo-v2.6-pro"},
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "mimo-v2.6-pro"},
};

// Cautions shown with some variants.
constexpr SV kNoteGoogleKey = "同时设了 GOOGLE_API_KEY 时，官方 SDK 优先读它";
constexpr SV kNoteGlmPlan =
    "套餐只能在官方支持的编程工具里用，违规超过 3 次可能封号；Chat Completions 必须走 "
    "/api/coding/paas/v4，否则扣余额";
constexpr SV kNoteKimiCode = "会员 Key 限编程场景，改 User-Agent 伪装客户端算违规";
constexpr SV kNotePlanTerms = "套餐条款只允许在编程工具里使用，用于脚本或自建应用可能被停用或封号";
constexpr SV kNoteAgentPlan = "Agent Plan 是专属 Key，Coding Plan 的 Key 不能用";
constexpr SV kNoteTokenPlan = "Token Plan（原 Coding Plan）定位个人交互开发，生产环境官方建议用按量";
constexpr SV kNoteMimoToken = "Token Plan 只能在编程工具里用；集群以控制台 Token Plan 页给出的地址为准";
constexpr SV kNoteZen = "协议按模型分：Claude 走 Anthropic，GPT / Grok 走 Responses，其余多为 Chat Completions";
constexpr SV kNoteGo = "只允许编程 Agent 流量（Claude Code、Codex 已验证）；Anthropic 入口只有 MiniMax、Qwen 模型";

// Provider-level key prefixes.
constexpr SV kOpenAiPrefixes[] = {"sk-proj-", "sk-svcacct-", "sk-admin-"};
constexpr SV kAnthropicPrefixes[] = {"sk-ant-api03-"};
constexpr SV kGooglePrefixes[] = {"AIza", "AQ."};
constexpr SV kXaiPrefixes[] = {"xai-"};
constexpr SV kGroqPrefixes[] = {"gsk_"};
constexpr SV kOpenCodePrefixes[] = {"sk-oc-"};
constexpr SV kOpenRouterPrefixes[] = {"sk-or-v1-"};
constexpr SV kHuggingFacePrefixes[] = {"hf_"};
constexpr SV kGitHubPrefixes[] = {"github_pat_", "ghp_", "gho_"};
constexpr SV kGitLabPrefixes[] = {"glpat-"};
constexpr SV kSlackPrefixes[] = {"xoxb-"};
constexpr SV kStripePrefixes[] = {"sk_live_", "sk_test_", "rk_live_", "rk_test_"};
constexpr SV kAwsPrefixes[] = {"AKIA"};

// Variant-level key prefixes.
constexpr SV kKimiCodePrefixes[] = {"sk-kimi-"};
constexpr SV kQwenCodingPrefixes[] = {"sk-sp-"};
constexpr SV kMiniMaxPaygPrefixes[] = {"sk-api-"};
constexpr SV kMiniMaxTokenPrefixes[] = {"sk-cp-"};
constexpr SV kMimoTokenPrefixes[] = {"tp-", "sk-tp-"};

constexpr Variant kOpenAi[] = {
    {"default", "官方", payg, none, "https://api.openai.com/v1", "https://api.openai.com/v1", apikey},
};
constexpr Variant kAnthropic[] = {
    {"default", "官方", payg, "https://api.anthropic.com", none, none, apikey},
};
constexpr Variant kGoogle[] = {
    {"default", "官方", payg, none, "https://generativelanguage.googleapis.com/v1beta/openai/", none,
     apikey, none, {}, {}, kNoteGoogleKey},
};
constexpr Variant kXai[] = {
    {"default", "官方", payg, none, "https://api.x.ai/v1", "https://api.x.ai/v1", apikey},
};
constexpr Variant kMistral[] = {
    {"default", "官方", payg, none, "https://api.mistral.ai/v1", none, apikey},
};
constexpr Variant kGroq[] = {
    {"default", "官方", payg, none, "https://api.groq.com/openai/v1", "https://api.groq.com/openai/v1",
     apikey},
};
constexpr Variant kDeepSeek[] = {
    {"default", "官方", payg, "https://api.deepseek.com/anthropic", "https://api.deepseek.com", none,
     token},
};
constexpr Variant kZhipu[] = {
    {"cn", "中国 · 按量", payg, "https://open.bigmodel.cn/api/anthropic",
     "https://open.bigmodel.cn/api/paas/v4", "https://open.bigmodel.cn/api/v1", token},
    {"cn-coding", "中国 · Coding Plan", coding, "https://open.bigmodel.cn/api/anthropic",
     "https://open.bigmodel.cn/api/coding/paas/v4", "https://open.bigmodel.cn/api/v1", token, none, {},
     kGlmEnv, kNoteGlmPlan},
    {"intl", "国际 · 按量", payg, none, "https://api.z.ai/api/paas/v4", none, token},
    {"intl-coding", "国际 · Coding Plan", coding, "https://api.z.ai/api/anthropic",
     "https://api.z.ai/api/coding/paas/v4", "https://api.z.ai/api/v1", token, none, {}, kGlmEnv,
     kNoteGlmPlan},
};
constexpr Variant kKimi[] = {
    {"cn", "中国 · 按量", payg, "https://api.moonshot.cn/anthropic", "https://api.moonshot.cn/v1",
     "https://api.moonshot.cn/v1", token},
    {"intl", "国际 · 按量", payg, "https://api.moonshot.ai/anthropic", "https://api.moonshot.ai/v1",
     "https://api.moonshot.ai/v1", token},
    {"code-cn", "Kimi Code · 国内", coding, "https://api.kimi.com/coding/", "https://api.kimi.com/coding/v1",
     none, apikey, "KIMI_API_KEY", kKimiCodePrefixes, {}, kNoteKimiCode},
    {"code-intl", "Kimi Code · 海外", coding, "https://api.kimi.ai/coding/", "https://api.kimi.ai/coding/v1",
     none, apikey, "KIMI_API_KEY", {}, {}, kNoteKimiCode},
};
constexpr Variant kQwen[] = {
    {"cn", "北京 · 按量", payg, "https://dashscope.aliyuncs.com/apps/anthropic",
     "https://dashscope.aliyuncs.com/compatible-mode/v1",
     "https://dashscope.aliyuncs.com/compatible-mode/v1", token},
    {"sg", "新加坡 · 按量", payg, "https://dashscope-intl.aliyuncs.com/apps/anthropic",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", token},
    {"us", "美国 · 按量", payg, "https://dashscope-us.aliyuncs.com/apps/anthropic",
     "https://dashscope-us.aliyuncs.com/compatible-mode/v1",
     "https://dashscope-us.aliyuncs.com/compatible-mode/v1", token},
    {"hk", "香港 · 按量", payg, "https://cn-hongkong.dashscope.aliyuncs.com/apps/anthropic",
     "https://cn-hongkong.dashscope.aliyuncs.com/compatible-mode/v1",
     "https://cn-hongkong.dashscope.aliyuncs.com/compatible-mode/v1", token},
    {"coding-cn", "Coding Plan · 中国站", coding, "https://coding.dashscope.aliyuncs.com/apps/anthropic",
     "https://coding.dashscope.aliyuncs.com/v1", none, token, none, kQwenCodingPrefixes, {},
     kNotePlanTerms},
    {"coding-intl", "Coding Plan · 国际站", coding,
     "https://coding-intl.dashscope.aliyuncs.com/apps/anthropic",
     "https://coding-intl.dashscope.aliyuncs.com/v1", none, token, none, {}, {}, kNotePlanTerms},
};
constexpr Variant kDoubao[] = {
    {"cn", "中国 · 按量", payg, "https://ark.cn-beijing.volces.com/api/compatible",
     "https://ark.cn-beijing.volces.com/api/v3", "https://ark.cn-beijing.volces.com/api/v3", token},
    {"cn-coding", "中国 · Coding Plan", coding, "https://ark.cn-beijing.volces.com/api/coding",
     "https://ark.cn-beijing.volces.com/api/coding/v3", "https://ark.cn-beijing.volces.com/api/coding/v3",
     token, none, {}, kQuietEnv, kNotePlanTerms},
    {"cn-agent", "中国 · Agent Plan", coding, "https://ark.cn-beijing.volces.com/api/plan", none,
     "https://ark.cn-beijing.volces.com/api/plan/v3", token, none, {}, kQuietEnv, kNoteAgentPlan},
    {"intl", "国际 · 按量（BytePlus）", payg, "https://ark.ap-southeast.bytepluses.com/api/compatible",
     "https://ark.ap-southeast.bytepluses.com/api/v3", "https://ark.ap-southeast.bytepluses.com/api/v3",
     token},
    {"intl-coding", "国际 · Coding Plan（BytePlus）", coding,
     "https://ark.ap-southeast.bytepluses.com/api/coding",
     "https://ark.ap-southeast.bytepluses.com/api/coding/v3",
     "https://ark.ap-southeast.bytepluses.com/api/coding/v3", token, none, {}, kQuietEnv,
     kNotePlanTerms},
};
constexpr Variant kMiniMax[] = {
    {"cn", "中国 · 按量", payg, "https://api.minimaxi.com/anthropic", "https://api.minimaxi.com/v1",
     "https://api.minimaxi.com/v1", token, none, kMiniMaxPaygPrefixes, kMiniMaxEnv, none},
    {"cn-token", "中国 · Token Plan", coding, "https://api.minimaxi.com/anthropic",
     "https://api.minimaxi.com/v1", "https://api.minimaxi.com/v1", token, none, kMiniMaxTokenPrefixes,
     kMiniMaxEnv, kNoteTokenPlan},
    {"intl", "国际 · 按量", payg, "https://api.minimax.io/anthropic", "https://api.minimax.io/v1",
     "https://api.minimax.io/v1", token, none, {}, kMiniMaxEnv, none},
    {"intl-token", "国际 · Token Plan", coding, "https://api.minimax.io/anthropic",
     "https://api.minimax.io/v1", "https://api.minimax.io/v1", token, none, {}, kMiniMaxEnv,
     kNoteTokenPlan},
};
constexpr Variant kMimo[] = {
    {"default", "按量", payg, "https://api.xiaomimimo.com/anthropic", "https://api.xiaomimimo.com/v1",
     "https://api.xiaomimimo.com/v1", token, none, {}, kMimoEnv, none},
    {"token-cn", "Token Plan · 中国集群", coding, "https://token-plan-cn.xiaomimimo.com/anthropic",
     "https://token-plan-cn.xiaomimimo.com/v1", "https://token-plan-cn.xiaomimimo.com/v1", token, none,
     kMimoTokenPrefixes, kMimoEnv, kNoteMimoToken},
    {"token-sgp", "Token Plan · 新加坡集群", coding, "https://token-plan-sgp.xiaomimimo.com/anthropic",
     "https://token-plan-sgp.xiaomimimo.com/v1", "https://token-plan-sgp.xiaomimimo.com/v1", token, none,
     {}, kMimoEnv, kNoteMimoToken},
    {"token-ams", "Token Plan · 欧洲集群", coding, "https://token-plan-ams.xiaomimimo.com/anthropic",
     "https://token-plan-ams.xiaomimimo.com/v1", "https://token-plan-ams.xiaomimimo.com/v1", token, none,
     {}, kMimoEnv, kNoteMimoToken},
};
constexpr Variant kSiliconFlow[] = {
    {"cn", "中国站", payg, "https://api.siliconflow.cn", "https://api.siliconflow.cn/v1", none, apikey},
    {"intl", "国际站", payg, "https://api.siliconflow.com", "https://api.siliconflow.com/v1", none,
     apikey},
};
constexpr Variant kOpenCode[] = {
    {"zen", "Zen（按量）", payg, "https://opencode.ai/zen", "https://opencode.ai/zen/v1",
     "https://opencode.ai/zen/v1", apikey, none, {}, {}, kNoteZen},
    {"go", "Go（订阅）", coding, "https://opencode.ai/zen/go", "https://opencode.ai/zen/go/v1",
     "https://opencode.ai/zen/go/v1", apikey, none, {}, {}, kNoteGo},
};
constexpr Variant kOpenRouter[] = {
    {"default", "官方", payg, "https://openrouter.ai/api", "https://openrouter.ai/api/v1",
     "https://openrouter.ai/api/v1", token},
};

}  // namespace

constinit const std::array<Provider, kProviderCount> PROVIDERS = {{
    {"openai", "OpenAI", "OPENAI_API_KEY", kOpenAiPrefixes, kOpenAi},
    {"anthropic", "Anthropic", "ANTHROPIC_API_KEY", kAnthropicPrefixes, kAnthropic},
    {"google", "Google Gemini", "GEMINI_API_KEY", kGooglePrefixes, kGoogle},
    {"xai", "xAI", "XAI_API_KEY", kXaiPrefixes, kXai},
    {"mistral", "Mistral", "MISTRAL_API_KEY", {}, kMistral},
    {"groq", "Groq", "GROQ_API_KEY", kGroqPrefixes, kGroq},
    {"deepseek", "DeepSeek", "DEEPSEEK_API_KEY", {}, kDeepSeek},
    {"zhipu", "GLM（智谱 / Z.ai）", "ZAI_API_KEY", {}, kZhipu},
    {"kimi", "Kimi（月之暗面）", "MOONSHOT_API_KEY", {}, kKimi},
    {"qwen", "通义千问（阿里云百炼）", "DASHSCOPE_API_KEY", {}, kQwen},
    {"doubao", "豆包（火山方舟）", "ARK_API_KEY", {}, kDoubao},
    {"minimax", "MiniMax", "MINIMAX_API_KEY", {}, kMiniMax},
    {"mimo", "小米 MiMo", "MIMO_API_KEY", {}, kMimo},
    {"siliconflow", "硅基流动", "SILICONFLOW_API_KEY", {}, kSiliconFlow},
    {"opencode", "OpenCode Zen / Go", "OPENCODE_API_KEY", kOpenCodePrefixes, kOpenCode},
    {"openrouter", "OpenRouter", "OPENROUTER_API_KEY", kOpenRouterPrefixes, kOpenRouter},
    {"huggingface", "Hugging Face", "HF_TOKEN", kHuggingFacePrefixes, {}},
    {"github", "GitHub", "GITHUB_TOKEN", kGitHubPrefixes, {}},
    {"gitlab", "GitLab", "GITLAB_TOKEN", kGitLabPrefixes, {}},
    {"gitee", "Gitee", none, {}, {}},
    {"slack", "Slack", "SLACK_BOT_TOKEN", kSlackPrefixes, {}},
    {"stripe", "Stripe", "STRIPE_API_KEY", kStripePrefixes, {}},
    {"aws", "AWS", none, kAwsPrefixes, {}},
}};

}  // namespace zq::providers
