// The password field and the generator panel of the account dialogs.

import { useState } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { CheckRow } from '@/components/CheckBox';
import { Input } from '@/components/ui/input';

export function PasswordInput({
  id,
  value,
  onChange,
  autoFocus,
  placeholder,
}: {
  id?: string;
  value: string;
  onChange: (v: string) => void;
  autoFocus?: boolean;
  placeholder?: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div className="relative">
      <Input
        id={id}
        type={shown ? 'text' : 'password'}
        autoComplete="new-password"
        spellCheck={false}
        className="pr-10 font-mono"
        autoFocus={autoFocus}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <button
        type="button"
        tabIndex={-1}
        aria-label={shown ? '隐藏' : '显示'}
        title={shown ? '隐藏' : '显示'}
        className="absolute top-1/2 right-2 -translate-y-1/2 p-1 text-[var(--ink-3)] hover:text-[var(--ink)]"
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <EyeOff size={15} /> : <Eye size={15} />}
      </button>
    </div>
  );
}

export const GEN_MIN = 8;
export const GEN_MAX = 64;

export function GeneratorPanel({
  length,
  symbols,
  onLength,
  onSymbols,
}: {
  length: number;
  symbols: boolean;
  onLength: (n: number) => void;
  onSymbols: (on: boolean) => void;
}) {
  return (
    <div data-testid="generator" className="flex flex-col gap-2 rounded-xl bg-[var(--bg-soft)] px-3 py-2.5">
      <label className="flex items-center gap-3 text-[12.5px] text-[var(--ink-2)]">
        长度
        <input
          type="range"
          aria-label="长度"
          min={GEN_MIN}
          max={GEN_MAX}
          step={1}
          value={length}
          onChange={(e) => onLength(Number(e.target.value))}
          className="flex-1 accent-[var(--brand)]"
        />
        <span data-testid="gen-length" className="w-6 text-right font-mono text-[var(--ink)]">
          {length}
        </span>
      </label>
      <CheckRow id="gen-symbols" checked={symbols} onChange={onSymbols}>
        包含符号（!@#$%^&* 等，个别网站不接受时关掉）
      </CheckRow>
      <p data-testid="gen-hint" className="text-[11.5px] text-[var(--ink-3)]">
        大小写字母、数字{symbols ? '、符号' : ''}各至少一个，去掉了 0 / O、1 / l / I 这些容易认错的字符。在本机生成后直接保存，并复制到剪贴板。
      </p>
    </div>
  );
}
