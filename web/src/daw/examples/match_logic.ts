// What the match form proposes and sends, and how a match reply reads:
// the target and span it starts from, the request, the descriptions of the
// proposed inserts. No drawing here.

import type { Effect, Hit, PatchOp, PlanReport, Region, Session } from '../../api/types';
import type { PointedPart } from '../../api/types_manual';
import { sessionRate, signed } from '../../store/format';
import { hitLabelsIn } from './example_marks';

export interface Choice {
  value: string;
  text: string;
}

export function targetChoices(session: Session | null): Choice[] {
  const out: Choice[] = [{ value: 'master', text: 'the whole mix (master)' }];
  for (const bus of session?.buses ?? []) out.push({ value: `bus:${bus.id}`, text: `bus ${bus.name || bus.id}` });
  for (const track of session?.tracks ?? []) out.push({ value: `track:${track.id}`, text: track.name || track.id });
  return out;
}

// The single track pointed at; else the drum bus for a drum region, the
// bass bus for a bass region; else the master. A choice the session does
// not have falls back to the master.
export function presetTarget(choices: Choice[], pointer: PointedPart | null, label: string): string {
  let wanted = 'master';
  const tracks = pointer?.tracks ?? [];
  if (tracks.length === 1) wanted = `track:${tracks[0]}`;
  else if (/drum|kick|snare|hat|perc/i.test(label)) wanted = 'bus:drums';
  else if (/bass/i.test(label)) wanted = 'bus:bass';
  return choices.some((c) => c.value === wanted) ? wanted : 'master';
}

// Where the target first sounds, in seconds: the earliest clip (or the
// file's offset) of its tracks; 0 when it has none.
export function firstSound(session: Session | null, target: string): number {
  if (!session) return 0;
  let tracks = session.tracks ?? [];
  if (target.startsWith('track:')) tracks = tracks.filter((t) => `track:${t.id}` === target);
  else if (target.startsWith('bus:')) tracks = tracks.filter((t) => `bus:${t.bus}` === target);
  let first = Infinity;
  for (const t of tracks) {
    const clips = t.clips ?? [];
    const frames = clips.length > 0 ? Math.min(...clips.map((c) => c.start)) : t.offset ?? 0;
    first = Math.min(first, frames);
  }
  return Number.isFinite(first) ? first / sessionRate(session) : 0;
}

export const MATCH_SPAN_LIMIT = 8;

// The pointed span; else four seconds into the target, as long as the
// region and at most 8 s.
export function presetSpan(
  session: Session | null,
  pointer: PointedPart | null,
  target: string,
  region: { start: number; end: number },
): { from: number; to: number } {
  if (pointer && pointer.end !== null && pointer.end > pointer.start) return { from: pointer.start, to: pointer.end };
  const from = firstSound(session, target) + 4;
  const length = Math.min(MATCH_SPAN_LIMIT, Math.max(0, region.end - region.start));
  return { from, to: from + length };
}

// "m:ss", with tenths where the time has them.
export function songTime(seconds: number): string {
  const tenths = Math.round(Math.max(0, seconds) * 10);
  const m = Math.floor(tenths / 600);
  const rest = tenths - m * 600;
  const s = Math.floor(rest / 10);
  const frac = rest % 10;
  return `${m}:${String(s).padStart(2, '0')}${frac ? `.${frac}` : ''}`;
}

// "m:ss" (seconds may carry decimals) to seconds; null for anything else.
export function parseSongTime(text: string): number | null {
  const m = /^\s*(\d+):([0-5]\d(?:\.\d+)?)\s*$/.exec(text);
  if (!m) return null;
  return Number(m[1]) * 60 + Number(m[2]);
}

export const BAD_SPAN = 'match: write the part of your mix as m:ss to m:ss';

export function parseSpan(fromText: string, toText: string): { from: number; to: number } | null {
  const from = parseSongTime(fromText);
  const to = parseSongTime(toText);
  if (from === null || to === null || !(to > from)) return null;
  return { from, to };
}

// "" for the whole region, else a hit label present in it.
export function byChoices(hits: Hit[], region: Region): Choice[] {
  return [
    { value: '', text: 'the whole region' },
    ...hitLabelsIn(hits, region).map((l) => ({ value: l, text: `its ${l} hits` })),
  ];
}

export function isAlone(region: Region): boolean {
  return region.alone || region.label.includes('alone');
}

export const ALONE_LINE = 'This region has the part on its own, so its sound is measured cleanly.';
export const HITS_LINE = 'In a full mix, comparing by hits reads the moments the drums dominate.';
export const FULL_MIX_LINE =
  'This region is a full mix, so its sound is the whole mix’s, not one part’s: mark a region where the part plays alone, or its hits, to compare more closely.';

export function explanation(region: Region, hits: Hit[]): string {
  if (isAlone(region)) return ALONE_LINE;
  if (hitLabelsIn(hits, region).length > 0) return HITS_LINE;
  return FULL_MIX_LINE;
}

export interface MatchRequestBody {
  example: string;
  region: string;
  hits?: string;
  target: string;
  from: number;
  to: number;
}

export function matchRequest(
  slug: string,
  region: Region,
  by: string,
  target: string,
  span: { from: number; to: number },
): MatchRequestBody {
  const body: MatchRequestBody = { example: slug, region: region.id, target, from: span.from, to: span.to };
  if (by) body.hits = by;
  return body;
}

// ---- the reply

export interface LevelStats {
  crest_db: number;
  width: number;
  centroid_hz: number;
  bands: number[];
}

export interface MatchReply {
  target: string;
  what: string;
  from: number;
  to: number;
  distance_before: number;
  distance_after: number;
  bands: number[];
  reference: LevelStats;
  before: LevelStats;
  after: LevelStats;
  ops: PatchOp[];
  notes: string[];
  audition: PlanReport | null;
}

function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : NaN;
}

function numbers(v: unknown): number[] {
  return Array.isArray(v) ? v.map(num) : [];
}

function stats(v: unknown): LevelStats {
  const r = (v ?? {}) as Record<string, unknown>;
  return { crest_db: num(r.crest_db), width: num(r.width), centroid_hz: num(r.centroid_hz), bands: numbers(r.bands) };
}

export function readMatchReply(reply: unknown): MatchReply {
  const r = (reply ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    target: text(r.target),
    what: text(r.what),
    from: num(r.from),
    to: num(r.to),
    distance_before: num(r.distance_before),
    distance_after: num(r.distance_after),
    bands: numbers(r.bands),
    reference: stats(r.reference),
    before: stats(r.before),
    after: stats(r.after),
    ops: Array.isArray(r.ops) ? (r.ops as PatchOp[]) : [],
    notes: Array.isArray(r.notes) ? r.notes.map(String) : [],
    audition: r.audition && typeof r.audition === 'object' ? (r.audition as PlanReport) : null,
  };
}

function fixed(n: number, decimals: number): string {
  return Number.isFinite(n) ? n.toFixed(decimals) : '—';
}

export function headingText(reply: MatchReply): string {
  return `${reply.target} against ${reply.what}`;
}

export function distanceText(reply: MatchReply): string {
  return `shape distance ${fixed(reply.distance_before, 1)} dB → ${fixed(reply.distance_after, 1)} dB`;
}

export interface FigureRow {
  name: string;
  crest: string;
  width: string;
  centroid: string;
}

export function figureRows(reply: MatchReply): FigureRow[] {
  const row = (name: string, s: LevelStats): FigureRow => ({
    name,
    crest: fixed(s.crest_db, 1),
    width: fixed(s.width, 3),
    centroid: fixed(s.centroid_hz, 0),
  });
  return [row('reference', reply.reference), row('yours', reply.before), row('proposal', reply.after)];
}

// A number as the producer reads it: at most `decimals` decimals, no
// trailing zeros.
// Halves round away from zero, whatever the sign.
function short(n: number, decimals = 1): string {
  const magnitude = Math.round(Math.abs(n) * 10 ** decimals) / 10 ** decimals;
  return String(n < 0 ? -magnitude : magnitude);
}

function signedDb(n: number): string {
  return signed(Number(short(n)), 1);
}

// Only the parts that do something: a high-pass above 0 Hz, shelves and a
// bell whose gain is not 0 dB.
function eqText(e: Record<string, number>): string {
  const parts: string[] = [];
  if (e.hp_hz > 0) parts.push(`high-pass ${short(e.hp_hz, 0)} Hz`);
  if (e.low_db) parts.push(`low ${signedDb(e.low_db)} dB @ ${short(e.low_hz, 0)} Hz`);
  if (e.mid_db) parts.push(`${signedDb(e.mid_db)} dB @ ${short(e.mid_hz, 0)} Hz (Q ${short(e.mid_q, 2)})`);
  if (e.high_db) parts.push(`high ${signedDb(e.high_db)} dB @ ${short(e.high_hz, 0)} Hz`);
  return parts.length > 0 ? `EQ: ${parts.join(', ')}` : 'EQ';
}

export function insertText(effect: Effect | Record<string, unknown>): string {
  const e = effect as Record<string, number> & { type?: unknown };
  const type = typeof e.type === 'string' ? e.type : 'insert';
  if (type === 'eq') return eqText(e);
  if (type === 'compressor') {
    return `compressor: ${short(e.ratio)}:1 from ${short(e.threshold_db)} dB, attack ${short(e.attack_ms)} ms, release ${short(e.release_ms, 0)} ms, makeup ${short(e.makeup_db)} dB`;
  }
  if (type === 'width') {
    return `width ×${short(e.width, 2)}${e.mono_below_hz > 0 ? `, mono below ${short(e.mono_below_hz, 0)} Hz` : ''}`;
  }
  return type;
}

export function opText(op: PatchOp): string {
  if (op.op === 'insert') return insertText((op.effect ?? {}) as Record<string, unknown>);
  return op.op;
}

export const HEAR_IT = 'Hear it: reference → yours → proposal → whole mix';
export const RUNNING = 'rendering and measuring…';

export function applyQuestion(reply: MatchReply): string {
  return `Add ${reply.ops.length} insert(s) to ${reply.target}?`;
}

export function appliedLine(reply: MatchReply): string {
  return `applied the match to ${reply.target}: ${reply.ops.length} insert(s); render (F5) to hear the whole song`;
}

// ---- the band chart

export const BAND_CHART = { height: 150, top: 0, bottom: -45, labels: [50, 100, 250, 500, 1000, 2500, 5000, 10000] };
export const LINE_COLOURS = { yours: '#9a9a9a', proposal: '#89d185', reference: '#e2b53e' };

export function frequencyLabel(hz: number): string {
  return hz >= 1000 ? `${short(hz / 1000)}k` : String(hz);
}

// x in [0, width] for a frequency on a log scale spanning the bands.
export function bandX(hz: number, lowest: number, highest: number, width: number): number {
  if (!(hz > 0) || !(highest > lowest)) return 0;
  return ((Math.log(hz) - Math.log(lowest)) / (Math.log(highest) - Math.log(lowest))) * width;
}

// y in [0, height] for a level, clamped to the chart's range.
export function bandY(db: number, height: number): number {
  const clamped = Math.min(BAND_CHART.top, Math.max(BAND_CHART.bottom, Number.isFinite(db) ? db : BAND_CHART.bottom));
  return ((BAND_CHART.top - clamped) / (BAND_CHART.top - BAND_CHART.bottom)) * height;
}
