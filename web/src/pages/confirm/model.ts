// What the confirmation window shows of a waiting signing request.

export type ConfirmAnswer = 'deny' | 'once' | 'remember';

export interface SignRequest {
  id: number;
  key_id?: string;
  key_name: string;
  fingerprint: string;
  app: string | null;
  commands: string[];
  origin: string;
  host: string | null;
  forwarded: boolean;
  locked: boolean;
  deadline: number;
  /** The client's executable: what a remembered answer is kept for. */
  exe?: string | null;
}

export interface PendingView {
  request: SignRequest;
  queued: number;
}

/** Enter is ignored this long after a request first shows. */
export const ENTER_DELAY_MS = 1_000;

/** "{program} 请求使用私钥": the application, else the first command, else "未知程序". */
export function confirmTitle(r: Pick<SignRequest, 'app' | 'commands'>): string {
  const program = r.app || r.commands[0] || '未知程序';
  return `${program} 请求使用私钥`;
}

/** Whole seconds left until the deadline, rounded up, never below 0. */
export function confirmSeconds(deadline: number, now: number): number {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

export function enterAllowed(shownSince: number, now: number): boolean {
  return now - shownSince >= ENTER_DELAY_MS;
}
