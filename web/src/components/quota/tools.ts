// The local coding tools whose logins the quota worker borrows: what each is,
// how to install it and log in, what it cannot measure, and the words for
// each login state. Also the hints for providers measured with an API key.

import { timestampText } from '@/lib/quota';

export type ToolKey = 'claude-code' | 'codex' | 'kimi-code';

export type ToolState = 'not_found' | 'not_logged_in' | 'api_key_mode' | 'logged_out' | 'expired' | 'ready' | 'locked';

/** One tool as `quota_tools` answers it. */
export interface ToolStatus {
  source: ToolKey | string;
  state: ToolState | string;
  binary: string | null;
  expires_at: number | null;
}

export interface GuideStep {
  text: string;
  command?: string;
}

export interface ToolEntry {
  name: string;
  command: string;
  about: string;
  install: GuideStep[];
  login: GuideStep[];
  limits: string[];
}

export const LocalToolCatalogue: Record<ToolKey, ToolEntry> = {
  'claude-code': {
    name: 'Claude Code',
    command: 'claude',
    about: '借用本机 Claude Code 的订阅登录（Pro / Max），查询 5 小时、每周和 Opus 额度。只读取登录信息，不替它续期。',
    install: [{ text: '安装 Claude Code（也可以用官网的安装脚本）', command: 'npm install -g @anthropic-ai/claude-code' }],
    login: [{ text: '运行 claude，输入 /login，选择用 Claude 账号（Pro / Max 订阅）登录', command: 'claude' }],
    limits: [
      '登录 token 会定期过期，只有 Claude Code 运行时才会自动续期。一段时间没用 Claude Code，这里会显示“数据过期”，打开 claude 随便用一下就能恢复。',
      'Torvanel 不替它续期：自行续期可能让 Claude Code 那边的登录失效。',
      // Claude Code on Linux keeps its login in a plain file, not a keychain.
      'Linux 上登录信息在 ~/.claude/.credentials.json，直接读取，不会弹窗。',
      '用 Console API Key（按量计费）登录的 Claude Code 没有订阅额度可查。',
    ],
  },
  codex: {
    name: 'Codex',
    command: 'codex',
    about: '借用本机 Codex 的 ChatGPT 登录（Plus / Pro / Team），查询 5 小时、每周额度和 Credits 余额。Codex 桌面版和 CLI 共用这份登录。',
    install: [{ text: '安装 Codex CLI（或安装 Codex 桌面版）', command: 'npm install -g @openai/codex' }],
    login: [{ text: '运行下面的命令，在浏览器里用 ChatGPT 账号登录（不要选 API Key）', command: 'codex login' }],
    limits: [
      'ChatGPT 登录的 token 会过期，Codex 运行时会自动续期。很久没用 Codex 时这里会显示“数据过期”，打开 codex 用一下即可。',
      '用 OpenAI API Key 登录的 Codex 查不到 ChatGPT 订阅的额度。',
      '账号属于多个工作区时，查的是 Codex 当前登录的那个工作区。',
    ],
  },
  'kimi-code': {
    name: 'Kimi Code CLI',
    command: 'kimi',
    about: '借用本机 Kimi Code CLI 的登录，查询 Kimi Code 会员的 5 小时、每周、每月额度和加油包。',
    install: [{ text: '安装 Kimi Code（kimi 命令），安装方法见 Kimi Code 官网' }],
    login: [{ text: '运行 kimi，输入 /login 按提示登录', command: 'kimi' }],
    limits: [
      'Kimi CLI 的登录 token 只有 15 分钟，只在 kimi 运行时续期。kimi 没在用的时候，这里大部分时间会显示“数据过期”。',
      '更推荐用 Kimi Code 会员 Key（以 sk-kimi- 开头，在 Kimi Code 控制台创建）：在 API Keys 里添加，接入方式选“Kimi Code”，再在这个订阅里选它。',
      'Torvanel 不替它续期：自行续期会让 kimi 被登出。',
      '这个接口还在验证中（标“实验”），数值以 Kimi Code 控制台为准。',
    ],
  },
};

export function toolEntry(key: string): ToolEntry | null {
  return (LocalToolCatalogue as Record<string, ToolEntry | undefined>)[key] ?? null;
}

/** The hint shown where a provider's API key is chosen or has failed. */
export const ProviderKeyHints: Record<string, string> = {
  kimi: '需要 Kimi Code 会员 Key（以 sk-kimi- 开头，在 Kimi Code 控制台创建）；开放平台按量计费的 Key 看不到会员额度。没有开通会员的账号会显示“没有开通”。',
  opencode: '需要 OpenCode 的 Key（以 sk-oc- 开头，在 opencode.ai 控制台创建），只有订阅了 OpenCode Go 的账号查得到。',
  zhipu: '需要智谱开放平台（国内）或 Z.ai（国际版）的 API Key，账号要开通 GLM Coding Plan；国际版接口还没有实测过。',
  deepseek: '任意一条 DeepSeek API Key。查的是账户余额（按量计费），不是订阅额度。',
};

export type ToolTone = 'green' | 'amber' | 'red' | 'gray';

const CHIP_TEXT: Record<ToolState, string> = {
  not_found: '未安装',
  not_logged_in: '未登录',
  api_key_mode: 'API Key 登录',
  logged_out: '已登出',
  expired: 'token 已过期',
  ready: '已登录',
  locked: '已登录',
};

export function localToolChipText(status: Pick<ToolStatus, 'state'>): string {
  return CHIP_TEXT[status.state as ToolState] ?? status.state;
}

export function localToolStatus(status: ToolStatus, now: number = Date.now()): { text: string; tone: ToolTone } {
  const entry = toolEntry(status.source);
  const name = entry?.name ?? status.source;
  const time = status.expires_at !== null ? timestampText(status.expires_at, now) : null;
  switch (status.state) {
    case 'not_found':
      return { text: `本机没有找到 ${name}`, tone: 'gray' };
    case 'not_logged_in':
      return { text: `${name} 还没有登录`, tone: 'amber' };
    case 'api_key_mode':
      return { text: `${name} 登录的是 API Key，不是订阅账号，查不到订阅额度`, tone: 'red' };
    case 'logged_out':
      return { text: `${name} 的登录已被作废（被登出过），需要重新登录`, tone: 'red' };
    case 'expired':
      return {
        text: `登录 token ${time !== null ? `已于 ${time} ` : '已'}过期，打开 ${entry?.command ?? status.source} 用一下即可恢复`,
        tone: 'amber',
      };
    case 'ready':
      return { text: time !== null ? `已登录 · token ${time} 过期` : '已登录', tone: 'green' };
    // Only where the login sits in a keychain; kept for a back end that reports it.
    case 'locked':
      return { text: '已登录（登录信息在钥匙串里，查询时读取）', tone: 'green' };
    default:
      return { text: status.state, tone: 'gray' };
  }
}

export function guideSteps(status: Pick<ToolStatus, 'source' | 'state'>): GuideStep[] {
  const entry = toolEntry(status.source);
  if (!entry) return [];
  switch (status.state) {
    case 'not_found':
      return [...entry.install, ...entry.login];
    case 'not_logged_in':
    case 'logged_out':
    case 'api_key_mode':
      return entry.login;
    case 'expired':
      return [{ text: `打开 ${entry.name} 用一下，它会自动续期`, command: entry.command }];
    default:
      return [];
  }
}

/** A login that looks fine here but that the service refused. */
export function isRejectedLogin(status: Pick<ToolStatus, 'state'>, rejected: boolean): boolean {
  return rejected && (status.state === 'ready' || status.state === 'locked' || status.state === 'expired');
}

/** The steps the guide lists: a refused login always needs logging in again. */
export function shownSteps(status: Pick<ToolStatus, 'source' | 'state'>, rejected: boolean): GuideStep[] {
  if (isRejectedLogin(status, rejected)) return toolEntry(status.source)?.login ?? [];
  return guideSteps(status);
}
