import { Copy, KeyRound } from 'lucide-react';
import { BrandTitle } from '@/components/BrandTitle';
import { useShortcutInfo } from '@/hooks';
import { acceleratorText } from '@/lib/shortcuts';
import { toneStyle, type Tone } from '@/lib/tones';

export function OnboardingHero() {
  const { panelAccel } = useShortcutInfo();
  return (
    <section className="relative flex flex-col overflow-hidden bg-[var(--bg-soft)]/60 p-9">
      <BrandTitle />
      <div className="relative z-10 mt-10">
        <p className="flex items-center gap-2 text-[12px] font-medium tracking-[0.12em] text-[var(--brand-ink)]">
          <span aria-hidden className="size-1.5 rounded-full bg-[var(--brand)]" />
          零知识 · 端到端加密
        </p>
        <h1 className="mt-3 text-[34px] leading-[1.2] font-semibold text-[var(--ink)]">
          你的每一把钥匙，
          <br />
          <span className="text-[var(--brand)]">只属于你</span>
        </h1>
        <p className="mt-4 text-[14px] leading-relaxed text-[var(--ink-2)]">
          API Key、私钥、仓库和私人文件，在本机加密后才会离开这台电脑。
          <br />
          服务器只保存密文，任何人都看不到明文。
        </p>
        <SampleKeysCard />
        {panelAccel && (
          <p className="mt-5 text-[13px] text-[var(--ink-2)]" data-testid="hero-shortcut">
            <KeyRound aria-hidden size={14} className="mr-1 inline text-[var(--brand)]" /> 全局快捷键{' '}
            <b className="font-mono font-medium text-[var(--ink)]">{acceleratorText(panelAccel)}</b>，3 秒拿到要用的 Key。
          </p>
        )}
      </div>
      <div className="relative z-10 mt-auto flex justify-between pt-6 text-[11.5px] text-[var(--ink-3)]">
        <span>安心地写代码，把钥匙交给保险库。</span>
        <span className="tracking-[0.14em]">YOUR KEYS · YOUR VAULT</span>
      </div>
      <div className="sidebar-mountains pointer-events-none" aria-hidden />
    </section>
  );
}

const SAMPLES: { letter: string; tone: Tone; name: string; masked: string }[] = [
  { letter: 'O', tone: 'green', name: 'OpenAI · 个人项目', masked: 'sk-proj-••••8fQ2' },
  { letter: 'A', tone: 'amber', name: 'Anthropic · 工作', masked: 'sk-ant-••••Xk4c' },
  { letter: 'D', tone: 'blue', name: 'DeepSeek', masked: 'sk-••••a91e' },
];

/** A decorative card; it reacts to nothing. */
function SampleKeysCard() {
  return (
    <div
      aria-hidden
      className="card mt-6 hidden max-w-[380px] rotate-[1.2deg] p-3.5 [@media(min-height:700px)]:block"
    >
      <div className="mb-2 flex items-center gap-1.5 text-[12px] font-medium text-[var(--ink)]">
        <KeyRound size={13} /> API Keys
        <span className="chip ml-1 h-5 bg-[var(--bg-soft)] text-[10.5px] text-[var(--ink-3)]">示例</span>
      </div>
      {SAMPLES.map((s) => (
        <div key={s.name} className="flex items-center gap-2.5 border-t border-[var(--line)] py-2 first-of-type:border-t-0">
          <span className="flex size-7 items-center justify-center rounded-lg text-[12px] font-semibold" style={toneStyle[s.tone]}>
            {s.letter}
          </span>
          <div className="min-w-0 flex-1">
            <div className="text-[12.5px] text-[var(--ink)]">{s.name}</div>
            <div className="masked text-[11px] text-[var(--ink-3)]">{s.masked}</div>
          </div>
          <span className="chip h-5 bg-[var(--brand-soft)] text-[10.5px] text-[var(--brand-ink)]">复制</span>
        </div>
      ))}
      <p className="mt-1 flex items-center gap-1 text-[11px] text-[var(--green)]">
        <Copy size={11} /> 已复制 · 30 秒后自动清空剪贴板
      </p>
    </div>
  );
}
