// A strip view spreads the points of a band by a hash of the row index, not
// a random number, so a row lands at the same height on every mount and in
// every export.

const GOLDEN = 2654435761;

// ((i + 1) × 2654435761 mod 2^32) / 2^32 − 0.5, in [−0.5, 0.5).
export function jitter(row: number): number {
  return (Math.imul(row + 1, GOLDEN) >>> 0) / 4294967296 - 0.5;
}

export const JITTER_SPREAD = 0.7;

// The vertical position of a row in a band of the given centre and height.
export function jitteredY(row: number, bandCentre: number, bandHeight: number): number {
  return bandCentre + JITTER_SPREAD * bandHeight * jitter(row);
}
