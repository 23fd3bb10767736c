// Turns the native side's provisioning events into the four values the view shows, starts
// provisioning shortly after the page is mounted, and handles the two title-bar buttons.
import type { EventHandler, Unlisten } from '../lib/bridge';
import { appSettings } from './appSettings';
import { commandNames } from './commandNames';
import { eventNames, type DownloadProgressPayload, type ExtractProgressPayload } from './eventNames';
import type { TransferRateMeter } from './TransferRateMeter';

export interface PageState {
  /** Error text; when not empty the view shows the error look and the text itself. */
  error: string;
  /** Rate text; when empty the view shows "--" without a unit. */
  speedMb: string;
  /** How full the bar is, 0 to 100, unrounded. */
  percentage: number;
  /** Size label under the rate. */
  totalLabel: string;
  /** When the size label was last refreshed from a download event (ms since the epoch). */
  lastTotalLabelUpdate: number;
}

export function createPageState(): PageState {
  return { error: '', speedMb: '', percentage: 0, totalLabel: '', lastTotalLabelUpdate: 0 };
}

/** The part of the native bridge that the page uses. */
export interface PageBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  minimizeWindow(): Promise<void>;
}

export interface PageControllerOptions {
  /** Written by the controller; the view reads it. */
  state: PageState;
  bridge: PageBridge;
  meter: TransferRateMeter;
  now?: () => number;
  console?: Pick<Console, 'log' | 'error'>;
}

export interface PageController {
  /** Subscribes and schedules the start; returns a function that cancels the pending start. */
  mount(): () => void;
  setupListeners(): Promise<void>;
  initDownload(): Promise<void>;
  requestClose(): void;
  minimize(): void;
  onDownloadProgress(payload: DownloadProgressPayload): void;
  onExtractProgress(payload: ExtractProgressPayload): void;
  onError(message: string): void;
  onRunning(): void;
  onDone(): void;
}

/** The size label is refreshed at most this often during the download (strictly more than). */
const totalLabelInterval = 200;

/** The text of a rejection: an Error's message, or the rejected value itself. */
function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function ignoreFailure(): void {
  // Nothing to show: minimising is cosmetic, and closing ends the page anyway.
}

export function createPageController(options: PageControllerOptions): PageController {
  const { state, bridge, meter } = options;
  const now = options.now ?? (() => Date.now());
  const log = options.console ?? console;

  const controller: PageController = {
    mount() {
      // The start does not wait for the subscriptions: events sent before a subscription is in
      // place are lost, and the page does not wait longer than the fixed delay.
      void controller.setupListeners();
      const timer = setTimeout(() => void controller.initDownload(), appSettings.download.initialDelay);
      return () => clearTimeout(timer);
    },

    async setupListeners() {
      try {
        await bridge.listen<DownloadProgressPayload>(eventNames.downloadProgress, (e) =>
          controller.onDownloadProgress(e.payload),
        );
        await bridge.listen<ExtractProgressPayload>(eventNames.extractProgress, (e) =>
          controller.onExtractProgress(e.payload),
        );
        await bridge.listen<string>(eventNames.error, (e) => controller.onError(e.payload));
        await bridge.listen<null>(eventNames.running, () => controller.onRunning());
        await bridge.listen<null>(eventNames.done, () => controller.onDone());
      } catch (error) {
        log.error('Failed to setup listeners:', error);
      }
    },

    async initDownload() {
      log.log('Инициализация загрузки...');
      state.error = '';
      meter.reset();
      state.speedMb = '';
      try {
        const result = await bridge.invoke(commandNames.startDownload);
        const empty = result === null || result === undefined || result === '';
        log.log('Результат запуска:', empty ? 'успешно' : result);
      } catch (error) {
        log.error('Ошибка инициализации загрузки:', error);
        state.error = errorText(error);
        state.speedMb = 'ERR';
      }
    },

    requestClose() {
      bridge.invoke(commandNames.closeApp).catch(ignoreFailure);
    },

    minimize() {
      bridge.minimizeWindow().catch(ignoreFailure);
    },

    onDownloadProgress({ downloaded, total }) {
      const time = now();
      const { speed, percentage } = meter.update(downloaded, total);
      state.speedMb = speed;
      state.percentage = percentage;
      if (time - state.lastTotalLabelUpdate > totalLabelInterval) {
        state.totalLabel = meter.formatTotalLabel(total);
        state.lastTotalLabelUpdate = time;
      }
    },

    onExtractProgress({ processed, total }) {
      // No rate while unpacking; the bar starts over with the extraction's own progress.
      state.speedMb = '--';
      state.percentage = meter.percentageCalculation(processed, total);
      state.totalLabel = meter.formatTotalLabel(total);
    },

    onError(message) {
      state.speedMb = 'ERR';
      state.error = message;
    },

    onRunning() {
      // The launcher is being started; the page shows nothing new until `done`.
    },

    onDone() {
      controller.requestClose();
    },
  };
  return controller;
}
