import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, type EventEnvelope } from './bridge';

/** A bridge whose outgoing messages are collected, parsed, for the test to answer. */
function setUp() {
  const sent: Record<string, unknown>[] = [];
  const bridge = createBridge((text) => sent.push(JSON.parse(text)));
  const reply = (id: unknown, value: unknown) => bridge.receive({ type: 'reply', id, ok: true, value });
  return { bridge, sent, reply };
}

describe('requests', () => {
  it.each([
    {
      name: 'invoke',
      call: (b: ReturnType<typeof createBridge>) => b.invoke('start_download'),
      message: { type: 'invoke', cmd: 'start_download', args: {} },
    },
    {
      name: 'invoke with arguments',
      call: (b: ReturnType<typeof createBridge>) => b.invoke('close_app', { now: true }),
      message: { type: 'invoke', cmd: 'close_app', args: { now: true } },
    },
    {
      name: 'minimizeWindow',
      call: (b: ReturnType<typeof createBridge>) => b.minimizeWindow(),
      message: { type: 'window', op: 'minimize' },
    },
    {
      name: 'startDragging',
      call: (b: ReturnType<typeof createBridge>) => b.startDragging(),
      message: { type: 'window', op: 'start_dragging' },
    },
    {
      name: 'listen',
      call: (b: ReturnType<typeof createBridge>) => b.listen('done', () => {}),
      message: { type: 'listen', event: 'done' },
    },
  ])('$name sends its message with a fresh id', ({ call, message }) => {
    const { bridge, sent } = setUp();
    void call(bridge);
    void call(bridge);
    expect(sent).toEqual([
      { ...message, id: 1 },
      { ...message, id: 2 },
    ]);
  });

  it('routes replies by id, in whatever order they come', async () => {
    const { bridge, reply } = setUp();
    const first = bridge.invoke('a');
    const second = bridge.invoke('b');
    reply(2, 'two');
    reply(1, { one: 1 });
    await expect(first).resolves.toEqual({ one: 1 });
    await expect(second).resolves.toBe('two');
  });

  it('rejects with the error text of a refusal', async () => {
    const { bridge } = setUp();
    const call = bridge.invoke('Close_App');
    bridge.receive({ type: 'reply', id: 1, ok: false, error: 'unknown command: Close_App' });
    await expect(call).rejects.toThrow(new Error('unknown command: Close_App'));
  });

  it('rejects when the message cannot be sent', async () => {
    const bridge = createBridge(() => {
      throw new TypeError('no handler');
    });
    await expect(bridge.minimizeWindow()).rejects.toThrow('no handler');
  });

  it('accepts the shell message as JSON text too, and ignores replies nobody waits for', async () => {
    const { bridge, reply } = setUp();
    const call = bridge.invoke('x');
    reply(99, 'stray');
    bridge.receive(JSON.stringify({ type: 'reply', id: 1, ok: true, value: null }));
    await expect(call).resolves.toBeNull();
  });
});

describe('events', () => {
  it('delivers events to the subscription the shell assigned, including one right after the reply', async () => {
    const { bridge, reply } = setUp();
    const progress: EventEnvelope<unknown>[] = [];
    const done: EventEnvelope<unknown>[] = [];
    const subscribed = bridge.listen('download-progress', (e) => progress.push(e));
    void bridge.listen('done', (e) => done.push(e));
    reply(1, 7);
    // Delivered before the page's promise continuation has had a chance to run.
    bridge.receive({ type: 'event', event: 'download-progress', id: 7, payload: { downloaded: 1, total: 2 } });
    reply(2, 8);
    bridge.receive({ type: 'event', event: 'done', id: 8, payload: null });
    bridge.receive({ type: 'event', event: 'download-progress', id: 9, payload: 'not ours' });

    await subscribed;
    expect(progress).toEqual([{ event: 'download-progress', id: 7, payload: { downloaded: 1, total: 2 } }]);
    expect(done).toEqual([{ event: 'done', id: 8, payload: null }]);
  });

  it('stops delivering after unlisten and tells the shell', async () => {
    const { bridge, sent, reply } = setUp();
    const handler = vi.fn();
    const subscribed = bridge.listen('error', handler);
    reply(1, 3);
    const unlisten = await subscribed;

    const ended = unlisten();
    bridge.receive({ type: 'event', event: 'error', id: 3, payload: 'late' });
    expect(sent[1]).toEqual({ type: 'unlisten', id: 2, event: 'error', subscription: 3 });
    reply(2, null);
    await expect(ended).resolves.toBeUndefined();
    expect(handler).not.toHaveBeenCalled();
  });

  it('rejects a subscription whose id is not a number', async () => {
    const { bridge, reply } = setUp();
    const subscribed = bridge.listen('done', () => {});
    reply(1, 'seven');
    await expect(subscribed).rejects.toThrow('Invalid subscription id for done');
  });
});

describe('the page instance', () => {
  // Each test imports a fresh copy of the module into its own `window`.
  beforeEach(() => vi.resetModules());
  afterEach(() => vi.unstubAllGlobals());

  it('posts through the shell message handler and installs the receiver on import', async () => {
    const posted: string[] = [];
    const page: Partial<Window> = {
      webkit: { messageHandlers: { kalmira: { postMessage: (text: string) => posted.push(text) } } },
    };
    vi.stubGlobal('window', page);
    const bridge = await import('./bridge');

    const call = bridge.invoke('start_download');
    expect(posted).toEqual(['{"type":"invoke","id":1,"cmd":"start_download","args":{}}']);
    page.__kalmiraReceive!({ type: 'reply', id: 1, ok: true, value: null });
    await expect(call).resolves.toBeNull();
  });

  it('fails requests instead of throwing when there is no shell', async () => {
    vi.stubGlobal('window', {});
    const bridge = await import('./bridge');
    await expect(bridge.minimizeWindow()).rejects.toThrow('The native bridge is not available');
  });
});
