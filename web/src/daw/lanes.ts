// The arrangement's geometry and names, kept apart from drawing so they can
// be checked on their own: the lanes from top to bottom, the section
// colours, the entity ids of clips, and the bar grid's spacing.

import type { Track } from '../api/types';
import type { PointedPart } from '../api/types_manual';

export type LaneKind = 'ruler' | 'sections' | 'reference' | 'render' | 'track';

export interface Lane {
  kind: LaneKind;
  top: number;
  height: number;
  // The track's index for a track lane.
  track?: number;
}

export const LANE_HEIGHTS: Record<LaneKind, number> = {
  ruler: 22,
  sections: 22,
  reference: 56,
  render: 56,
  track: 36,
};

export function laneLayout(trackCount: number): Lane[] {
  const lanes: Lane[] = [];
  let top = 0;
  const add = (kind: LaneKind, track?: number) => {
    lanes.push({ kind, top, height: LANE_HEIGHTS[kind], track });
    top += LANE_HEIGHTS[kind];
  };
  add('ruler');
  add('sections');
  add('reference');
  add('render');
  for (let i = 0; i < trackCount; i++) add('track', i);
  return lanes;
}

export function laneAt(lanes: Lane[], y: number): Lane | null {
  return lanes.find((l) => y >= l.top && y < l.top + l.height) ?? null;
}

const SECTION_COLOURS: Record<string, string> = {
  intro: '#6b7280',
  build: '#3b82c4',
  drop: '#d9534f',
  break: '#3f9d6b',
  outro: '#8b6bb8',
  end: '#3a3a3a',
};

export function sectionColour(kind: string): string {
  return SECTION_COLOURS[kind] ?? '#555';
}

// "clip:<track>@<bar>" for the first clip starting in a bar (bars from 0),
// "clip:<track>@<bar>.<n>" for the n-th, clips taken in order of start.
export function clipEntities(track: Track, barFrames: number): string[] {
  const clips = [...(track.clips ?? [])].map((c, i) => ({ c, i })).sort((a, b) => a.c.start - b.c.start);
  const ids = new Array<string>(clips.length);
  const perBar = new Map<number, number>();
  for (const { c, i } of clips) {
    const bar = Math.floor(c.start / barFrames + 1e-9);
    const n = (perBar.get(bar) ?? 0) + 1;
    perBar.set(bar, n);
    ids[i] = `clip:${track.id}@${bar}${n > 1 ? `.${n}` : ''}`;
  }
  return ids;
}

// Bars between grid lines: doubling from 1 until they are 44 px apart.
export function gridStep(pixelsPerBar: number): number {
  let u = 1;
  while (u * pixelsPerBar < 44 && u < 1 << 16) u *= 2;
  return u;
}

// The text a repeated or reference-only section shows on hover.
export function sectionNote(
  section: { start_bar: number; end_bar: number; source: string },
  repeats: { record_bars: [number, number]; source_bars: [number, number]; fit: number }[],
  ownFit: number | null,
): string {
  if (section.source === 'reference') return 'Only the reference holds these bars: no stem plays them.';
  if (section.source === 'repeat') {
    const r = repeats.find((x) => x.record_bars[0] <= section.start_bar && section.start_bar < x.record_bars[1]);
    if (!r) return 'Repeats earlier stem bars.';
    const own = ownFit === null ? '' : `; the stems fit their own bars at ${ownFit.toFixed(2)}`;
    return `Repeats stem bars ${r.source_bars[0] + 1}–${r.source_bars[1]} (fit ${r.fit.toFixed(2)}${own}).`;
  }
  return `bars ${section.start_bar + 1}–${section.end_bar}`;
}

// "bar 3" or "bars 3–6".
export function barsText(from: number, to: number): string {
  return from === to ? `bar ${from}` : `bars ${from}–${to}`;
}

// The arrangement's status: bars of the song and of the stems, repeats and
// the spans only the reference holds (bars from 1).
export function arrangedText(a: { song_bars?: number; stem_bars?: number; repeats?: unknown[]; unexplained?: [number, number][] } | null): string {
  if (!a) return 'not arranged yet';
  const text = `${a.song_bars ?? 0} bars · stems ${a.stem_bars ?? 0} · ${(a.repeats ?? []).length} repeat(s)`;
  const only = (a.unexplained ?? []).map(([s, e]) => (e - s <= 1 ? `${s + 1}` : `${s + 1}–${e}`));
  return only.length > 0 ? `${text} · reference only: ${only.join(', ')}` : text;
}

// Min-max peaks (one pair per `per` frames) reduced to one pair for the
// frames [from, to); null where there are none.
export function peakSpan(peaks: [number, number][], per: number, from: number, to: number): [number, number] | null {
  const first = Math.max(0, Math.floor(from / per));
  const last = Math.min(peaks.length, Math.ceil(to / per));
  if (last <= first) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = first; i < last; i++) {
    const p = peaks[i];
    if (!p) continue;
    if (p[0] < lo) lo = p[0];
    if (p[1] > hi) hi = p[1];
  }
  return Number.isFinite(lo) && Number.isFinite(hi) ? [lo, hi] : null;
}

export const LUFS_FLOOR = -40;

// The height in a lane of a short-term loudness: -40 LUFS at its bottom,
// 0 at its top, clamped to the lane.
export function loudnessY(lufs: number, top: number, height: number): number {
  const v = Number.isFinite(lufs) ? Math.min(0, Math.max(LUFS_FLOOR, lufs)) : LUFS_FLOOR;
  return top + height - ((v - LUFS_FLOOR) / -LUFS_FLOOR) * height;
}

// Zoom by `factor` keeping the time under the mouse where it is: the new
// zoom and left edge (pixels).
export function zoomAround(zoom: number, left: number, mouseX: number, factor: number, min: number, max: number): { zoom: number; left: number } {
  const next = Math.min(max, Math.max(min, zoom * factor));
  const at = (mouseX + left) / zoom;
  return { zoom: next, left: Math.max(0, at * next - mouseX) };
}

// ---- pointing from the keyboard

export type PointKey = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown';

// A part of a track the keys step through: a clip, or the whole track
// when it has none; in song seconds.
interface Piece {
  start: number;
  end: number;
  entity: string;
}

function piecesOf(track: Track, rate: number, barFrames: number): Piece[] {
  const clips = track.clips ?? [];
  if (clips.length === 0) {
    return [{ start: track.offset / rate, end: (track.offset + track.frames) / rate, entity: `track:${track.id}` }];
  }
  const ids = clipEntities(track, barFrames);
  return clips
    .map((c, i) => ({ start: c.start / rate, end: (c.start + c.length) / rate, entity: ids[i] }))
    .sort((a, b) => a.start - b.start);
}

// What the arrow keys point at next from POINTER: left and right the
// previous or next part of the pointed track, up and down the part of the
// track above or below nearest the pointed start; with nothing pointed
// at, the first part of the first track. Null when there is nothing to
// go to.
export function pointByKey(
  tracks: Track[],
  pointer: PointedPart | null,
  key: PointKey,
  rate: number,
  barSeconds: number,
): PointedPart | null {
  if (tracks.length === 0) return null;
  const barFrames = barSeconds * rate;
  const at = tracks.findIndex((t) => pointer?.tracks.includes(t.id));
  let row = at < 0 ? 0 : at;
  let pieces = piecesOf(tracks[row], rate, barFrames);
  let index = pieces.findIndex((p) => pointer?.entities.includes(p.entity));
  if (!pointer || at < 0) {
    index = 0;
  } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
    const right = key === 'ArrowRight';
    if (index >= 0) index += right ? 1 : -1;
    // A dragged span: the first part from its start on, or the last before it.
    else if (right) index = pieces.findIndex((p) => p.start >= pointer.start);
    else index = pieces.map((p) => p.start < pointer.start).lastIndexOf(true);
    if (index < 0 || index >= pieces.length) return null;
  } else {
    row += key === 'ArrowDown' ? 1 : -1;
    if (row < 0 || row >= tracks.length) return null;
    pieces = piecesOf(tracks[row], rate, barFrames);
    const distance = (p: Piece) => (p.start <= pointer.start && pointer.start < p.end ? 0 : Math.abs(p.start - pointer.start));
    index = pieces.reduce((best, p, i) => (distance(p) < distance(pieces[best]) ? i : best), 0);
  }
  const piece = pieces[index];
  const track = tracks[row];
  const from = Math.floor(piece.start / barSeconds + 0.000001) + 1;
  const to = Math.max(from, Math.ceil(piece.end / barSeconds - 0.000001));
  return { label: `${track.name} · ${barsText(from, to)}`, start: piece.start, end: piece.end, tracks: [track.id], entities: [piece.entity] };
}
