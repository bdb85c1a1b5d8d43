// Provider labels and tones, and the tile colour of providers not listed.

import type { Tone } from './tones';

const PROVIDERS: Record<string, { label: string; tone: Tone }> = {
  claude: { label: 'Claude', tone: 'amber' },
  codex: { label: 'ChatGPT / Codex', tone: 'green' },
  openai: { label: 'OpenAI', tone: 'green' },
  anthropic: { label: 'Anthropic', tone: 'amber' },
  google: { label: 'Google Gemini', tone: 'blue' },
  xai: { label: 'xAI', tone: 'neutral' },
  mistral: { label: 'Mistral', tone: 'amber' },
  groq: { label: 'Groq', tone: 'red' },
  openrouter: { label: 'OpenRouter', tone: 'violet' },
  deepseek: { label: 'DeepSeek', tone: 'blue' },
  kimi: { label: 'Kimi（月之暗面）', tone: 'teal' },
  zhipu: { label: 'GLM（智谱 / Z.ai）', tone: 'brand' },
  qwen: { label: '通义千问（阿里云百炼）', tone: 'violet' },
  doubao: { label: '豆包（火山方舟）', tone: 'blue' },
  minimax: { label: 'MiniMax', tone: 'red' },
  mimo: { label: '小米 MiMo', tone: 'amber' },
  siliconflow: { label: '硅基流动', tone: 'violet' },
  opencode: { label: 'OpenCode Zen / Go', tone: 'neutral' },
  huggingface: { label: 'Hugging Face', tone: 'amber' },
  github: { label: 'GitHub', tone: 'neutral' },
  gitlab: { label: 'GitLab', tone: 'amber' },
  gitee: { label: 'Gitee', tone: 'red' },
  slack: { label: 'Slack', tone: 'violet' },
  stripe: { label: 'Stripe', tone: 'violet' },
  aws: { label: 'AWS', tone: 'amber' },
};

/** The provider's display name; the key itself when it is not listed. */
export function providerLabel(provider: string | null | undefined): string {
  if (!provider) return '';
  return PROVIDERS[provider.toLowerCase()]?.label ?? provider;
}

/** The listed tone of a provider key, or undefined. */
export function providerTone(provider: string | null | undefined): Tone | undefined {
  return provider ? PROVIDERS[provider.toLowerCase()]?.tone : undefined;
}

const HASH_TONES: Tone[] = ['brand', 'green', 'blue', 'violet', 'amber', 'teal'];

/** A stable 32-bit string hash: h = h * 31 + code, per character. */
export function stringHash(text: string): number {
  let h = 0;
  for (const ch of text) {
    h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  }
  return h;
}

/** The tile tone of a mark key: the listed tone, else one of six by hash. */
export function markTone(key: string): Tone {
  return providerTone(key) ?? HASH_TONES[stringHash(key) % HASH_TONES.length]!;
}

function firstChar(text: string): string | undefined {
  const trimmed = text.trim();
  return trimmed.length > 0 ? Array.from(trimmed)[0] : undefined;
}

/** The key, tone and letter of a provider mark. */
export function providerMark(
  provider: string | null | undefined,
  fallback: string | null | undefined,
): { key: string; tone: Tone; letter: string } {
  const key = provider ? provider.toLowerCase() : fallback ? fallback.toLowerCase() : '?';
  const letter = (firstChar(providerLabel(provider)) ?? firstChar(fallback ?? '') ?? '?').toUpperCase();
  return { key, tone: markTone(key), letter };
}
