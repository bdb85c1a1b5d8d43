import { transport, type EventHandler, type Unsubscribe } from './transport';

/** Every event the back end sends to the pages. */
export type EventName =
  | 'agent-changed'
  | 'agent-confirm'
  | 'agent-unlock'
  | 'file-download-progress'
  | 'file-import-progress'
  | 'file-verified'
  | 'files-add'
  | 'files-changed'
  | 'files-transfer'
  | 'items-changed'
  | 'navigate'
  | 'panel-shown'
  | 'preview-open'
  | 'quota-changed'
  | 'repo-batch'
  | 'repo-progress'
  | 'repos-changed'
  | 'secrets-changed'
  | 'shortcuts-changed'
  | 'sync-status'
  | 'update-changed'
  | 'vault-changed'
  | 'webapp-active'
  | 'webapp-url'
  | 'webapps-changed'
  | 'file-drop-enter'
  | 'file-drop-leave'
  | 'file-drop';

/**
 * Subscribes to a back-end event; the handler sees only the payload.
 * Resolves to the unsubscribe function. Emissions before the subscription is
 * in place are not seen, so a state fetches by command when it subscribes.
 */
export function onEvent<T = unknown>(name: EventName, handler: (payload: T) => void): Promise<Unsubscribe> {
  return transport().listen(name, handler as EventHandler);
}
