// The native side of the bridge, played inside the page: it answers the page's requests as the
// shell does and lets the test send events to the page's subscriptions. The shell's own
// document-start script (drag regions) runs beside it from the shell's source.
import { readFile } from 'node:fs/promises';

export interface FakeNativeOptions {
  /** When set, `start_download` is refused with this text. */
  refuseStartDownload?: string;
}

export interface FakeNative {
  requests: Record<string, unknown>[];
  subscriptions: { event: string; id: number }[];
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __fakeNative: FakeNative;
  }
}

const dragRegionScript = new URL('../../../src/shell/drag_region.js', import.meta.url);

/**
 * The script a page gets before its own: the fake native side, then the shell's drag-region script,
 * in that order, since the latter looks for the message handler once when it starts.
 */
export async function nativeSideScript(options: FakeNativeOptions): Promise<string> {
  return `(${installFakeNative.toString()})(${JSON.stringify(options)});\n${await readFile(dragRegionScript, 'utf8')}`;
}

/** Runs in the page, serialised by `nativeSideScript`. */
export function installFakeNative(options: FakeNativeOptions): void {
  const requests: Record<string, unknown>[] = [];
  const subscriptions: { event: string; id: number }[] = [];
  let nextSubscription = 40;

  // The shell answers from its own main-loop turn, not inside postMessage; a message channel gives
  // that ordering without the page's (faked) timers.
  const channel = new MessageChannel();
  channel.port1.onmessage = (message) => window.__kalmiraReceive?.(message.data);
  const deliver = (message: unknown) => channel.port2.postMessage(message);

  const answer = (request: Record<string, unknown>): { ok: true; value: unknown } | { ok: false; error: string } => {
    switch (request.type) {
      case 'listen': {
        const id = nextSubscription++;
        subscriptions.push({ event: String(request.event), id });
        return { ok: true, value: id };
      }
      case 'unlisten': {
        const at = subscriptions.findIndex((s) => s.id === request.subscription);
        if (at >= 0) subscriptions.splice(at, 1);
        return { ok: true, value: null };
      }
      case 'invoke':
        if (request.cmd === 'start_download' && options.refuseStartDownload) {
          return { ok: false, error: options.refuseStartDownload };
        }
        if (request.cmd === 'start_download' || request.cmd === 'close_app') return { ok: true, value: null };
        return { ok: false, error: `unknown command ${String(request.cmd)}` };
      case 'window':
        if (request.op === 'minimize' || request.op === 'start_dragging') return { ok: true, value: null };
        return { ok: false, error: `window operation ${String(request.op)} is not allowed` };
      default:
        return { ok: false, error: 'bad message' };
    }
  };

  window.webkit = {
    messageHandlers: {
      kalmira: {
        postMessage(text: string) {
          const request = JSON.parse(text) as Record<string, unknown>;
          requests.push(request);
          deliver({ type: 'reply', id: request.id, ...answer(request) });
        },
      },
    },
  };

  window.__fakeNative = {
    requests,
    subscriptions,
    emit(event, payload) {
      for (const s of subscriptions) {
        if (s.event === event) window.__kalmiraReceive?.({ type: 'event', event, id: s.id, payload });
      }
    },
  };
}
