// Decrypted thumbnails held as object URLs, one per item, for one visit of
// the files page. Every URL it creates it also revokes: when replaced, when
// its item is dropped, when the cache is cleared, or at once when a newer
// request for the same item has overtaken the answer it was made for.

export type ThumbFetch = (id: string) => Promise<Uint8Array>;

interface Entry {
  key: string;
  url: string | null;
  /** The generation of the last finished load; −1 before the first. */
  generation: number;
  /** "{key}#{generation}" while a request runs. */
  pending: string | null;
}

export interface UrlMaker {
  create: (blob: Blob) => string;
  revoke: (url: string) => void;
}

const browserUrls: UrlMaker = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};

export class ThumbnailCache {
  private entries = new Map<string, Entry>();
  private listeners = new Set<() => void>();
  private gen = 0;

  constructor(
    private readonly fetchThumb: ThumbFetch,
    private readonly urls: UrlMaker = browserUrls,
  ) {}

  get generation(): number {
    return this.gen;
  }

  /** The URL (or null for none) once a first load finished; undefined before. */
  peek(id: string): string | null | undefined {
    const e = this.entries.get(id);
    return e && e.generation >= 0 ? e.url : undefined;
  }

  ensure(id: string, key: string): void {
    const token = `${key}#${this.gen}`;
    const e = this.entries.get(id);
    if (e && (e.pending === token || (e.pending === null && e.key === key && e.generation === this.gen))) return;
    const entry = e ?? { key, url: null, generation: -1, pending: null };
    entry.pending = token;
    this.entries.set(id, entry);
    const generation = this.gen;
    this.fetchThumb(id).then(
      (bytes) => this.settle(id, token, key, generation, bytes.length > 0 ? bytes : null),
      () => this.settle(id, token, key, generation, null),
    );
  }

  private settle(id: string, token: string, key: string, generation: number, bytes: Uint8Array | null): void {
    const url = bytes ? this.urls.create(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' })) : null;
    const e = this.entries.get(id);
    if (!e || e.pending !== token) {
      if (url) this.urls.revoke(url);
      return;
    }
    if (e.url && e.url !== url) this.urls.revoke(e.url);
    e.key = key;
    e.url = url;
    e.generation = generation;
    e.pending = null;
    this.notify();
  }

  /** Asks every shown thumbnail to load again; the old images stay until then. */
  invalidate(): void {
    this.gen++;
    this.notify();
  }

  /** Drops and revokes every entry whose id is not in `ids`. */
  retain(ids: ReadonlySet<string>): void {
    for (const [id, e] of this.entries) {
      if (ids.has(id)) continue;
      if (e.url) this.urls.revoke(e.url);
      this.entries.delete(id);
    }
  }

  clear(): void {
    for (const e of this.entries.values()) if (e.url) this.urls.revoke(e.url);
    this.entries.clear();
    this.gen++;
    this.notify();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}
