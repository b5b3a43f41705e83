// What the Charts tab says and decides apart from drawing: the status line,
// a drawing failure's lines, where "Play selection" starts and the name of
// an exported drawing. Pure, so it is tested in Node.

import { counted } from '../store/format';

export const NOTHING_RENDERED = 'Nothing rendered yet. Render (F5) and the charts appear here.';
export const ONE_RENDER_MODE = 'One render, every 100 ms';
export const EVERY_RENDER_MODE = 'Every render';
export const HISTORY_FILE = 'history';

// Where "Play selection" starts: this long before the earliest selected
// row, so the ear catches the moment arriving.
export const LEAD_IN_SECONDS = 0.1;

// "<n> rows" while nothing is filtered out by a view, then
// "<selected> of <rows> rows selected".
export function statusText(rows: number, selected: number, filtered: boolean): string {
  return filtered ? `${selected} of ${counted(rows, 'row')} selected` : counted(rows, 'row');
}

// The engine's failure as the producer reads it: its message's first line
// (an invalid specification carries its problems apart), then one line per
// problem.
export function drawFailureLines(error: unknown): string[] {
  const message = error instanceof Error ? error.message : String(error);
  const problems = problemsOf(error);
  if (problems.length === 0) return [`vistaro could not draw this: ${message}`];
  const head = message.split('\n')[0];
  return [`vistaro could not draw this: ${head}`, ...problems.map((p) => `${p.path}: ${p.message}`)];
}

function problemsOf(error: unknown): { path: string; message: string }[] {
  const list = error && typeof error === 'object' ? (error as { problems?: unknown }).problems : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (p): p is { path: string; message: string } =>
      !!p && typeof p === 'object' && typeof (p as { path?: unknown }).path === 'string' && typeof (p as { message?: unknown }).message === 'string',
  );
}

// A render's frames that could not be fetched or do not read.
export function framesFailure(revision: string, message: string): string {
  return `could not read the frames of ${revision}: ${message}`;
}

export const NOT_FRAMES = 'they are not per-frame measurements';

// The song time "Play selection" starts from: the earliest time among the
// selected rows less the lead-in, never before the song's start; null when
// no selected row has a time.
export function playStart(selectedRows: ArrayLike<number>, times: readonly number[]): number | null {
  let earliest = Infinity;
  for (let i = 0; i < selectedRows.length; i++) {
    const t = times[selectedRows[i]];
    if (Number.isFinite(t) && t < earliest) earliest = t;
  }
  return earliest === Infinity ? null : Math.max(0, earliest - LEAD_IN_SECONDS);
}

// "<revision or history>.svg", with what a file name cannot hold replaced.
export function svgFileName(revision: string | null): string {
  const base = (revision ?? HISTORY_FILE).replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_');
  return `${base || HISTORY_FILE}.svg`;
}
