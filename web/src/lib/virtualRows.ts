// Lists that can hold thousands of rows put only the rows in view, and a few
// around them, into the page; every row is measured once shown, so rows of
// different heights keep their designed look. A list may scroll by itself or
// sit inside a scrolling ancestor (the accounts inside the detail pane).
//
// Asking a row entering the page for its box lays out the whole page inside
// the change that brought it (every keystroke of a filter above the list).
// A list whose rows come in a few shapes of one height each says so: a row
// is then placed at the height measured for its shape, asked for only for
// the first row of each shape, and its own size comes from the resize
// observer when the page is laid out anyway.
//
// Markup: the element given `listRef` is the positioning box (height
// `totalSize`, position relative); each shown row is absolutely placed at
// `top(row)`, carries `data-index` and gets `measure` as its ref.

import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range, type VirtualItem } from '@tanstack/react-virtual';

/** Rows painted beyond each edge of the view. */
const OVERSCAN = 6;

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

export interface VirtualRowsOptions {
  count: number;
  /** A first guess of a row's height in pixels, before it is measured. */
  estimateSize: (index: number) => number;
  /** Space between rows in pixels (a flex gap in the unvirtualised design). */
  gap?: number;
  /** Stable keys (row ids), so a measured height follows its row through filters. */
  getItemKey: (index: number) => string;
  /** A row kept in the page even out of view (the one an aria-activedescendant names). */
  pinned?: number;
  /**
   * Rows of one shape are one height (the same lines shown): the first one
   * measured gives the height of the others before they are measured.
   * Without it every row is measured as it enters the page.
   */
  shapeOf?: (index: number) => string;
}

export function useVirtualRows({ count, estimateSize, gap = 0, getItemKey, pinned, shapeOf }: VirtualRowsOptions) {
  const [list, setList] = useState<HTMLElement | null>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  // Where the list starts inside its scrolling box (padding, or what the
  // ancestor shows above the list), so rows and scrolls line up.
  const [margin, setMargin] = useState(0);

  useLayoutEffect(() => setScroller(list && scrollParent(list)), [list]);
  // Read before the list's first paint, then whenever the list or what the
  // box holds changes size: a resize observer reports once the page is laid
  // out, so these reads force no layout. Reading after every render did, on
  // every keystroke of a filter above the list.
  useLayoutEffect(() => {
    if (!list || !scroller) return;
    const read = () =>
      setMargin(Math.round(list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop));
    read();
    const observer = new ResizeObserver(read);
    observer.observe(list);
    for (const child of scroller.children) observer.observe(child);
    return () => observer.disconnect();
  }, [list, scroller]);

  // Height per row shape, as last measured.
  const measured = useRef(new Map<string, number>());

  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller,
    estimateSize: (index) => (shapeOf && measured.current.get(shapeOf(index))) ?? estimateSize(index),
    gap,
    overscan: OVERSCAN,
    scrollMargin: margin,
    getItemKey,
    // Heights unrounded: rows of 84.25 pixels counted as 84 would drift a
    // pixel every four rows, and a row scrolled to the edge would be cut.
    measureElement: (el, entry, instance) => {
      const index = instance.indexFromElement(el);
      const shape = shapeOf && index >= 0 && index < count ? shapeOf(index) : undefined;
      if (!entry) {
        const known = instance.itemSizeCache.get(getItemKey(index)) ?? (shape === undefined ? undefined : measured.current.get(shape));
        if (known !== undefined) return known;
      }
      const size = entry?.borderBoxSize[0]?.blockSize ?? el.getBoundingClientRect().height;
      if (shape !== undefined) measured.current.set(shape, size);
      return size;
    },
    rangeExtractor: useCallback(
      (range: Range) => {
        const shown = defaultRangeExtractor(range);
        if (pinned === undefined || pinned < 0 || pinned >= range.count || shown.includes(pinned)) return shown;
        return [...shown, pinned].sort((a, b) => a - b);
      },
      [pinned],
    ),
  });

  // A row asked for by the keyboard takes the focus once it is in the page.
  const pendingFocus = useRef<{ index: number; selector: string } | null>(null);
  const focusPending = useCallback(() => {
    const want = pendingFocus.current;
    if (!want || !list) return;
    const el = list.querySelector<HTMLElement>(`[data-index="${want.index}"] ${want.selector}`);
    if (!el) return;
    pendingFocus.current = null;
    el.focus();
  }, [list]);
  useLayoutEffect(focusPending);

  /** Scrolls row `index` into view (only as far as needed). */
  const reveal = useCallback(
    (index: number) => {
      if (index >= 0 && index < count) virtualizer.scrollToIndex(index, { align: 'auto' });
    },
    [virtualizer, count],
  );

  /**
   * Up/Down/Home/End on a row's focusable part (`selector`) move the focus to
   * the neighbouring, first or last row, scrolling it in: rows beyond the
   * view are not in the page for Tab to reach.
   */
  const onKeyDown = useCallback(
    (selector: string) => (e: KeyboardEvent<HTMLElement>) => {
      const target = e.target as HTMLElement;
      if (!target.matches(selector)) return;
      // Keys pressed faster than rows are painted count from the row still
      // waiting for the focus, so none of them is lost.
      const at = pendingFocus.current?.index ?? Number(target.closest<HTMLElement>('[data-index]')?.dataset.index);
      if (Number.isNaN(at)) return;
      const next =
        e.key === 'ArrowDown' ? Math.min(at + 1, count - 1)
        : e.key === 'ArrowUp' ? Math.max(at - 1, 0)
        : e.key === 'Home' ? 0
        : e.key === 'End' ? count - 1
        : null;
      if (next === null) return;
      e.preventDefault();
      pendingFocus.current = { index: next, selector };
      // A row in the page scrolls itself into view as it takes the focus;
      // one beyond is scrolled to first and focused once painted.
      focusPending();
      if (pendingFocus.current) reveal(next);
    },
    [count, reveal, focusPending],
  );

  return {
    listRef: setList,
    rows: virtualizer.getVirtualItems(),
    totalSize: virtualizer.getTotalSize(),
    top: (row: VirtualItem) => row.start - margin,
    measure: virtualizer.measureElement,
    reveal,
    onKeyDown,
  };
}
