// The arrangement's geometry and names, kept apart from drawing so they can
// be checked on their own: the lanes from top to bottom, the section
// colours, the entity ids of clips, and the bar grid's spacing.

import type { Track } from '../api/types';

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
