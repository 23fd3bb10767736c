import { appSettings } from './appSettings';
import { plainDecimal, roundHalfUp, roundToTenth } from './decimalFormat';

export interface RateUpdate {
  /** Displayed rate in megabits per second, as text. */
  speed: string;
  /** Progress in percent, 0 to 100, unrounded. */
  percentage: number;
}

/** Bits in the megabit that the rate is counted in (2^20, not 10^6). */
const bitsPerMegabit = 1024 * 1024;
/** Bytes in the megabyte of the size label (10^6, not 2^20). */
const bytesPerKilobyte = 1000;

/**
 * Measures the transfer rate from successive byte counts and smooths it twice: a moving mean of
 * the recent samples, then a blend that moves 30 % of the way from the shown value to that mean.
 * Times are whole milliseconds since the epoch from `now`.
 */
export class TransferRateMeter {
  /** `downloaded` at the last full update. */
  lastProgress = 0;
  /** Time of the last full update, or of the last reset. */
  lastTimestamp: number;
  /** The most recent rate samples in megabits per second, oldest first. */
  speedSamples: number[] = [];
  /** The smoothed rate, rounded to one decimal. */
  lastDisplayedSpeed = 0;
  /** Time of the last full update. */
  lastUpdateTime = 0;
  /** Least number of milliseconds between two full updates. */
  readonly updateInterval = 200;

  private readonly now: () => number;
  private readonly maxSamples: number;

  constructor(now: () => number = () => Date.now(), maxSamples: number = appSettings.download.speedSamples) {
    this.now = now;
    this.maxSamples = maxSamples;
    this.lastTimestamp = now();
  }

  update(downloaded: number, total: number): RateUpdate {
    const now = this.now();
    const percentage = this.percentageCalculation(downloaded, total);
    // Redraws of the rate are limited; the percentage still follows every call.
    if (now - this.lastUpdateTime < this.updateInterval) {
      return { speed: this.formatSpeed(this.lastDisplayedSpeed), percentage };
    }

    const elapsed = now - this.lastTimestamp;
    if (elapsed > 0) {
      const sample = (((downloaded - this.lastProgress) / (elapsed / 1000)) * 8) / bitsPerMegabit;
      this.speedSamples.push(sample);
      if (this.speedSamples.length > this.maxSamples) this.speedSamples.shift();
      let sum = 0;
      for (const value of this.speedSamples) sum += value;
      const average = sum / this.speedSamples.length;
      this.lastDisplayedSpeed = roundToTenth(this.lastDisplayedSpeed * 0.7 + average * 0.3);
    }

    this.lastProgress = downloaded;
    this.lastTimestamp = now;
    this.lastUpdateTime = now;
    return { speed: this.formatSpeed(this.lastDisplayedSpeed), percentage };
  }

  /** Starts measuring afresh from now; the shown rate is kept so that it does not jump to 0. */
  reset(): void {
    this.lastProgress = 0;
    this.lastTimestamp = this.now();
    this.speedSamples = [];
  }

  /** Above 100 a whole number, otherwise the shortest decimal form (12.3, 5, 0). */
  formatSpeed(rate: number): string {
    return plainDecimal(rate > 100 ? roundHalfUp(rate) : rate);
  }

  /** The size in whole decimal megabytes, e.g. "118 MB". */
  formatTotalLabel(total: number): string {
    return `${plainDecimal(roundHalfUp(total / bytesPerKilobyte / bytesPerKilobyte))} MB`;
  }

  /** done as a percentage of total, at most 100; 0 when the total is unknown (0). */
  percentageCalculation(done: number, total: number): number {
    return total > 0 ? Math.min((done / total) * 100, 100) : 0;
  }
}
