// A transport for tests: records every call, answers from a table or with a
// failure, and emits events to the listeners subscribed through it.

import type { CommandCall, EventHandler, Transport } from '../../src/bridge/transport';

export interface StubTransport extends Transport {
  calls: CommandCall[];
  /** Answers for commands by name (a value, or a function of the call). */
  answers: Map<string, unknown | ((call: CommandCall) => unknown)>;
  /** Failures for commands by name: the call rejects with this value. */
  failures: Map<string, unknown>;
  /**
   * When set, a command with neither an answer nor a failure is refused with
   * the dispatcher's plain-text unknown-command failure, as commands that the
   * back end does not have yet are.
   */
  unknownFails: boolean;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function createStubTransport(): StubTransport {
  const listeners = new Map<string, Set<EventHandler>>();
  const stub: StubTransport = {
    calls: [],
    answers: new Map(),
    failures: new Map(),
    unknownFails: false,
    async invoke(call) {
      stub.calls.push(call);
      if (stub.failures.has(call.command)) throw stub.failures.get(call.command);
      if (stub.unknownFails && !stub.answers.has(call.command)) throw `Command ${call.command} not found`;
      const answer = stub.answers.get(call.command);
      return typeof answer === 'function' ? (answer as (c: CommandCall) => unknown)(call) : (answer ?? null);
    },
    async listen(event, handler) {
      const entry: EventHandler = (p) => handler(p);
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(entry);
      return () => void listeners.get(event)?.delete(entry);
    },
    emit(event, payload = null) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  return stub;
}
