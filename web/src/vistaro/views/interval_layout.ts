// The interval view's layout: one horizontal line per row from its low to
// its high value, ordered by label, low and row, in bands per label.

import type { NominalColumn } from '../types';

export interface Band {
  label: number; // code in the label field, -1 without one
  first: number; // first position in the ordered list
  count: number;
  domain: [number, number]; // the band's own scale, used with scale "label"
}

export interface IntervalLayout {
  order: number[]; // row indices; position k of the list is height k
  bands: Band[];
  shared: [number, number];
}

function span(lows: Float64Array, highs: Float64Array, rows: readonly number[]): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const r of rows) {
    lo = Math.min(lo, lows[r], highs[r]);
    hi = Math.max(hi, lows[r], highs[r]);
  }
  if (lo === Infinity) return [0, 1];
  // One unit either side keeps a band of equal ends from collapsing to a point.
  return lo === hi ? [lo - 1, hi + 1] : [lo, hi];
}

export function intervalLayout(lows: Float64Array, highs: Float64Array, label?: NominalColumn): IntervalLayout {
  const rows: number[] = [];
  for (let r = 0; r < lows.length; r++) if (Number.isFinite(lows[r]) && Number.isFinite(highs[r])) rows.push(r);
  const code = (r: number) => (label ? label.codes[r] : -1);
  rows.sort((a, b) => code(a) - code(b) || lows[a] - lows[b] || a - b);
  const bands: Band[] = [];
  let start = 0;
  for (let k = 1; k <= rows.length; k++) {
    if (k < rows.length && code(rows[k]) === code(rows[start])) continue;
    const members = rows.slice(start, k);
    bands.push({ label: code(rows[start]), first: start, count: k - start, domain: span(lows, highs, members) });
    start = k;
  }
  return { order: rows, bands, shared: span(lows, highs, rows) };
}

export function intervalThickness(plotHeight: number, rowCount: number): number {
  return Math.max(1, Math.min(6, (0.6 * plotHeight) / Math.max(1, rowCount)));
}

// A brushed range [a, b] keeps the rows that overlap it: low ≤ b and high ≥ a.
export function overlapRanges(a: number, b: number): { low: [number, number]; high: [number, number] } {
  return { low: [-Infinity, b], high: [a, Infinity] };
}
