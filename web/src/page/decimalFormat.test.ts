import { describe, expect, it } from 'vitest';
import { plainDecimal, roundHalfUp, roundToTenth } from './decimalFormat';

describe('roundToTenth', () => {
  it.each([
    [0.04, 0],
    [0.05, 0.1], // stored a little above 0.05
    [0.25, 0.3], // stored exactly: a tie goes up
    [0.35, 0.3], // stored a little below 0.35
    [0.75, 0.8],
    [12.04, 12],
    [5.28, 5.3],
    [6.57, 6.6],
    [99.95, 100], // stored a little above 99.95
    [-0.25, -0.2], // a tie goes to the larger value
    [-0.35, -0.3],
    [-0.04, 0],
    [-1.75, -1.7],
    [1e21, 1e21],
  ])('%s rounds to %s', (value, rounded) => {
    expect(roundToTenth(value)).toBe(rounded);
  });

  it('never gives negative zero', () => {
    expect(Object.is(roundToTenth(-0.01), 0)).toBe(true);
  });
});

describe('roundHalfUp', () => {
  it.each([
    [0.5, 1],
    [0.49999, 0],
    [117.540219, 118],
    [-2.5, -2],
    [-0.4, 0],
  ])('%s rounds to %s', (value, rounded) => {
    expect(roundHalfUp(value)).toBe(rounded);
  });
});

describe('plainDecimal', () => {
  it.each([
    [12.3, '12.3'],
    [5, '5'],
    [0, '0'],
    [-0, '0'],
    [-7.5, '-7.5'],
    [1e-7, '0.0000001'],
    [1.25e-7, '0.000000125'],
    [-3e-9, '-0.000000003'],
    [1e21, '1000000000000000000000'],
    [1.5e22, '15000000000000000000000'],
  ])('%s is written %s', (value, text) => {
    expect(plainDecimal(value)).toBe(text);
  });
});
