// The marks on a sound example (regions and drum hits) and the rules for
// editing them, apart from any drawing, so the rules are tested on their own.
// Every edit returns new lists: the view keeps its edited copy until the
// studio has saved it.

import type { ExampleEntry, Hit, Region } from '../../api/types';
import { counted } from '../../store/format';

export const HIT_KEYS: Record<string, string> = { k: 'kick', s: 'snare', h: 'hat', c: 'clap', p: 'perc' };
export const HIT_LABELS = ['kick', 'snare', 'hat', 'clap', 'perc'];
export const HIT_COLOURS: Record<string, string> = {
  kick: '#e05a3c',
  snare: '#e2b53e',
  hat: '#4fc1ff',
  clap: '#c586c0',
  perc: '#89d185',
};
export const REGION_LABELS = [
  'drums',
  'drums alone',
  'kick',
  'snare',
  'hats',
  'percussion',
  'bass',
  'vocal',
  'pad',
  'lead',
  'fx',
  'full mix',
];
export const REGION_COLOURS = ['#3b82c4', '#3f9d6b', '#8b6bb8', '#c4823b', '#b84a6b', '#5aa3a3'];

// Heights of the canvas lanes, top to bottom.
export const LANES = { ruler: 18, wave: 130, regions: 24, hits: 20 };

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 2000;
// A press that moves further than this marks a region; less is a click.
export const DRAG_PX = 6;
// A click in the hit lane picks a hit this close.
export const HIT_PICK_PX = 5;
export const RULER_LABEL_MIN_PX = 50;
export const SAVE_DELAY_MS = 400;

export function hitColour(label: string): string {
  return HIT_COLOURS[label] ?? '#cccccc';
}

export function regionColour(index: number): string {
  return REGION_COLOURS[((index % REGION_COLOURS.length) + REGION_COLOURS.length) % REGION_COLOURS.length];
}

// "r" and the time in milliseconds in base 36.
export function regionId(nowMs: number): string {
  return `r${Math.floor(nowMs).toString(36)}`;
}

export function newRegion(a: number, b: number, nowMs: number): Region {
  return { id: regionId(nowMs), start: Math.min(a, b), end: Math.max(a, b), label: 'drums', alone: false, note: '' };
}

// Hits in time order; hits at the same time keep the order they came in.
export function sortHits(hits: Hit[]): Hit[] {
  return hits
    .map((hit, i) => ({ hit, i }))
    .sort((a, b) => a.hit.t - b.hit.t || a.i - b.i)
    .map((x) => x.hit);
}

// A hit marked by hand. Two taps at the same moment are two hits.
export function addHit(hits: Hit[], t: number, label: string): Hit[] {
  return sortHits([...hits, { t: Math.max(0, t), label, suggested: false }]);
}

export function removeHit(hits: Hit[], index: number): Hit[] {
  return hits.filter((_, i) => i !== index);
}

// The hits stay: a region is only a span that was named.
export function removeRegion(regions: Region[], id: string): Region[] {
  return regions.filter((r) => r.id !== id);
}

export function updateRegion(regions: Region[], id: string, change: Partial<Region>): Region[] {
  return regions.map((r) => (r.id === id ? { ...r, ...change } : r));
}

// A label that says "alone" means the part plays alone there; the switch
// can still turn that off afterwards.
export function relabelRegion(region: Region, label: string): Region {
  return { ...region, label, alone: region.alone || label.includes('alone') };
}

export function inside(t: number, region: { start: number; end: number }): boolean {
  return t >= region.start && t <= region.end;
}

// The studio's suggestions for a region replace the earlier suggestions
// inside it; hits marked by hand and suggestions elsewhere stay.
export function mergeFoundHits(hits: Hit[], region: { start: number; end: number }, found: Hit[]): Hit[] {
  const kept = hits.filter((h) => !(h.suggested && inside(h.t, region)));
  const fresh = found.map((h) => ({ t: h.t, label: h.label, suggested: true }));
  return sortHits([...kept, ...fresh]);
}

export function keepSuggestions(hits: Hit[]): Hit[] {
  return hits.map((h) => (h.suggested ? { ...h, suggested: false } : h));
}

export function dropSuggestions(hits: Hit[]): Hit[] {
  return hits.filter((h) => !h.suggested);
}

function countBy(hits: Hit[], label: string): number {
  return hits.filter((h) => h.label === label).length;
}

export function findHitsLine(label: string, found: Hit[]): string {
  const n = found.length;
  return `suggested ${counted(n, 'hit')} in "${label}": ${countBy(found, 'kick')} kick, ${countBy(found, 'snare')} snare, ${countBy(found, 'hat')} hat`;
}

// "2 kick, 1 snare" for the hits marked by hand, in the keys' order, then
// any other label; "none marked" without any.
export function markedCounts(hits: Hit[]): string {
  const marked = hits.filter((h) => !h.suggested);
  if (marked.length === 0) return 'none marked';
  const labels = [...HIT_LABELS, ...new Set(marked.map((h) => h.label).filter((l) => !HIT_LABELS.includes(l)))];
  return labels
    .map((l) => [l, countBy(marked, l)] as const)
    .filter(([, n]) => n > 0)
    .map(([l, n]) => `${n} ${l}`)
    .join(', ');
}

export function suggestedCount(hits: Hit[]): number {
  return hits.filter((h) => h.suggested).length;
}

// The hit nearest to `t` within HIT_PICK_PX at this zoom, or -1.
export function hitNear(hits: Hit[], t: number, pxPerSecond: number): number {
  let best = -1;
  let bestPx = HIT_PICK_PX;
  hits.forEach((h, i) => {
    const px = Math.abs(h.t - t) * pxPerSecond;
    if (px <= bestPx) {
      best = i;
      bestPx = px;
    }
  });
  return best;
}

// The region under `t`: the last one drawn (drawn in list order) wins.
export function regionAt(regions: Region[], t: number): Region | null {
  for (let i = regions.length - 1; i >= 0; i--) if (inside(t, regions[i])) return regions[i];
  return null;
}

// The hit labels present in a region, in the keys' order, then others.
export function hitLabelsIn(hits: Hit[], region: { start: number; end: number }): string[] {
  const present = new Set(hits.filter((h) => inside(h.t, region)).map((h) => h.label));
  return [...HIT_LABELS.filter((l) => present.has(l)), ...[...present].filter((l) => !HIT_LABELS.includes(l))];
}

// ---- zoom and ruler

export function clampZoom(pxPerSecond: number): number {
  if (!Number.isFinite(pxPerSecond)) return MIN_ZOOM;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, pxPerSecond));
}

// The zoom that shows the whole file in the width, less a margin of 8 px.
export function fitZoom(widthPx: number, seconds: number): number {
  if (!(seconds > 0)) return clampZoom(widthPx - 8);
  return clampZoom((widthPx - 8) / seconds);
}

export interface View {
  zoom: number;
  left: number;
}

// The left edge kept inside the file: from 0 to where its end meets the
// right edge.
export function clampLeft(left: number, zoom: number, widthPx: number, seconds: number): number {
  const visible = widthPx / zoom;
  return Math.max(0, Math.min(left, Math.max(0, seconds - visible)));
}

// Zooms by `factor` keeping the time `at` where it is on screen.
export function zoomAround(view: View, factor: number, at: number, widthPx: number, seconds: number): View {
  const zoom = clampZoom(view.zoom * factor);
  const left = at - ((at - view.left) * view.zoom) / zoom;
  return { zoom, left: clampLeft(left, zoom, widthPx, seconds) };
}

export function panBy(view: View, px: number, widthPx: number, seconds: number): View {
  return { zoom: view.zoom, left: clampLeft(view.left + px / view.zoom, view.zoom, widthPx, seconds) };
}

// Seconds between ruler labels: the smallest power of two that puts them
// at least RULER_LABEL_MIN_PX apart.
export function rulerStep(pxPerSecond: number): number {
  let step = 2 ** -10;
  while (step * pxPerSecond < RULER_LABEL_MIN_PX) step *= 2;
  return step;
}

export function rulerLabel(seconds: number, step: number): string {
  const decimals = step >= 1 ? 0 : Math.min(3, Math.round(-Math.log2(step)));
  const m = Math.floor(seconds / 60);
  const s = seconds - m * 60;
  const text = s.toFixed(decimals);
  const whole = text.split('.')[0];
  return `${m}:${whole.padStart(2, '0')}${text.includes('.') ? `.${text.split('.')[1]}` : ''}`;
}

// ---- texts

// "m:ss.s", tenths kept.
export function tenthsText(seconds: number): string {
  const tenths = Math.max(0, Math.round(seconds * 10));
  const whole = Math.floor(tenths / 10);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}.${tenths % 10}`;
}

export function spanText(region: { start: number; end: number }): string {
  return `${tenthsText(region.start)}–${tenthsText(region.end)}`;
}

export function secondsText(seconds: number): string {
  return (Math.round(seconds * 10) / 10).toFixed(1);
}

export function chooserText(example: ExampleEntry): string {
  return `${example.name} · ${example.regions.length} region(s) · ${counted(example.hits.length, 'hit')}`;
}

export function infoText(example: ExampleEntry): string {
  const khz = Math.round(example.sample_rate / 100) / 10;
  return `${secondsText(example.seconds)} s · ${khz} kHz`;
}

export function removeQuestion(example: ExampleEntry): string {
  return `Remove ${example.name} and its marks from the project?`;
}

export const HELP_LINE =
  'Drag across the waveform to mark a region · click to play from there · while it plays, tap K S H C P to mark a kick, snare, hat, clap or other hit · Space plays or stops · Del removes what is selected';
export const NO_REGION =
  'Click a region (the coloured band under the waveform) to name it, play it, find its hits or match it.';
export const NO_EXAMPLE =
  'Drop a reference track (WAV, MP3, FLAC, OGG, M4A) anywhere on the studio, then mark its regions and hits here.';
export const NO_EXAMPLES = 'no examples yet: drop audio files here';
export const NOTE_PLACEHOLDER = 'a note: what you like about it';
export const ACCEPT = 'audio/*,.wav,.mp3,.flac,.ogg,.m4a,.aif,.aiff';

export function addingLine(name: string): string {
  return `adding ${name}…`;
}

export function addedLine(name: string, seconds: number): string {
  return `example added: ${name} (${secondsText(seconds)} s)`;
}

export function addFailedLine(name: string, message: string): string {
  return `could not add ${name}: ${message}`;
}

// ---- reading replies

function isHit(value: unknown): value is Hit {
  const h = value as Partial<Hit> | null;
  return !!h && typeof h.t === 'number' && Number.isFinite(h.t) && typeof h.label === 'string';
}

// The hits of a reply; anything not shaped as a hit is left out.
export function readHits(reply: unknown): Hit[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(isHit).map((h) => ({ t: h.t, label: h.label, suggested: h.suggested === true }));
}

export interface Peaks {
  per: number;
  peaks: [number, number][];
}

export function readPeaks(reply: unknown): Peaks | null {
  const r = reply as Partial<Peaks> | null;
  if (!r || !Array.isArray(r.peaks) || typeof r.per !== 'number' || !(r.per > 0)) return null;
  return { per: r.per, peaks: r.peaks };
}

// The smallest and largest sample between two frames, from the peak
// pairs; null where the file has no peaks.
export function peakSpan(p: Peaks, fromFrame: number, toFrame: number): [number, number] | null {
  const a = Math.max(0, Math.floor(fromFrame / p.per));
  const b = Math.min(p.peaks.length, Math.max(a + 1, Math.ceil(toFrame / p.per)));
  if (a >= p.peaks.length) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = a; i < b; i++) {
    lo = Math.min(lo, p.peaks[i][0]);
    hi = Math.max(hi, p.peaks[i][1]);
  }
  return lo <= hi ? [lo, hi] : null;
}
