// The grid the views are laid out in, their default heights, the status
// line's text and when a change of width rebuilds the views.

import type { ChartSpec, Table, ViewSpec } from './types';
import { counted } from '../store/format';

export const GAP = 12;
export const MIN_CHART_WIDTH = 320;
export const RESIZE_THRESHOLD = 20;
export const RESIZE_DELAY_MS = 150;

export function layoutColumns(spec: ChartSpec): number {
  return spec.layout?.columns ?? Math.min(3, spec.views.length);
}

export function columnWidth(elementWidth: number, columns: number): number {
  return (Math.max(MIN_CHART_WIDTH, elementWidth) - GAP * (columns - 1)) / columns;
}

// How many columns a view spans: its own span, whole, at most the layout's.
export function viewSpan(view: ViewSpec, columns: number): number {
  return Math.max(1, Math.min(columns, Math.floor(view.span ?? 1)));
}

export function viewWidth(elementWidth: number, columns: number, span: number): number {
  return span * columnWidth(elementWidth, columns) + GAP * (span - 1) - 2;
}

function categories(table: Table, field: string | undefined): number {
  const column = field ? table.columns.get(field) : undefined;
  return column?.kind === 'nominal' ? column.labels.length : 0;
}

const clamp = (lo: number, value: number, hi: number) => Math.min(hi, Math.max(lo, value));

// A view's height: its own, else its type's default.
export function viewHeight(view: ViewSpec, table: Table): number {
  if (view.height !== undefined) return view.height;
  switch (view.type) {
    case 'scatter':
      return 320;
    case 'histogram':
      return 200;
    case 'bars':
      return clamp(120, 22 * categories(table, view.field), 420);
    case 'density':
      return 300;
    case 'scatter3d':
      return 360;
    case 'strip':
      return clamp(120, 30 * categories(table, view.y), 480);
    case 'interval':
      return clamp(120, 8 * table.rows + 6 * categories(table, view.label), 520);
    case 'matrix':
      return clamp(80, 26 * categories(table, view.y), 480);
    default:
      return 300;
  }
}

export function statusText(selected: number, rows: number, elapsed: number | null, locale?: string): string {
  const count = (n: number) => n.toLocaleString(locale);
  let text = `${count(selected)} of ${counted(rows, 'row', 'rows', count(rows))} selected`;
  if (elapsed !== null) {
    const ms = elapsed.toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    text += ` · crossfilter ${ms} ms`;
  }
  return text;
}

// A change of width small enough to keep the views as drawn.
export function resizeRebuilds(builtWidth: number, width: number): boolean {
  return Math.abs(width - builtWidth) >= RESIZE_THRESHOLD;
}
