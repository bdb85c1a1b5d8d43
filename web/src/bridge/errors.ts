// Readers for a rejected command. The back end rejects with {code, message};
// the window framework rejects with plain text (no code) before a command runs.

function field(failure: unknown, key: 'code' | 'message'): unknown {
  if (failure !== null && typeof failure === 'object' && key in failure) {
    return (failure as Record<string, unknown>)[key];
  }
  return undefined;
}

/** The failure's message, else the failure itself as text. */
export function errorMessage(failure: unknown): string {
  const message = field(failure, 'message');
  if (message !== undefined) return String(message);
  if (failure !== null && typeof failure === 'object') {
    try {
      return JSON.stringify(failure);
    } catch {
      return String(failure);
    }
  }
  return String(failure);
}

/** The failure's code, or undefined when it has none. */
export function errorCode(failure: unknown): string | undefined {
  const code = field(failure, 'code');
  return code === undefined ? undefined : String(code);
}
