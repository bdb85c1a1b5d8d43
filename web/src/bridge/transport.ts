// The one place that knows how a page reaches the back end.
//
// Commands: POST ipc://localhost/<command>. The body is the JSON argument
// object, or raw bytes with extra request headers for the byte-body command.
// A 2xx answer carries the JSON result (an empty body reads as null), or the
// raw bytes for the byte-answer command. Any other status carries the
// failure: a JSON {code, message} object, a JSON string, or plain text.
//
// Events: the native side calls window.__TORVANEL_EVENT__(name, payload) in
// the page. The page installs that function itself (replacing any placeholder
// a user script put there) and fans each emission out to its listeners.

export type JsonArgs = Record<string, unknown>;

export interface CommandCall {
  command: string;
  /** The argument object; absent for a byte body. */
  args?: JsonArgs;
  /** A raw byte body instead of JSON arguments. */
  bytes?: Uint8Array;
  /** Extra request headers (only with a byte body). */
  headers?: Record<string, string>;
  /** The answer is raw bytes instead of JSON. */
  rawAnswer?: boolean;
}

export type EventHandler = (payload: unknown) => void;
export type Unsubscribe = () => void;

export interface Transport {
  invoke(call: CommandCall): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unsubscribe>;
}

type EventDispatch = (name: string, payload: unknown) => void;

declare global {
  interface Window {
    __TORVANEL_EVENT__?: EventDispatch;
  }
}

const IPC_BASE = 'ipc://localhost/';

/** Reads the failure carried by a non-2xx answer, as the dispatcher wrote it. */
export function failureFromBody(text: string, status: number): unknown {
  if (text.length === 0) return `请求失败（${status}）`;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === 'string') return value;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) return value;
  } catch {
    // Not JSON: the framework's own plain-text failure.
  }
  return text;
}

async function ipcInvoke(call: CommandCall): Promise<unknown> {
  const init: RequestInit = { method: 'POST' };
  if (call.bytes !== undefined) {
    init.headers = { 'content-type': 'application/octet-stream', ...call.headers };
    init.body = call.bytes as Uint8Array<ArrayBuffer>;
  } else {
    init.headers = { 'content-type': 'application/json' };
    init.body = JSON.stringify(call.args ?? {});
  }
  let response: Response;
  try {
    response = await fetch(IPC_BASE + call.command, init);
  } catch (e) {
    // The request never reached the back end: plain text, no code.
    throw e instanceof Error ? e.message : String(e);
  }
  if (!response.ok) {
    throw failureFromBody(await response.text(), response.status);
  }
  if (call.rawAnswer) {
    return new Uint8Array(await response.arrayBuffer());
  }
  const text = await answerText(response);
  return text.length === 0 ? null : (JSON.parse(text) as unknown);
}

/** The answer's text; long answers come gzip-compressed and marked by this header. */
const PACKED = 'x-zq-encoding';

async function answerText(response: Response): Promise<string> {
  if (response.headers.get(PACKED) !== 'gzip' || !response.body) return response.text();
  return new Response(response.body.pipeThrough(new DecompressionStream('gzip'))).text();
}

const listeners = new Map<string, Set<EventHandler>>();

function dispatch(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  // A copy, so a handler that unsubscribes does not disturb this emission.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      // One failing listener must not keep the event from the others.
      console.error(`event ${name}:`, e);
    }
  }
}

function installDispatch(): void {
  if (typeof window !== 'undefined' && window.__TORVANEL_EVENT__ !== dispatch) {
    window.__TORVANEL_EVENT__ = dispatch;
  }
}

async function ipcListen(event: string, handler: EventHandler): Promise<Unsubscribe> {
  installDispatch();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  // Each subscription is its own entry, even for the same handler twice.
  const entry: EventHandler = (payload) => handler(payload);
  set.add(entry);
  return () => {
    listeners.get(event)?.delete(entry);
  };
}

export const ipcTransport: Transport = { invoke: ipcInvoke, listen: ipcListen };

// The native side's user script puts a placeholder dispatch function into
// the page before any page script runs; a page opened in a plain browser
// (development) has none.
const nativeDispatchAtLoad = typeof window !== 'undefined' && typeof window.__TORVANEL_EVENT__ === 'function';

/** Whether the page runs inside the application's window (or over a test transport). */
export function insideApplication(): boolean {
  return current !== ipcTransport || nativeDispatchAtLoad;
}

let current: Transport = ipcTransport;

export function transport(): Transport {
  return current;
}

/** Swaps the transport (tests); returns the one it replaced. */
export function setTransport(next: Transport): Transport {
  const previous = current;
  current = next;
  return previous;
}

// Installed at load so the native side finds the function as soon as the page runs.
installDispatch();
