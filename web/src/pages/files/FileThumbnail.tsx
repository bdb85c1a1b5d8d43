// A file's thumbnail from the page's cache, its type tile when it has none,
// and the lock badge of a sensitive file. The back end blurs the bytes of a
// sensitive file until the user has verified; nothing is blurred here.

import { createContext, useContext, useEffect, useSyncExternalStore } from 'react';
import { Lock } from 'lucide-react';
import { FileTypeTile } from '@/components/FileTypeTile';
import { Tooltip } from '@/components/ui/tooltip';
import { cx } from '@/lib/cx';
import type { ThumbnailCache } from './thumbnailCache';

export const ThumbCacheContext = createContext<ThumbnailCache | null>(null);

export function SensitiveMarker({ small = false }: { small?: boolean }) {
  return (
    <Tooltip label="高敏感：缩略图模糊显示，打开前需要验证">
      <span
        role="img"
        aria-label="高敏感"
        data-testid="sensitive-marker"
        className={cx(
          'absolute flex items-center justify-center rounded-full bg-black/55 text-white backdrop-blur-sm',
          small ? 'top-0.5 right-0.5 size-3.5' : 'top-1.5 right-1.5 size-6',
        )}
      >
        <Lock aria-hidden size={small ? 8 : 12} />
      </span>
    </Tooltip>
  );
}

const noop = () => () => {};

export function FileThumbnail({
  id,
  updatedAt,
  hasThumb,
  mime,
  category,
  sensitive,
  fit = 'cover',
  iconSize = 'large',
  className,
}: {
  id: string;
  updatedAt: number;
  hasThumb: boolean;
  mime: string;
  category: string;
  sensitive: boolean;
  fit?: 'cover' | 'contain';
  iconSize?: 'large' | 'small';
  className?: string;
}) {
  const cache = useContext(ThumbCacheContext);
  const key = String(updatedAt);
  const generation = useSyncExternalStore(cache ? (l) => cache.subscribe(l) : noop, () => cache?.generation ?? 0);
  const url = useSyncExternalStore(cache ? (l) => cache.subscribe(l) : noop, () =>
    cache && hasThumb ? cache.peek(id) : null,
  );
  useEffect(() => {
    if (cache && hasThumb) cache.ensure(id, key);
  }, [cache, hasThumb, id, key, generation]);

  return (
    <div className={cx('relative flex items-center justify-center overflow-hidden bg-[var(--bg-soft)]', className)}>
      {url === undefined ? (
        <div aria-hidden data-testid="thumb-skeleton" className="size-full animate-pulse bg-[var(--line)]" />
      ) : url ? (
        <img
          src={url}
          alt=""
          draggable={false}
          data-testid="thumb-img"
          className={cx('pointer-events-none size-full', fit === 'cover' ? 'object-cover' : 'object-contain')}
        />
      ) : (
        <FileTypeTile mime={mime} category={category} size={iconSize === 'large' ? 'lg' : 'sm'} />
      )}
      {sensitive && <SensitiveMarker small={iconSize === 'small'} />}
    </div>
  );
}
