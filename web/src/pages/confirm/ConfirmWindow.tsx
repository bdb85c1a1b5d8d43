// The signature confirmation window: the oldest waiting SSH signing request,
// with a live countdown, answered by deny, allow once, or allow and stop
// asking for this key and this program until the vault's lock state changes.

import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import { KeyRound, Terminal, TriangleAlert } from 'lucide-react';
import { api } from '@/bridge';
import { CheckBox } from '@/components/CheckBox';
import { Button } from '@/components/ui/button';
import { useEvents } from '@/hooks/subscribe';
import { cx } from '@/lib/cx';
import { confirmSeconds, confirmTitle, enterAllowed, type ConfirmAnswer, type PendingView, type SignRequest } from './model';

const TICK_MS = 500;

// One line of the request's details: its label, then what it holds.
function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex gap-3">
      <dt className="w-10 shrink-0 text-[var(--ink-3)]">{label}</dt>
      {children}
    </div>
  );
}

export function ConfirmWindow() {
  const [request, setRequest] = useState<SignRequest | null>(null);
  const [queued, setQueued] = useState(0);
  const [remember, setRemember] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const lastId = useRef<number | null>(null);
  const shownSince = useRef(Date.now());
  const current = useRef<SignRequest | null>(null);
  const rememberRef = useRef(false);
  current.current = request;
  rememberRef.current = remember;

  const refetch = useCallback(async () => {
    let view: PendingView | null = null;
    try {
      view = (await api.confirmPending()) as PendingView | null;
    } catch {
      view = null;
    }
    const next = view?.request ?? null;
    const id = next?.id ?? null;
    if (id !== lastId.current) {
      lastId.current = id;
      shownSince.current = Date.now();
      setRemember(false);
    }
    setRequest(next);
    setQueued(view?.queued ?? 0);
  }, []);

  const send = useCallback(
    async (kind: ConfirmAnswer) => {
      const shown = current.current;
      if (!shown) return;
      current.current = null;
      setRequest(null);
      try {
        await api.confirmAnswer(shown.id, kind);
      } catch {
        // The refetch shows the truth.
      }
      await refetch();
    },
    [refetch],
  );

  useEffect(() => {
    void refetch();
  }, [refetch]);
  useEvents(['agent-confirm'], () => void refetch());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        void send('deny');
      } else if (e.key === 'Enter') {
        e.preventDefault();
        // An Enter typed into another program as the window opens must not approve.
        if (!enterAllowed(shownSince.current, Date.now())) return;
        void send(rememberRef.current ? 'remember' : 'once');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [send]);

  if (!request) {
    return (
      <div data-window="confirm" className="flex h-full items-center justify-center bg-[var(--bg)] select-none">
        <p className="text-[13px] text-[var(--ink-3)]">没有待确认的请求</p>
      </div>
    );
  }

  const seconds = confirmSeconds(request.deadline, now);
  const urgent = seconds <= 10;
  return (
    <div data-window="confirm" className="flex h-full flex-col gap-3 bg-[var(--bg)] p-5 select-none">
      <header className="flex items-center gap-3">
        <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-[var(--teal-soft)] text-[var(--teal)]">
          <KeyRound size={20} aria-hidden />
        </div>
        <div className="min-w-0">
          <h1 data-testid="confirm-title" className="truncate text-[15px] font-semibold text-[var(--ink)]">
            {confirmTitle(request)}
          </h1>
          <p className="text-[12px] text-[var(--ink-3)]">
            {request.locked ? '保险库已锁定，按“锁定后继续提供”签名' : '通过 Torvanel 的 SSH Agent 签名'}
          </p>
        </div>
      </header>

      <dl className="flex flex-col gap-2 rounded-[var(--radius)] border border-[var(--line)] bg-[var(--card)] p-3 text-[13px]">
        <Row label="私钥">
          <dd className="min-w-0">
            <div className="truncate text-[var(--ink)]">{request.key_name}</div>
            <div data-testid="confirm-fingerprint" className="truncate font-mono text-[11px] text-[var(--ink-3)]">
              {request.fingerprint}
            </div>
          </dd>
        </Row>
        {request.commands.length > 0 && (
          <Row label="程序">
            <dd data-testid="confirm-commands" className="flex min-w-0 items-center gap-1.5 font-mono text-[12px] text-[var(--ink)]">
              <Terminal size={13} aria-hidden className="shrink-0 text-[var(--ink-3)]" />
              <span className="truncate">{request.commands.join(' → ')}</span>
            </dd>
          </Row>
        )}
        {request.exe && (
          <Row label="路径">
            <dd data-testid="confirm-exe" className="min-w-0 break-all font-mono text-[11px] text-[var(--ink-2)]">
              {request.exe}
            </dd>
          </Row>
        )}
        {request.host && (
          <Row label="主机">
            <dd data-testid="confirm-host" className="truncate font-mono text-[12px] text-[var(--ink)]">
              {request.host}
            </dd>
          </Row>
        )}
      </dl>

      {request.forwarded && (
        <p
          data-testid="confirm-forwarded"
          className="flex items-start gap-2 rounded-[var(--radius)] bg-[var(--amber-soft)] p-2.5 text-[12px] text-[var(--amber)]"
        >
          <TriangleAlert size={14} aria-hidden className="mt-0.5 shrink-0" />
          这个请求经 Agent 转发（ssh -A）从别的机器过来。那台机器上的管理员也能发起这种请求。
        </p>
      )}

      <div className="flex items-start gap-2">
        <CheckBox checked={remember} onChange={setRemember} labelledBy="confirm-remember" className="mt-0.5" />
        <span id="confirm-remember" className="cursor-pointer text-[13px] text-[var(--ink-2)]" onClick={() => setRemember(!remember)}>
          {request.locked ? '保险库锁定期间' : '本次解锁期间'}，<b className="text-[var(--ink)]">{request.origin}</b> 使用这把私钥不再询问
        </span>
      </div>

      <footer className="mt-auto flex items-center gap-2">
        <span data-testid="confirm-countdown" className={cx('flex-1 text-[12px]', urgent ? 'text-[var(--amber)]' : 'text-[var(--ink-3)]')}>
          {seconds} 秒后自动拒绝
          {queued > 1 && ` · 还有 ${queued - 1} 个请求`}
        </span>
        <Button variant="outline" onClick={() => void send('deny')}>
          拒绝
        </Button>
        <Button onClick={() => void send(remember ? 'remember' : 'once')}>允许</Button>
      </footer>
    </div>
  );
}
