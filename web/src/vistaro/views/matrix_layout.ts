// The matrix view's cells: one per (x, y) pair met in the data, filled by
// its count on the Blues scheme.

import { interpolateBlues } from 'd3-scale-chromatic';

export const MATRIX_DARK_TEXT = '#1d1f24';

// No fill for an empty cell; else Blues at 0.15 + 0.85 × count / largest.
export function cellFill(count: number, largest: number): string | null {
  if (!(count > 0)) return null;
  return interpolateBlues(0.15 + (0.85 * count) / Math.max(1, largest));
}

// White on the dark end of the scheme, dark text on the light end.
export function cellTextColour(count: number, largest: number): string {
  return count > 0.45 * largest ? '#ffffff' : MATRIX_DARK_TEXT;
}

export function cellShowsCount(width: number, height: number): boolean {
  return width >= 26 && height >= 13;
}

export interface Cell {
  code: number; // the pair's code in the view's dimension
  column: number; // x category code
  row: number; // y category code
}

export function matrixCells(pairs: ReadonlyArray<readonly [number, number]>): Cell[] {
  return pairs.map(([column, row], code) => ({ code, column, row }));
}

export function cellsInColumn(cells: readonly Cell[], column: number): number[] {
  return cells.filter((c) => c.column === column).map((c) => c.code);
}

export function cellsInRow(cells: readonly Cell[], row: number): number[] {
  return cells.filter((c) => c.row === row).map((c) => c.code);
}

// Cuts an x label to a whole number of 7 px characters that fits the column.
export function fitLabel(text: string, columnWidth: number): string {
  const fits = Math.floor(columnWidth / 7);
  if (text.length <= fits) return text;
  return fits <= 1 ? '…' : `${text.slice(0, fits - 1)}…`;
}

// Position of category i of n in a band of `extent` px: gaps of 0.04 of a
// step, half of one at either end.
export function bandCell(i: number, n: number, extent: number): { start: number; size: number } {
  const step = extent / Math.max(1, n);
  return { start: i * step + 0.02 * step, size: 0.96 * step };
}
