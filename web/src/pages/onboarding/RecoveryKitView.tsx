import { useState } from 'react';
import { ArrowRight, Printer, TriangleAlert } from 'lucide-react';
import type { CreatedSecrets } from '@/bridge';
import { CheckRow } from '@/components/CheckBox';
import { Button } from '@/components/ui/button';
import { OnboardingHeader, StepIndicator } from './parts';

function SecretBox({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-[12px] border border-[var(--line)] bg-[var(--bg-soft)] px-3 py-2.5">
      <p className="text-[11px] font-medium tracking-wide text-[var(--ink-3)]">{label}</p>
      <p className="selectable mt-1 font-mono text-[17px] leading-snug break-all text-[var(--ink)]" data-testid={label}>
        {value}
      </p>
    </div>
  );
}

/** Shown once, right after creation: the secrets never come back from the back end. */
export function RecoveryKitView({ secrets, onDone }: { secrets: CreatedSecrets; onDone: () => void }) {
  const [saved, setSaved] = useState(false);
  return (
    <div>
      <StepIndicator current={2} />
      <OnboardingHeader eyebrow="SAVE YOUR RECOVERY KIT" title="保存恢复信息" />
      <p className="mb-4 -mt-3 text-[13px] leading-relaxed text-[var(--ink-2)]">
        以下内容<b className="text-[var(--ink)]">只显示这一次</b>
        ，请抄写或打印后离线保存。在新电脑上登录需要 Secret Key；忘记主密码时需要恢复码。
      </p>
      <div className="flex flex-col gap-3">
        <SecretBox label="Secret Key" value={secrets.secret_key} />
        {secrets.recovery_code && <SecretBox label="恢复码" value={secrets.recovery_code} />}
        <p className="flex items-start gap-1.5 text-[12.5px] text-[var(--red)]">
          <TriangleAlert aria-hidden size={14} className="mt-0.5 shrink-0" />
          主密码、Secret Key、恢复码全部丢失 = 数据永久无法恢复，任何人（包括服务器管理员）都帮不了你。
        </p>
        <CheckRow id="kit-saved" checked={saved} onChange={setSaved}>
          我已离线保存以上内容，并理解丢失后无法恢复
        </CheckRow>
        <div className="mt-1 flex gap-2">
          <Button variant="outline" className="no-print h-11" onClick={() => window.print()}>
            <Printer size={16} aria-hidden /> 打印
          </Button>
          <Button className="h-11 flex-1" disabled={!saved} onClick={onDone}>
            开始使用 <ArrowRight size={16} aria-hidden />
          </Button>
        </div>
      </div>
    </div>
  );
}
