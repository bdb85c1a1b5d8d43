import { AppLogo } from './AppLogo';

export const TAGLINE = 'DEVELOPER SECRETS VAULT';

/** The logo with the product name and, small beneath it, the tagline. */
export function BrandTitle({ size = 32 }: { size?: number }) {
  return (
    <div className="flex items-center gap-2.5">
      <AppLogo size={size} />
      <div className="leading-tight">
        <div className="text-[15px] font-semibold text-[var(--ink)]">Torvanel</div>
        <div className="text-[9.5px] tracking-[0.14em] text-[var(--ink-3)]">{TAGLINE}</div>
      </div>
    </div>
  );
}
