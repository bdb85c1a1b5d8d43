export { api, type Api } from './api';
export { onEvent, type EventName } from './events';
export { errorMessage, errorCode } from './errors';
export type { Unsubscribe } from './transport';
export type * from './types';
