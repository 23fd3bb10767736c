import { describe, expect, it } from 'vitest';
import { TransferRateMeter } from './TransferRateMeter';

/** A meter on a clock that the test moves by hand. */
function meterAt(start: number) {
  const clock = { time: start };
  const meter = new TransferRateMeter(() => clock.time);
  return { meter, clock };
}

/** Bytes that take one second at `megabits` per second (in 2^20-bit megabits). */
const bytesPerSecondAt = (megabits: number) => (megabits * 1024 * 1024) / 8;

describe('formatSpeed', () => {
  it.each([
    [99.9, '99.9'],
    [100, '100'],
    [100.4, '100'],
    [100.5, '101'],
    [100.49999, '100'],
    [12.0, '12'],
    [12.3, '12.3'],
    [5, '5'],
    [0, '0'],
    [0.1, '0.1'],
    [1e-7, '0.0000001'],
    [1e21, '1000000000000000000000'],
  ])('%s is written %s', (rate, text) => {
    expect(new TransferRateMeter().formatSpeed(rate)).toBe(text);
  });
});

describe('formatTotalLabel', () => {
  it.each([
    [117_540_219, '118 MB'],
    [499_999, '0 MB'],
    [500_000, '1 MB'],
    [1_500_000, '2 MB'],
    [2_500_000, '3 MB'],
    [0, '0 MB'],
    [300, '0 MB'],
    [1_048_576, '1 MB'],
  ])('%s bytes give %s', (total, label) => {
    expect(new TransferRateMeter().formatTotalLabel(total)).toBe(label);
  });
});

describe('percentageCalculation', () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [50, 200, 25],
    [200, 200, 100],
    [300, 200, 100],
    [1, 8, 12.5],
    [7, 1000, 0.7000000000000001], // not rounded
  ])('%s of %s is %s percent', (done, total, percent) => {
    expect(new TransferRateMeter().percentageCalculation(done, total)).toBe(percent);
  });
});

describe('update', () => {
  it('measures the first sample from the creation time and blends 30 % of it in', () => {
    const { meter, clock } = meterAt(10_000);
    clock.time += 1000;
    // 8 Mbps for one second; the shown value moves from 0 by 30 % of the way: 2.4.
    expect(meter.update(bytesPerSecondAt(8), bytesPerSecondAt(80))).toEqual({ speed: '2.4', percentage: 10 });
    expect(meter.speedSamples).toEqual([8]);
    expect(meter.lastDisplayedSpeed).toBe(2.4);
  });

  it.each([
    // Each row: Mbps of the seconds in turn, and the shown rates after each full update.
    // The shown rate is 0.7 × shown + 0.3 × mean of all samples, rounded to one decimal.
    { rates: [8, 16], shown: ['2.4', '5.3'] }, // 0.3 × 8; 0.7 × 2.4 + 0.3 × 12 = 5.28
    { rates: [10, 10, 10], shown: ['3', '5.1', '6.6'] }, // 6.57 rounds to 6.6
    { rates: [0.133331298828125], shown: ['0'] }, // smoothed 0.04 is stored as 0
    { rates: [100, 300, 500], shown: ['30', '81', '147'] }, // 146.7: above 100 whole numbers only
  ])('rates $rates are shown as $shown', ({ rates, shown }) => {
    const { meter, clock } = meterAt(0);
    let downloaded = 0;
    const seen = rates.map((rate) => {
      clock.time += 1000;
      downloaded += bytesPerSecondAt(rate);
      return meter.update(downloaded, 1e12).speed;
    });
    expect(seen).toEqual(shown);
  });

  it('takes no sample when the update comes in the same millisecond as the reset', () => {
    const { meter, clock } = meterAt(5_000);
    clock.time = 9_000;
    meter.reset();
    expect(meter.update(4096, 8192)).toEqual({ speed: '0', percentage: 50 });
    expect(meter.speedSamples).toEqual([]);
    // It is still a full update: the next sample is measured from here.
    expect(meter.lastProgress).toBe(4096);
    expect(meter.lastUpdateTime).toBe(9_000);
  });

  it.each([
    { gap: 150, full: false },
    { gap: 199, full: false },
    { gap: 200, full: true },
    { gap: 250, full: true },
  ])('an update $gap ms after a full one is full: $full', ({ gap, full }) => {
    const { meter, clock } = meterAt(0);
    clock.time = 1000;
    const first = meter.update(bytesPerSecondAt(8), bytesPerSecondAt(16));
    clock.time += gap;
    const second = meter.update(bytesPerSecondAt(12), bytesPerSecondAt(16));

    expect(second.percentage).toBe(75); // the percentage follows every call
    if (full) {
      expect(meter.speedSamples).toHaveLength(2);
      expect(meter.lastProgress).toBe(bytesPerSecondAt(12));
      expect(second.speed).not.toBe(first.speed);
    } else {
      expect(second.speed).toBe(first.speed);
      expect(meter.speedSamples).toHaveLength(1);
      expect(meter.lastProgress).toBe(bytesPerSecondAt(8));
      expect(meter.lastTimestamp).toBe(1000);
    }
  });

  it('averages only the most recent 30 samples', () => {
    const { meter, clock } = meterAt(0);
    let downloaded = 0;
    for (let second = 1; second <= 35; second++) {
      clock.time += 1000;
      downloaded += bytesPerSecondAt(second);
      meter.update(downloaded, 1e12);
    }
    expect(meter.speedSamples).toEqual(Array.from({ length: 30 }, (_, i) => i + 6));
  });
});

describe('reset', () => {
  it('restarts the measurement but keeps the shown rate and the time of the last full update', () => {
    const { meter, clock } = meterAt(0);
    clock.time = 1000;
    meter.update(bytesPerSecondAt(8), 1e9);
    clock.time = 1500;
    meter.reset();

    expect(meter.lastProgress).toBe(0);
    expect(meter.lastTimestamp).toBe(1500);
    expect(meter.speedSamples).toEqual([]);
    expect(meter.lastDisplayedSpeed).toBe(2.4);
    expect(meter.lastUpdateTime).toBe(1000);

    // The next sample counts from the reset and from zero bytes: 4 Mbps over half a second.
    clock.time = 2000;
    expect(meter.update(bytesPerSecondAt(2), 1e9).speed).toBe('2.9'); // 0.7 × 2.4 + 0.3 × 4 = 2.88
  });
});
