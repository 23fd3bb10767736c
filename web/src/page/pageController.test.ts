import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventHandler, Unlisten } from '../lib/bridge';
import { createPageController, createPageState, type PageBridge, type PageState } from './pageController';
import { TransferRateMeter } from './TransferRateMeter';

const start = Date.UTC(2025, 0, 1);

/** A native side that the test controls: subscriptions wait until the test settles them. */
class FakeBridge implements PageBridge {
  readonly handlers = new Map<string, EventHandler<unknown>>();
  /** Subscriptions asked for and not yet settled, in order. */
  readonly waiting: { event: string; accept(): void; refuse(error: Error): void }[] = [];
  readonly requested: string[] = [];
  readonly invoked: string[] = [];
  readonly minimized: number[] = [];
  /** What each command answers; an Error rejects. */
  answers = new Map<string, unknown>();
  settleAutomatically = true;

  invoke<T = unknown>(cmd: string): Promise<T> {
    this.invoked.push(cmd);
    const answer = this.answers.has(cmd) ? this.answers.get(cmd) : null;
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer as T);
  }

  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    this.requested.push(event);
    return new Promise((resolve, reject) => {
      const entry = {
        event,
        accept: () => {
          this.handlers.set(event, handler as EventHandler<unknown>);
          resolve(async () => void this.handlers.delete(event));
        },
        refuse: reject,
      };
      if (this.settleAutomatically) entry.accept();
      else this.waiting.push(entry);
    });
  }

  minimizeWindow(): Promise<void> {
    this.minimized.push(Date.now());
    return Promise.resolve();
  }

  emit(event: string, payload: unknown): void {
    this.handlers.get(event)?.({ event, id: 1, payload });
  }

  /** Settles the oldest waiting subscription and lets the controller ask for the next one. */
  async settleNext(error?: Error): Promise<void> {
    const entry = this.waiting.shift();
    if (!entry) throw new Error('no subscription is waiting');
    if (error) entry.refuse(error);
    else entry.accept();
    await vi.advanceTimersByTimeAsync(0);
  }
}

function setUp() {
  const bridge = new FakeBridge();
  const state: PageState = createPageState();
  const log = { log: vi.fn(), error: vi.fn() };
  const meter = new TransferRateMeter();
  const controller = createPageController({ state, bridge, meter, console: log });
  return { bridge, state, log, meter, controller };
}

/** A page mounted and started: subscribed to everything, `start_download` sent. */
async function started() {
  const page = setUp();
  page.controller.mount();
  await vi.advanceTimersByTimeAsync(100);
  return page;
}

beforeEach(() => {
  vi.useFakeTimers({ now: start });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('mounting', () => {
  it('subscribes to the five events one after another', async () => {
    const { bridge, controller } = setUp();
    bridge.settleAutomatically = false;
    controller.mount();
    await vi.advanceTimersByTimeAsync(0);

    const seen: string[][] = [[...bridge.requested]];
    for (let i = 0; i < 5; i++) {
      await bridge.settleNext();
      seen.push([...bridge.requested]);
    }
    const all = ['download-progress', 'extract-progress', 'error', 'running', 'done'];
    expect(seen).toEqual([1, 2, 3, 4, 5, 5].map((n) => all.slice(0, n)));
  });

  it('sends start_download once, 100 ms after mounting, even while subscriptions are pending', async () => {
    const { bridge, controller } = setUp();
    bridge.settleAutomatically = false;
    controller.mount();

    await vi.advanceTimersByTimeAsync(99);
    expect(bridge.invoked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.invoked).toEqual(['start_download']);
    expect(bridge.requested).toEqual(['download-progress']);

    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.invoked).toEqual(['start_download']);
  });

  it.each([
    { failing: 0, made: ['download-progress'] },
    { failing: 2, made: ['download-progress', 'extract-progress', 'error'] },
    { failing: 4, made: ['download-progress', 'extract-progress', 'error', 'running', 'done'] },
  ])('a failed subscription ($failing) stops the later ones', async ({ failing, made }) => {
    const { bridge, controller, log } = setUp();
    bridge.settleAutomatically = false;
    controller.mount();
    await vi.advanceTimersByTimeAsync(0);
    const refusal = new Error('not allowed');
    for (let i = 0; i < failing; i++) await bridge.settleNext();
    await bridge.settleNext(refusal);

    expect(bridge.requested).toEqual(made);
    expect(bridge.waiting).toEqual([]);
    expect(log.error).toHaveBeenCalledExactlyOnceWith('Failed to setup listeners:', refusal);
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.invoked).toEqual(['start_download']);
  });

  it('does not start when unmounted before the delay', async () => {
    const { bridge, controller } = setUp();
    const unmount = controller.mount();
    await vi.advanceTimersByTimeAsync(50);
    unmount();
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.invoked).toEqual([]);
  });
});

describe('initDownload', () => {
  it.each([
    { answer: null, logged: 'успешно' },
    { answer: undefined, logged: 'успешно' },
    { answer: '', logged: 'успешно' },
    { answer: 'started', logged: 'started' },
  ])('logs the answer $answer as $logged', async ({ answer, logged }) => {
    const { bridge, controller, log } = setUp();
    bridge.answers.set('start_download', answer);
    await controller.initDownload();
    expect(log.log.mock.calls).toEqual([['Инициализация загрузки...'], ['Результат запуска:', logged]]);
    expect(log.error).not.toHaveBeenCalled();
  });

  it.each([
    { rejection: new Error('unknown command start_download'), shown: 'unknown command start_download' },
    { rejection: 'refused', shown: 'refused' },
  ])('shows a rejected start ($shown) as the error', async ({ rejection, shown }) => {
    const { bridge, controller, state, log } = setUp();
    bridge.answers.set('start_download', rejection);
    // A rejection that is not an Error still ends up as text.
    bridge.invoke = vi.fn(() => Promise.reject(rejection));
    await controller.initDownload();
    expect(state).toMatchObject({ error: shown, speedMb: 'ERR' });
    expect(log.error).toHaveBeenCalledExactlyOnceWith('Ошибка инициализации загрузки:', rejection);
  });

  it('clears the display and resets the meter before asking', async () => {
    const { controller, state, meter } = setUp();
    Object.assign(state, { error: 'old', speedMb: '3.1' });
    meter.speedSamples.push(5);
    vi.setSystemTime(start + 777);
    const done = controller.initDownload();
    expect(state).toMatchObject({ error: '', speedMb: '' });
    expect(meter.speedSamples).toEqual([]);
    expect(meter.lastTimestamp).toBe(start + 777);
    await done;
  });
});

describe('download-progress', () => {
  type Step = { after: number; downloaded: number; total: number };
  type Shown = Pick<PageState, 'speedMb' | 'percentage' | 'totalLabel'>;

  /** Starts the page at `start` (+100 ms for the delay), then sends each step `after` ms later. */
  async function showAfter(steps: Step[]): Promise<Shown[]> {
    const { bridge, state } = await started();
    const shown: Shown[] = [];
    for (const { after, downloaded, total } of steps) {
      await vi.advanceTimersByTimeAsync(after);
      bridge.emit('download-progress', { downloaded, total });
      shown.push({ speedMb: state.speedMb, percentage: state.percentage, totalLabel: state.totalLabel });
    }
    return shown;
  }

  const MiB = 1024 * 1024;

  it.each([
    {
      name: 'total 0 gives 0 % and 0 MB',
      steps: [{ after: 1000, downloaded: 4096, total: 0 }],
      shown: [{ speedMb: '0', percentage: 0, totalLabel: '0 MB' }],
    },
    {
      name: 'more than the total gives 100 %',
      steps: [{ after: 1000, downloaded: 2_000_000, total: 1_000_000 }],
      shown: [{ speedMb: '4.6', percentage: 100, totalLabel: '1 MB' }],
    },
    {
      name: 'the first event measures from the start and always sets the label',
      steps: [{ after: 500, downloaded: MiB / 2, total: 117_540_219 }],
      // 0.5 MiB in 0.5 s is 8 Mbps; 30 % of it is shown.
      shown: [{ speedMb: '2.4', percentage: (MiB / 2 / 117_540_219) * 100, totalLabel: '118 MB' }],
    },
    {
      name: 'an event in the same millisecond as the start takes no sample',
      steps: [{ after: 0, downloaded: 500_000, total: 1_000_000 }],
      shown: [{ speedMb: '0', percentage: 50, totalLabel: '1 MB' }],
    },
    {
      name: '150 ms later the percentage moves but not the rate; 200 ms later both',
      steps: [
        { after: 1000, downloaded: MiB, total: 4 * MiB },
        { after: 150, downloaded: 2 * MiB, total: 4 * MiB },
        { after: 50, downloaded: 3 * MiB, total: 4 * MiB },
      ],
      shown: [
        { speedMb: '2.4', percentage: 25, totalLabel: '4 MB' },
        { speedMb: '2.4', percentage: 50, totalLabel: '4 MB' },
        // 2 MiB in the 200 ms since the last full update: 80 Mbps; mean 44; 0.7 × 2.4 + 0.3 × 44.
        { speedMb: '14.9', percentage: 75, totalLabel: '4 MB' },
      ],
    },
    {
      name: 'the label waits more than 200 ms, the rate exactly 200 ms',
      steps: [
        { after: 1000, downloaded: 0, total: 1_000_000 },
        { after: 200, downloaded: 0, total: 2_000_000 },
        { after: 1, downloaded: 0, total: 3_000_000 },
      ],
      shown: [
        { speedMb: '0', percentage: 0, totalLabel: '1 MB' },
        { speedMb: '0', percentage: 0, totalLabel: '1 MB' },
        { speedMb: '0', percentage: 0, totalLabel: '3 MB' },
      ],
    },
  ])('$name', async ({ steps, shown }) => {
    expect(await showAfter(steps)).toEqual(shown);
  });
});

describe('the other events', () => {
  it('shows extraction as "--" with its own percentage and total, read as bytes', async () => {
    const { bridge, state } = await started();
    bridge.emit('download-progress', { downloaded: 90, total: 100 });
    bridge.emit('extract-progress', { processed: 30, total: 300 });
    expect(state).toMatchObject({ speedMb: '--', percentage: 10, totalLabel: '0 MB', error: '' });
    bridge.emit('extract-progress', { processed: 58_770_110, total: 117_540_219 });
    expect(state).toMatchObject({ speedMb: '--', totalLabel: '118 MB' });
    expect(state.percentage).toBeCloseTo(50, 5);
  });

  it('keeps the percentage on an error and shows its text', async () => {
    const { bridge, state } = await started();
    bridge.emit('download-progress', { downloaded: 37, total: 100 });
    bridge.emit('error', 'Connection reset by peer (os error 104)');
    expect(state).toMatchObject({
      speedMb: 'ERR',
      error: 'Connection reset by peer (os error 104)',
      percentage: 37,
    });
  });

  it('changes nothing on running and closes on done', async () => {
    const { bridge, state } = await started();
    bridge.emit('extract-progress', { processed: 10, total: 10 });
    const before = { ...state };
    bridge.emit('running', null);
    expect(state).toEqual(before);
    expect(bridge.invoked).toEqual(['start_download']);
    bridge.emit('done', null);
    expect(bridge.invoked).toEqual(['start_download', 'close_app']);
  });
});

describe('buttons', () => {
  it.each([
    { name: 'close', press: 'requestClose' as const, command: 'close_app' },
    { name: 'minimise', press: 'minimize' as const, command: undefined },
  ])('$name works in any state and ignores a refusal', async ({ press, command }) => {
    vi.useRealTimers(); // a real turn of the event loop lets an unhandled rejection surface
    const { bridge, controller, state } = setUp();
    bridge.answers.set('close_app', new Error('refused'));
    bridge.minimizeWindow = vi.fn(() => Promise.reject(new Error('refused')));
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      controller[press]();
      await new Promise((resolve) => setTimeout(resolve, 10));
    } finally {
      process.off('unhandledRejection', unhandled);
    }
    expect(unhandled).not.toHaveBeenCalled();
    expect(state).toEqual(createPageState());
    if (command) expect(bridge.invoked).toEqual([command]);
    else expect(bridge.minimizeWindow).toHaveBeenCalledOnce();
  });
});
