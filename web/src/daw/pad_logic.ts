// What the effect pad decides without a page: which bars of which track it
// plays, what its read-outs say, how a recorded pass becomes a take and
// when a take's moves sound again, and how the pointer moves the pad when
// no touchpad can be read.

import type { PointedPart, Session, Track } from '../api/types';
import { counted } from '../store/format';

export const PAD_PROGRAMS = ['Low-pass', 'High-pass', 'Band-pass', 'Delay', 'Reverb', 'Flanger', 'Repeat', 'Slicer', 'Crush', 'Ring mod'];

// The longest span the pad loops: the studio prints no more at once.
export const PAD_MAX_SECONDS = 120;

export interface PadSetting {
  x: number;
  y: number;
  touch: number;
  program: number;
}

// One move of a take: the setting from `p` seconds into the loop on.
export interface PadMove extends PadSetting {
  p: number;
}

export interface PadSpan {
  track: string;
  from: number;
  to: number;
}

// Bars (from 1) that a time span covers, the last never before the first.
export function barsOfSpan(start: number, end: number, bar: number): [number, number] {
  const first = Math.floor(start / bar + 0.000001) + 1;
  return [first, Math.max(first, Math.ceil(end / bar - 0.000001))];
}

// No more bars than fit in the pad's longest span (one at least).
function capBars(first: number, last: number, bar: number): [number, number] {
  const most = Math.max(1, Math.floor(PAD_MAX_SECONDS / bar + 0.000001));
  return [first, Math.min(last, first + most - 1)];
}

// The pointer's first track (or a "track:" entity) and its bars; the end
// defaults to one bar after the start. Null when it names no track of the
// session.
export function adoptPointer(pointer: PointedPart | null, session: Session | null, bar: number): PadSpan | null {
  if (!pointer || !session || !(bar > 0)) return null;
  const known = new Set(session.tracks.map((t) => t.id));
  const entity = pointer.entities.find((e) => e.startsWith('track:'))?.slice('track:'.length);
  const track = pointer.tracks.find((t) => known.has(t)) ?? (entity && known.has(entity) ? entity : undefined);
  if (!track || !Number.isFinite(pointer.start)) return null;
  const end = pointer.end !== null && Number.isFinite(pointer.end) && pointer.end > pointer.start ? pointer.end : pointer.start + bar;
  const [first, last] = barsOfSpan(pointer.start, end, bar);
  const [from, to] = capBars(first, last, bar);
  return { track, from, to };
}

// Without a pointer: four bars from the track's first clip (bar 1 when it
// has none), within the pad's longest span.
export function defaultBars(track: Track, rate: number, bar: number): [number, number] {
  const starts = (track.clips ?? []).map((c) => c.start).filter((s) => Number.isFinite(s));
  const first = starts.length && rate > 0 && bar > 0 ? Math.floor(Math.min(...starts) / rate / bar + 0.000001) + 1 : 1;
  return capBars(first, first + 3, bar > 0 ? bar : 2);
}

// ---- read-outs

const NOTE_LENGTHS: [number, string][] = [
  [2, '1/2'],
  [1.5, '3/8'],
  [1, '1/4'],
  [0.75, '3/16'],
  [0.5, '1/8'],
  [0.25, '1/16'],
  [0.125, '1/32'],
  [0.0625, '1/64'],
];

export function noteLength(beats: number): string {
  const known = NOTE_LENGTHS.find(([b]) => Math.abs(b - beats) < 1e-9);
  return known ? known[1] : counted(beats, 'beat', 'beats', trimmed(beats, 3));
}

// Hz below 1000 (with decimals for slow rates), kHz with two decimals from
// 1000 and one from 10000.
export function frequency(hz: number): string {
  if (hz >= 10000) return `${(hz / 1000).toFixed(1)} kHz`;
  if (hz >= 1000) return `${(hz / 1000).toFixed(2)} kHz`;
  if (hz < 10) return `${trimmed(hz, 2)} Hz`;
  return `${Math.round(hz)} Hz`;
}

function percent(v: number): string {
  return `${Math.round(v * 100)}%`;
}

function trimmed(v: number, decimals: number): string {
  return String(Number(v.toFixed(decimals)));
}

// The X and Y read-outs of a program from its parameter values: a and b
// are the x and y parameters' values, beats the length of the beat-based
// programs in beats.
export function readouts(program: number, a: number, b: number): [string, string] {
  switch (program) {
    case 0:
    case 1:
    case 2:
      return [frequency(a), `Q ${trimmed(b, 2)}`];
    case 3:
    case 7:
      return [noteLength(a), percent(b)];
    case 4:
      return [percent((a - 0.7) / 0.28), percent(b)];
    case 5:
    case 9:
      return [frequency(a), percent(b)];
    case 6:
      return [noteLength(a), `${percent(b)} sounds`];
    case 8:
      return [`÷${Math.round(a)}`, counted(Math.round(b), 'bit')];
    default:
      return ['', ''];
  }
}

// ---- passes and takes

// One pass over the loop: from its start, for one loop length, every
// change is kept with its position in the loop.
export class PassRecorder {
  private readonly moves: PadMove[] = [];
  private last: PadSetting;

  // `startsAt` is the clock time the pass starts, `loopStart` a clock time
  // where the loop begins, `length` the loop's length (all in seconds).
  constructor(
    readonly startsAt: number,
    private readonly loopStart: number,
    readonly length: number,
    setting: PadSetting,
  ) {
    this.last = { ...setting };
  }

  get endsAt(): number {
    return this.startsAt + this.length;
  }

  // A change at clock time `at`; false once the pass is over.
  note(setting: PadSetting, at: number): boolean {
    if (at >= this.endsAt) return false;
    this.last = { ...setting };
    this.moves.push({ p: loopPosition(at, this.loopStart, this.length), ...setting });
    return true;
  }

  // The take: the moves by loop position, the setting the pass ended with
  // first at position 0 (where the loop comes round to).
  take(): PadMove[] {
    const sorted = [...this.moves].sort((a, b) => a.p - b.p);
    return [{ p: 0, ...this.last }, ...sorted];
  }
}

export function loopPosition(at: number, loopStart: number, length: number): number {
  if (!(length > 0)) return 0;
  const p = (at - loopStart) % length;
  return p < 0 ? p + length : p;
}

export interface TakeEvent extends PadSetting {
  at: number;
}

// The take's moves that fall in [from, to) of the clock, for a loop that
// begins at `loopStart` and repeats every `length` seconds, in time order.
export function takeEvents(take: PadMove[], loopStart: number, length: number, from: number, to: number): TakeEvent[] {
  const events: TakeEvent[] = [];
  if (!(length > 0) || !(to > from)) return events;
  const firstLoop = Math.floor((from - loopStart) / length);
  for (let n = firstLoop; loopStart + n * length < to; n++) {
    for (const m of take) {
      const at = loopStart + n * length + m.p;
      if (at >= from && at < to) events.push({ at, x: m.x, y: m.y, touch: m.touch, program: m.program });
    }
  }
  return events;
}

// The pad after a relative pointer movement (y upwards on the pad): the
// movement divided by the larger of 240 and 1.4 times the surface width.
export function relativeMove(x: number, y: number, dx: number, dy: number, width: number): [number, number] {
  const scale = Math.max(240, 1.4 * width);
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  return [clamp(x + dx / scale), clamp(y - dy / scale)];
}

// What the touchpad stream's "info" says the pad is.
export interface TouchpadInfo {
  available?: boolean;
  device?: string;
  size_mm?: [number | null, number | null];
}

export function touchpadText(info: TouchpadInfo): string {
  const name = info.device || 'the touchpad';
  const [w, h] = info.size_mm ?? [null, null];
  const size = typeof w === 'number' && typeof h === 'number' ? ` (${trimmed(w, 1)} × ${trimmed(h, 1)} mm)` : '';
  return `${name}${size} is the pad: a finger down plays, lifting releases. Esc lets go.`;
}
