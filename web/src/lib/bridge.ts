// The page's side of the native bridge.
//
// Requests go out as JSON text through the message handler that the shell registers in the web
// view; the shell answers by calling `window.__kalmiraReceive` with a reply (matched to its request
// by id) or with an event (matched to a subscription by the id the shell assigned to it).

export interface EventEnvelope<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (envelope: EventEnvelope<T>) => void;
export type Unlisten = () => Promise<void>;

type ReplyMessage =
  | { type: 'reply'; id: number; ok: true; value: unknown }
  | { type: 'reply'; id: number; ok: false; error: string };
type EventMessage = { type: 'event'; event: string; id: number; payload: unknown };
type NativeMessage = ReplyMessage | EventMessage;

interface PendingRequest {
  accept: (value: unknown) => void;
  reject: (error: Error) => void;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  minimizeWindow(): Promise<void>;
  startDragging(): Promise<void>;
  /** Entry point for the shell's messages (installed as `window.__kalmiraReceive`). */
  receive(message: unknown): void;
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

/** A bridge that sends each request's JSON text through `post`. */
export function createBridge(post: (text: string) => void): Bridge {
  let nextId = 1;
  const pending = new Map<number, PendingRequest>();
  const subscriptions = new Map<number, EventHandler<unknown>>();

  // `accept` runs synchronously when the reply arrives, before any later message from the shell
  // is handled; a subscription is registered there so that an event that directly follows its
  // reply is not missed.
  function request<R>(fields: Record<string, unknown>, accept: (value: unknown) => R): Promise<R> {
    const id = nextId++;
    return new Promise<R>((resolve, reject) => {
      pending.set(id, {
        accept: (value) => {
          try {
            resolve(accept(value));
          } catch (error) {
            reject(asError(error));
          }
        },
        reject,
      });
      const { type, ...rest } = fields;
      try {
        post(JSON.stringify({ type, id, ...rest }));
      } catch (error) {
        pending.delete(id);
        reject(asError(error));
      }
    });
  }

  function handleReply(reply: ReplyMessage): void {
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.accept(reply.value);
    else waiting.reject(new Error(reply.error));
  }

  function handleEvent(message: EventMessage): void {
    subscriptions.get(message.id)?.({ event: message.event, id: message.id, payload: message.payload });
  }

  return {
    invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      return request({ type: 'invoke', cmd, args }, (value) => value as T);
    },

    listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      return request({ type: 'listen', event }, (value) => {
        if (typeof value !== 'number') throw new Error(`Invalid subscription id for ${event}`);
        const subscription = value;
        subscriptions.set(subscription, handler as EventHandler<unknown>);
        return async () => {
          subscriptions.delete(subscription);
          await request({ type: 'unlisten', event, subscription }, () => undefined);
        };
      });
    },

    minimizeWindow(): Promise<void> {
      return request({ type: 'window', op: 'minimize' }, () => undefined);
    },

    startDragging(): Promise<void> {
      return request({ type: 'window', op: 'start_dragging' }, () => undefined);
    },

    receive(message: unknown): void {
      const parsed = (typeof message === 'string' ? JSON.parse(message) : message) as NativeMessage;
      if (parsed?.type === 'reply') handleReply(parsed);
      else if (parsed?.type === 'event') handleEvent(parsed);
    },
  };
}

declare global {
  interface Window {
    __kalmiraReceive?: (message: unknown) => void;
    webkit?: { messageHandlers?: { kalmira?: { postMessage(text: string): void } } };
  }
}

const pageBridge = createBridge((text) => {
  // Looked up per message: the shell registers the handler before the page runs, but a page
  // opened outside the shell has none and its requests fail instead of throwing at import.
  const handler = window.webkit?.messageHandlers?.kalmira;
  if (!handler) throw new Error('The native bridge is not available');
  handler.postMessage(text);
});

if (typeof window !== 'undefined') {
  window.__kalmiraReceive = pageBridge.receive;
}

export const { invoke, listen, minimizeWindow, startDragging } = pageBridge;
