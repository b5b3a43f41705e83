// What the set view says: the facts of a track, the replies of adding,
// saving, checking and rendering, in the producer's words.

import type { CheckReport } from '../api/types';
import type { SetTimeline } from './set_canvas';
import { counted } from '../store/format';

export interface SetMarker {
  id: string;
  kind: string;
  start_bar: number;
  end_bar: number;
}

export interface SetAnalysis {
  tempo: number;
  first_beat: number;
  grid_strength: number;
  key: { name: string; camelot: string; confidence: number };
  markers: SetMarker[];
  edited: boolean;
}

export interface SetTrack {
  id: string;
  name: string;
  // The name a deck line reaches this track by alone: its file name, or its
  // id where two tracks share a file name.
  deck_name?: string;
  file: string;
  frames: number;
  sample_rate: number;
  analysis: SetAnalysis | null;
}

export interface OpenSet {
  name: string;
  source: string;
  tracks: SetTrack[];
  check: CheckReport | null;
  timeline: SetTimeline | null;
}

export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// A path as pasted: surrounding double quotes and blanks gone.
export function trackPath(text: string): string {
  const t = text.trim();
  return t.length >= 2 && t.startsWith('"') && t.endsWith('"') ? t.slice(1, -1).trim() : t;
}

// What the set lists a track under and a deck line writes for it.
export function deckName(track: SetTrack): string {
  return track.deck_name || fileName(track.file);
}

export function addedText(track: SetTrack): string {
  const a = track.analysis;
  if (!a) return `added ${track.name}`;
  return (
    `added ${track.name}: ${a.tempo.toFixed(2)} BPM, ${a.key.camelot} ${a.key.name}, ${counted(a.markers.length, 'marker')}. ` +
    `Put it on a deck: deck x = "${deckName(track)}"`
  );
}

// "<tempo> BPM · <camelot> <key>", unsure keys, bars, the grid and hand edits.
export function trackFacts(track: SetTrack): string {
  const a = track.analysis;
  if (!a) return 'not analysed';
  const last = a.markers[a.markers.length - 1];
  const bars = last ? last.end_bar - 1 : 0;
  return (
    `${a.tempo.toFixed(2)} BPM · ${a.key.camelot} ${a.key.name}` +
    (a.key.confidence < 0.05 ? ' (unsure)' : '') +
    ` · ${counted(bars, 'bar')} · grid ${a.grid_strength.toFixed(2)}` +
    (a.edited ? ' · edited' : '')
  );
}

// The decks a track is on, from the timeline.
export function decksOf(timeline: SetTimeline | null, trackId: string): string {
  const ids = (timeline?.decks ?? []).filter((d) => d.track_id === trackId).map((d) => d.id);
  return ids.length > 0 ? `deck ${ids.join(', ')}` : 'not on a deck';
}

export function checksText(report: CheckReport): string {
  const names = (report.declarations ?? []).map((d) => d.name);
  return names.length > 0 ? `checks: ${names.join('; ')}` : 'checks';
}

export function savedText(report: CheckReport | null): string {
  return report?.accepted ? 'saved; the set checks' : 'saved; the set does not check yet (see the problems)';
}

export interface SetRenderReply {
  file: string;
  seconds: number;
  render_seconds: number;
  peak_db: number | null;
  from_bar?: number;
}

export function renderingText(range: { from: number; to: number } | null): string {
  return range ? `rendering bars ${range.from}–${range.to}…` : 'rendering the set…';
}

// The studio writes a figure that is not finite (a silent set's peak) as null.
function oneDecimal(v: number | null): string {
  return typeof v === 'number' && Number.isFinite(v) ? v.toFixed(1) : '–';
}

export function renderedText(r: SetRenderReply): string {
  return `rendered ${r.file}: ${oneDecimal(r.seconds)} s in ${oneDecimal(r.render_seconds)} s, peak ${oneDecimal(r.peak_db)} dBFS; playing`;
}

export const NO_TIMELINE = 'the set plays nothing yet: declare a deck and start it (at bar 1 { a: start at a.intro, sync })';
export const NO_SET = 'no set open';

// ---- hand edits of a track's grid and markers

export interface MarkerEdit {
  tempo: number;
  first_beat: number;
  markers: { id: string; kind: string; group: string; start_bar: number; end_bar: number }[];
}

const MARKER_KINDS = ['intro', 'build', 'drop', 'break', 'outro'];

export function markerKind(id: string): string {
  const known = MARKER_KINDS.find((k) => id.startsWith(k));
  if (known) return known;
  const digit = id.search(/\d/);
  return digit < 0 ? id : id.slice(0, digit);
}

// "drop1a" belongs to "drop1"; a marker without such a letter has no group.
export function markerGroup(id: string): string {
  return /\d[A-Za-z]$/.test(id) ? id.slice(0, -1) : '';
}

export function markerPrompt(a: SetAnalysis): string {
  return `tempo=${a.tempo.toFixed(3)} first=${a.first_beat.toFixed(3)}, ${a.markers.map((m) => `${m.id} ${m.start_bar}`).join(', ')}`;
}

// Reads the edited prompt: comma-separated parts, each setting tempo= and
// first= (seconds) and/or naming a marker "<id> <bar>". The markers named
// are the whole new list.
export function readMarkerEdit(text: string, a: SetAnalysis): MarkerEdit | { error: string } {
  const edit: MarkerEdit = { tempo: a.tempo, first_beat: a.first_beat, markers: [] };
  for (const part of text.split(',')) {
    let rest = part.trim();
    if (!rest) continue;
    for (const [key, field] of [['tempo', 'tempo'], ['first', 'first_beat']] as const) {
      const m = new RegExp(`(?:^|\\s)${key}=(\\S+)`).exec(rest);
      if (!m) continue;
      const v = Number(m[1]);
      if (!Number.isFinite(v)) return { error: `${key}= takes a number, not "${m[1]}"` };
      edit[field] = v;
      rest = (rest.slice(0, m.index) + rest.slice(m.index + m[0].length)).trim();
    }
    if (!rest) continue;
    const marker = /^([A-Za-z]\w*)\s+(\d+)$/.exec(rest);
    if (!marker) return { error: `"${part.trim()}": name a marker and its bar, as in drop1 33` };
    const id = marker[1];
    edit.markers.push({ id, kind: markerKind(id), group: markerGroup(id), start_bar: Number(marker[2]), end_bar: 0 });
  }
  return edit;
}

// ---- the assistant's mix lines

export interface PromptReply {
  text: string;
  check: CheckReport;
  model: string;
  attempts: number;
  timeline: SetTimeline | null;
}

// "checks (<model>[, <n> tries])" or "the checker refuses it (<model>, <n> tries):".
export function proposalHeading(r: PromptReply): string {
  if (r.check?.accepted) return `checks (${r.model}${r.attempts > 1 ? `, ${r.attempts} tries` : ''})`;
  return `the checker refuses it (${r.model}, ${counted(r.attempts, 'try', 'tries')}):`;
}

export function proposalErrors(r: PromptReply): string[] {
  return (r.check?.diagnostics ?? []).filter((d) => d.severity === 'error').map((d) => `${d.message} → ${d.remedy}`);
}

// The program with the accepted lines at its end, after one line break.
export function withProposal(source: string, lines: string): string {
  const body = source.replace(/\s+$/, '');
  const added = lines.replace(/^\s*\n/, '').replace(/\s+$/, '');
  return body.length > 0 ? `${body}\n${added}\n` : `${added}\n`;
}
