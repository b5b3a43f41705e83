// The two charts of the Charts tab as the chart engine takes them: a
// specification over external columns plus the columns themselves. One
// chart is a render's per-frame measurements (with the reference's beside
// them when the session has one), the other the history of all renders.
// Pure: no DOM, no fetching, so it runs and is tested in Node.

import type { RenderReport, Session } from '../api/types';
import { masterMeasurements, measured } from '../store/measures';
import type { ChartSpec, FieldSpec, ViewSpec } from '../vistaro/types';

// The columns of a render's frames.json (or the reference's), one entry per
// tenth of a second.
export interface FrameCurves {
  t: number[];
  bar: number[];
  rms_db: number[];
  peak_db: number[];
  correlation: number[];
  centroid: number[];
  momentary: number[];
  short_term: number[];
  dominant: string[];
}

export type ChartColumns = Record<string, number[] | string[]>;

export interface ChartData {
  spec: ChartSpec;
  columns: ChartColumns;
}

export const NEEDS_TWO_RENDERS = 'Render at least twice to compare revisions.';

// Frames this quiet are silence (before the song starts, after its tail):
// they would only pile up at the floor of every chart.
const SILENCE_DB = -90;
const DEFAULT_RATE = 48000;
const REFERENCE = 'reference';

const NUMBER_CURVES = ['t', 'bar', 'rms_db', 'peak_db', 'correlation', 'centroid', 'momentary', 'short_term'] as const;

// The reply of the frames routes read as curves, or null when it is not
// one (a missing series, a series of another length).
export function readFrameCurves(reply: unknown): FrameCurves | null {
  if (!reply || typeof reply !== 'object') return null;
  const r = reply as Record<string, unknown>;
  const length = Array.isArray(r.t) ? r.t.length : -1;
  if (length < 0) return null;
  for (const name of NUMBER_CURVES) {
    const series = r[name];
    if (!Array.isArray(series) || series.length !== length) return null;
    if (!series.every((v) => typeof v === 'number')) return null;
  }
  const dominant = Array.isArray(r.dominant) ? r.dominant : [];
  return {
    ...(Object.fromEntries(NUMBER_CURVES.map((name) => [name, r[name]])) as Omit<FrameCurves, 'dominant'>),
    // The loudest bus is a label only; a short or odd list must not cost
    // the frames their place in the chart.
    dominant: Array.from({ length }, (_, i) => (typeof dominant[i] === 'string' ? (dominant[i] as string) : '')),
  };
}

const FRAME_FIELDS: Record<string, FieldSpec> = {
  t: { type: 'quantitative', title: 'time in the song (s)' },
  bar: { type: 'quantitative', title: 'bar' },
  momentary: { type: 'quantitative', title: 'momentary loudness (LUFS, floored at the −70 gate)' },
  short_term: { type: 'quantitative', title: 'short-term loudness (LUFS)' },
  rms_db: { type: 'quantitative', title: 'RMS (dBFS)' },
  peak_db: { type: 'quantitative', title: 'sample peak (dBFS)' },
  centroid: { type: 'quantitative', title: 'spectral centroid (Hz)' },
  correlation: { type: 'quantitative', title: 'stereo correlation' },
  source: { type: 'nominal', title: 'source' },
  dominant: { type: 'nominal', title: 'loudest bus (render) or reference' },
};

const FRAME_VIEWS: ViewSpec[] = [
  {
    id: 'time',
    type: 'scatter',
    title: 'short-term loudness over the song',
    x: 't',
    y: 'short_term',
    color: 'source',
    span: 2,
    height: 260,
    pointSize: 2,
  },
  { id: 'source', type: 'bars', field: 'source' },
  { id: 'loudness', type: 'histogram', field: 'momentary', bins: 70 },
  { id: 'tone', type: 'scatter', title: 'brightness against level', x: 'centroid', y: 'rms_db', pointSize: 3 },
  { id: 'dominant', type: 'bars', field: 'dominant' },
  { id: 'stereo', type: 'histogram', field: 'correlation', bins: 50 },
  { id: 'peaks', type: 'histogram', field: 'peak_db', bins: 60 },
  { id: 'space', type: 'scatter3d', title: 'time × brightness × loudness', x: 't', y: 'centroid', z: 'short_term' },
];

export interface FramesInput {
  session: Session | null;
  revision: string;
  render: FrameCurves;
  // The reference's curves, when the session has a reference and they read.
  reference: FrameCurves | null;
}

function emptyFrameColumns(): Record<string, number[]> & { source: string[]; dominant: string[] } {
  const columns = Object.fromEntries(NUMBER_CURVES.map((name) => [name, [] as number[]])) as Record<string, number[]>;
  return Object.assign(columns, { source: [] as string[], dominant: [] as string[] });
}

// One chart over the render's frames and the reference's, each frame a row
// unless it is silence. Reference times are moved to song time by the
// reference's offset, which the session keeps in frames at its own rate.
export function framesChart(input: FramesInput): ChartData {
  const { session, revision, render, reference } = input;
  const columns = emptyFrameColumns();
  const add = (curves: FrameCurves, shift: number, source: string, dominant: (i: number) => string) => {
    for (let i = 0; i < curves.t.length; i++) {
      if (!(curves.rms_db[i] > SILENCE_DB)) continue;
      for (const name of NUMBER_CURVES) columns[name].push(name === 't' ? curves.t[i] + shift : curves[name][i]);
      columns.source.push(source);
      columns.dominant.push(dominant(i));
    }
  };
  add(render, 0, `render ${revision}`, (i) => render.dominant[i]);
  if (reference) add(reference, referenceShift(session), REFERENCE, () => REFERENCE);
  const title = `${session?.name ?? ''} · ${revision}${reference ? ' against the reference' : ''}`;
  return { spec: chartSpec(title, FRAME_FIELDS, FRAME_VIEWS), columns };
}

export function referenceShift(session: Session | null): number {
  const offset = session?.reference?.offset ?? 0;
  const rate = session && session.sample_rate > 0 ? session.sample_rate : DEFAULT_RATE;
  return offset / rate;
}

const HISTORY_FIELDS: Record<string, FieldSpec> = {
  n: { type: 'quantitative', title: 'revision' },
  integrated: { type: 'quantitative', title: 'integrated loudness (LUFS)' },
  true_peak: { type: 'quantitative', title: 'true peak (dBTP, ±0.688)' },
  lra: { type: 'quantitative', title: 'loudness range (LU)' },
  crest: { type: 'quantitative', title: 'crest (dB)' },
  centroid: { type: 'quantitative', title: 'centroid (Hz)' },
  correlation: { type: 'quantitative', title: 'stereo correlation' },
  outside: { type: 'quantitative', title: 'targets outside' },
};

const HISTORY_VIEWS: ViewSpec[] = [
  { id: 'integrated', type: 'scatter', x: 'n', y: 'integrated', color: 'outside', pointSize: 7 },
  { id: 'true_peak', type: 'scatter', x: 'n', y: 'true_peak', color: 'outside', pointSize: 7 },
  { id: 'range', type: 'scatter', x: 'crest', y: 'lra', color: 'n' },
  { id: 'stereo', type: 'scatter', x: 'centroid', y: 'correlation', color: 'n' },
  { id: 'outside', type: 'histogram', field: 'outside', bins: 10 },
];

export const HISTORY_TITLE = 'Render history (master)';

// The revision's digits as a number ("r12" is 12); NaN when it has none,
// which the engine keeps as a missing value.
export function revisionNumber(revision: string): number {
  const digits = revision.replace(/\D/g, '');
  return digits === '' ? Number.NaN : Number(digits);
}

// The renders the history draws, oldest first: only those whose master
// was measured (a render without an integrated loudness has nothing to
// place on the loudness axes).
export function historyRenders(renders: RenderReport[]): RenderReport[] {
  return renders
    .map((report, index) => ({ report, index }))
    .filter(({ report }) => measured(masterMeasurements(report), 'loudness.integrated') !== null)
    .sort((a, b) => (a.report.created_unix ?? 0) - (b.report.created_unix ?? 0) || b.index - a.index)
    .map(({ report }) => report);
}

// The history chart, or the reason there is none.
export function historyChart(renders: RenderReport[]): ChartData | string {
  const chosen = historyRenders(renders);
  if (chosen.length < 2) return NEEDS_TWO_RENDERS;
  const figure = (channel: string) =>
    chosen.map((r) => measured(masterMeasurements(r), channel) ?? Number.NaN);
  const columns: ChartColumns = {
    n: chosen.map((r) => revisionNumber(r.revision)),
    integrated: figure('loudness.integrated'),
    true_peak: figure('loudness.true_peak'),
    lra: figure('loudness.range'),
    crest: figure('level.crest'),
    centroid: figure('spectrum.centroid'),
    correlation: figure('stereo.correlation'),
    outside: chosen.map((r) => (r.margins ?? []).filter((m) => m.state === 'outside').length),
  };
  return { spec: chartSpec(HISTORY_TITLE, HISTORY_FIELDS, HISTORY_VIEWS), columns };
}

// Views narrower than this draw their axis titles over their neighbours
// and crowd their ticks: a narrow tab lays the views out in fewer columns
// than the charts ask for.
export const MIN_VIEW_WIDTH = 300;

// The columns of a chart drawn `width` pixels wide, at most the chart's own.
export function columnsFor(spec: ChartSpec, width: number, gap: number): number {
  const most = spec.layout?.columns ?? 3;
  return Math.max(1, Math.min(most, Math.floor((width + gap) / (MIN_VIEW_WIDTH + gap))));
}

function chartSpec(title: string, fields: Record<string, FieldSpec>, views: ViewSpec[]): ChartSpec {
  return {
    version: 'vistaro/v0',
    title,
    data: { columns: 'external' },
    // Copies: the engine or a caller may keep or touch what it is given.
    fields: structuredClone(fields),
    layout: { columns: 3 },
    views: structuredClone(views),
  };
}
