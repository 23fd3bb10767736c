// Number formatting for the rate card. Rounding works on the exact value that a number holds, so
// that 0.35 (stored as 0.34999…) rounds down while 0.25 (stored exactly) is a tie.

/**
 * Rounds to one decimal place; a value exactly halfway goes to the larger neighbour.
 * Works on the exact binary value, unlike Math.round(x * 10) / 10, whose multiplication rounds.
 */
export function roundToTenth(value: number): number {
  if (!Number.isFinite(value)) return value;
  let rounded: number;
  if (value >= 0) {
    // toFixed picks the nearest decimal to the exact value and, on a tie, the larger one.
    rounded = Number(value.toFixed(1));
  } else {
    // For negatives toFixed rounds the magnitude, so a tie would move away from zero; the larger
    // neighbour is the one nearer zero. A double is a tie at one decimal exactly when it is an odd
    // number of quarters, where the multiplications below are exact.
    const magnitude = -value;
    const quarters = magnitude * 4;
    const isTie = Number.isInteger(quarters) && quarters % 2 === 1;
    rounded = isTie ? -(Math.floor(magnitude * 10) / 10) : -Number(magnitude.toFixed(1));
  }
  return rounded === 0 ? 0 : rounded;
}

/** Rounds to a whole number; a value exactly halfway goes up. */
export function roundHalfUp(value: number): number {
  const rounded = Math.round(value);
  return rounded === 0 ? 0 : rounded;
}

/** Shortest decimal text of a number, never in exponent notation (1e-7 is "0.0000001"). */
export function plainDecimal(value: number): string {
  const text = String(value);
  const exponentAt = text.indexOf('e');
  if (exponentAt < 0) return text;
  const negative = text.startsWith('-');
  const mantissa = text.slice(negative ? 1 : 0, exponentAt);
  const exponent = Number(text.slice(exponentAt + 1));
  const [whole, fraction = ''] = mantissa.split('.');
  const digits = whole + fraction;
  const point = whole.length + exponent;
  let plain: string;
  if (point <= 0) plain = `0.${'0'.repeat(-point)}${digits}`;
  else if (point >= digits.length) plain = digits + '0'.repeat(point - digits.length);
  else plain = `${digits.slice(0, point)}.${digits.slice(point)}`;
  return negative ? `-${plain}` : plain;
}
