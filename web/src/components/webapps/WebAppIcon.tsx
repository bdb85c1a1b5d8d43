import type { WebAppConfig } from '@/bridge';
import { cx } from '@/lib/cx';
import { toneStyle } from '@/lib/tones';
import { webAppLetter, webAppTone } from '@/lib/webapps';

export type WebAppIconSize = 24 | 28 | 36 | 48;

/** A soft-cornered square with the web app's letter, coloured by its address. */
export function WebAppIcon({ app, size, className }: { app: Pick<WebAppConfig, 'name' | 'url'>; size: WebAppIconSize; className?: string }) {
  const tone = webAppTone(app.url);
  return (
    <span
      aria-hidden
      data-webapp-icon
      data-tone={tone}
      className={cx('inline-flex shrink-0 items-center justify-center font-bold', className)}
      style={{ ...toneStyle[tone], width: size, height: size, borderRadius: Math.round(size * 0.28), fontSize: Math.round(size * 0.42) }}
    >
      {webAppLetter(app)}
    </span>
  );
}
