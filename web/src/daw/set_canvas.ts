// The set's arrangement as the set view draws it: its geometry (a 22 px
// ruler, 58 px per deck, 8 px below), where frames, markers and control
// curves fall, kept apart from drawing so they can be checked on their own.

export interface TimelineSegment {
  from: number; // set frames
  to: number | null; // null: no end
  pos: number; // track seconds at `from`
  rate: number; // track seconds per set second
  looped?: [number, number] | null; // [start, length] in track seconds
}

export interface ControlRamp {
  control: string; // "gain", "low", "mid", "high", "filter"
  from: number;
  to: number | null;
  start: number | null; // dB (null: silence) or the filter's position
  end: number | null;
  order: number;
}

export interface TimelineEffect {
  from: number;
  to: number | null;
  label: string;
}

export interface TimelineDeck {
  id: string;
  track: number;
  track_id: string;
  segments: TimelineSegment[];
  controls: ControlRamp[];
  effects: TimelineEffect[];
}

export interface SetTimeline {
  sample_rate: number;
  bar_frames: number;
  length: number;
  decks: TimelineDeck[];
}

export const RULER = 22;
export const DECK_ROW = 58;
export const FOOT = 8;
export const LEFT = 40;
export const CURVE_POINTS = 401;
export const DB_TOP = 6;
export const DB_BOTTOM = -60;
export const CURVE_HEIGHT = 18;

export const MARKER_COLOURS: Record<string, string> = {
  intro: '#5a6270',
  build: '#b8952e',
  drop: '#c2453c',
  break: '#3d74b5',
  outro: '#5a6270',
};
export const DECK_COLOURS = ['#4ec9b0', '#c586c0', '#dcdcaa', '#569cd6', '#ce9178', '#b5cea8'];
export const CURVE_COLOURS: Record<string, string> = {
  gain: '#e0e0e0',
  low: '#e06c5a',
  mid: '#7cc47c',
  high: '#6aa7e8',
  filter: '#e5c07b',
};

export function markerColour(kind: string): string {
  return MARKER_COLOURS[kind] ?? '#555';
}

export function deckColour(index: number): string {
  return DECK_COLOURS[index % DECK_COLOURS.length];
}

export function setCanvasHeight(decks: number): number {
  return RULER + DECK_ROW * decks + FOOT;
}

export function deckTop(index: number): number {
  return RULER + DECK_ROW * index;
}

// At least eight bars wide, so a short set does not stretch.
export function setBars(t: Pick<SetTimeline, 'length' | 'bar_frames'>): number {
  return t.bar_frames > 0 ? Math.max(8, t.length / t.bar_frames) : 8;
}

export function setX(frame: number, t: Pick<SetTimeline, 'length' | 'bar_frames'>, width: number): number {
  if (!(t.bar_frames > 0)) return LEFT;
  return LEFT + (frame / t.bar_frames / setBars(t)) * (width - 50);
}

// Bar numbers every 8 bars, 16 above 96 bars, 32 above 256.
export function barNumberStep(bars: number): number {
  if (bars > 256) return 32;
  if (bars > 96) return 16;
  return 8;
}

// Where a marker starts in its track, in seconds.
export function markerSeconds(firstBeat: number, tempo: number, startBar: number): number {
  return tempo > 0 ? firstBeat + ((startBar - 1) * 240) / tempo : firstBeat;
}

const MAX_MARKER_REPEATS = 64;

// The set frames at which a segment plays the track time `seconds`: once,
// or once per pass of a loop that holds it.
export function segmentFramesAt(seg: TimelineSegment, seconds: number, rate: number): number[] {
  if (!(seg.rate > 0) || !(rate > 0)) return [];
  const end = seg.to ?? Infinity;
  const frameOf = (trackSeconds: number) => seg.from + ((trackSeconds - seg.pos) / seg.rate) * rate;
  const out: number[] = [];
  const looped = seg.looped;
  if (!looped || !(looped[1] > 0)) {
    const f = frameOf(seconds);
    if (seconds >= seg.pos && f < end) out.push(f);
    return out;
  }
  const [start, length] = looped;
  // Unwrapped, the track runs on from `pos`; once it reaches the loop's end
  // it goes back by the loop's length, so the marker recurs every length.
  if (seconds >= seg.pos && seconds < start + length) out.push(frameOf(seconds));
  if (seconds >= start && seconds < start + length) {
    for (let k = 1; out.length < MAX_MARKER_REPEATS; k++) {
      const u = seconds + k * length;
      if (u < seg.pos) continue;
      const f = frameOf(u);
      if (f >= end) break;
      out.push(f);
    }
  }
  return out;
}

// A control's value at a set frame: the last ramp (in order) that has
// begun, between its ends while it runs and at its end after; `rest`
// before any.
export function controlValue(ramps: ControlRamp[], frame: number, rest: number): number {
  let chosen: ControlRamp | null = null;
  for (const r of ramps) {
    if (r.from <= frame && (!chosen || r.order >= chosen.order)) chosen = r;
  }
  if (!chosen) return rest;
  const start = chosen.start ?? -Infinity;
  const end = chosen.end ?? -Infinity;
  const to = chosen.to ?? Infinity;
  if (frame >= to || !(to > chosen.from)) return end;
  const f = (frame - chosen.from) / (to - chosen.from);
  if (!Number.isFinite(start) || !Number.isFinite(end)) return f < 1 ? (Number.isFinite(start) ? start : end) : end;
  return start + (end - start) * f;
}

// The y of a dB value in a deck row: +6 dB at the curve's top, -60 (or
// silence) 18 px below.
export function dbY(db: number, top: number): number {
  const v = Number.isFinite(db) ? Math.min(DB_TOP, Math.max(DB_BOTTOM, db)) : DB_BOTTOM;
  return top + ((DB_TOP - v) / (DB_TOP - DB_BOTTOM)) * CURVE_HEIGHT;
}

// The filter's position (-1 to 1) about the middle of the curve's band.
export function filterY(position: number, top: number): number {
  const v = Number.isFinite(position) ? Math.min(1, Math.max(-1, position)) : 0;
  return top + CURVE_HEIGHT / 2 - (v * CURVE_HEIGHT) / 2;
}
