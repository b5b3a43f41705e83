// What the assistant's tools hand back to the model, shaped from the
// studio's replies: short, rounded, and named the way the model is told.
// Pure functions of their inputs.

import type {
  ExampleEntry,
  Margin,
  Measurement,
  PatchOp,
  RenderReport,
  Session,
  Strip,
  TagEntity,
  TagGraph,
} from '../api/types';
import type { PlanCheckReply, PlanReport, ResolveReply } from '../api/types_manual';
import { signed } from '../store/format';

// Three decimals, halves toward +∞ (Math.round's own rule), in doubles;
// -0 written as 0.
export function round3(value: number): number {
  return Math.round(value * 1000) / 1000 + 0;
}

const MEASURED = [
  'loudness.integrated',
  'loudness.true_peak',
  'loudness.range',
  'loudness.short_term_max',
  'level.peak',
  'level.rms',
  'level.crest',
  'spectrum.centroid',
  'spectrum.low_ratio',
  'stereo.correlation',
];

export function measurementMap(list: readonly Measurement[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const channel of MEASURED) {
    const m = list.find((x) => x.channel === channel);
    if (!m) continue;
    out[channel] = `${round3(m.value)} ${m.unit} ±${Number(m.floor).toPrecision(2)}`.replace(/\s+/g, ' ').trim();
  }
  return out;
}

function orDash(value: number | null): string {
  return value === null || value === undefined ? '—' : String(round3(value));
}

export function marginLine(m: Margin): string {
  return `${m.file}:${m.construct}.${m.target} ${m.relation} ${m.bound} → ${orDash(m.value)}, margin ${orDash(m.margin)} ±${m.floor}, ${m.state}`;
}

export function renderSummary(report: RenderReport): Record<string, unknown> {
  const bounces = Array.isArray(report.bounces) ? report.bounces : [];
  const master = bounces.find((b) => b.kind === 'master');
  const buses: Record<string, Record<string, string>> = {};
  for (const b of bounces) if (b.kind === 'bus') buses[b.id] = measurementMap(b.measurements ?? []);
  return {
    revision: report.revision,
    seconds_to_render: report.elapsed_ms / 1000,
    master: measurementMap(master?.measurements ?? []),
    buses,
    margins: (report.margins ?? []).filter((m) => m.state !== 'unbound').map(marginLine),
    notes: report.notes ?? [],
  };
}

export function marginsResult(revision: string | null, margins: readonly Margin[]): Record<string, unknown> {
  return {
    revision,
    margins: margins.map((m) => ({
      file: m.file,
      construct: m.construct,
      bound_to: m.bound_to,
      target: `${m.target} ${m.relation} ${m.bound}`,
      value: m.value,
      margin: m.margin,
      floor: m.floor,
      state: m.state,
    })),
  };
}

// ---- the session

function stripOf(s: Strip): Record<string, unknown> {
  const out: Record<string, unknown> = { gain_db: s.gain_db, pan: s.pan };
  if (s.mute) out.mute = true;
  if (s.solo) out.solo = true;
  if (Array.isArray(s.inserts) && s.inserts.length > 0) out.inserts = s.inserts;
  return out;
}

export function songSeconds(session: Session): number {
  const rate = session.sample_rate > 0 ? session.sample_rate : 48000;
  let end = 0;
  for (const t of session.tracks ?? []) {
    const clips = t.clips && t.clips.length > 0 ? t.clips : [{ start: t.offset, length: t.frames }];
    for (const c of clips) end = Math.max(end, (c.start + c.length) / rate);
  }
  const ref = session.reference;
  if (ref) end = Math.max(end, ref.offset / rate + ref.frames / (ref.sample_rate || rate));
  return end;
}

export function sessionSummary(session: Session): Record<string, unknown> {
  const rate = session.sample_rate > 0 ? session.sample_rate : 48000;
  const framesPerBar = (240 / session.tempo) * rate;
  const ref = session.reference;
  return {
    name: session.name,
    sample_rate: session.sample_rate,
    tempo: session.tempo,
    song_seconds: round3(songSeconds(session)),
    reference: ref
      ? { name: ref.name, starts_s: round3(ref.offset / rate), length_s: round3(ref.frames / (ref.sample_rate || rate)) }
      : null,
    master: stripOf(session.master),
    buses: (session.buses ?? []).map((b) => ({ id: b.id, ...stripOf(b) })),
    tracks: (session.tracks ?? []).map((t) => {
      const clips = t.clips && t.clips.length > 0 ? t.clips : [{ start: t.offset, length: t.frames }];
      const bars = clips.map(
        (c) => `${Math.floor(c.start / framesPerBar) + 1}-${Math.ceil((c.start + c.length) / framesPerBar)}`,
      );
      return { id: t.id, bus: t.bus, bars, ...stripOf(t) };
    }),
    sections: (session.sections ?? []).map((s) => ({
      id: s.id,
      name: s.name,
      kind: s.kind,
      bars: `${s.start_bar + 1}-${s.end_bar}`,
      source: s.source,
    })),
  };
}

// ---- patches

// The strip a patch target names in SESSION ("master", "track:<id>",
// "bus:<id>"), or null.
function targetStrip(session: Session | null, target: string): Strip | null {
  if (!session) return null;
  if (target === 'master') return session.master;
  const [kind, id] = [target.slice(0, target.indexOf(':')), target.slice(target.indexOf(':') + 1)];
  const list: (Strip & { id: string })[] = kind === 'track' ? session.tracks : kind === 'bus' ? (session.buses ?? []) : [];
  return list.find((s) => s.id === id) ?? null;
}

// What a field holds now and the step to the new value, so a producer can
// judge a change before approving it: " (now -10.7: +9.2 dB)"; a switch
// only what it is now.
function nowAndStep(field: string, now: unknown, next: unknown): string {
  if (typeof now === 'number' && typeof next === 'number') {
    const digits = field === 'pan' ? 2 : 1;
    const unit = field.endsWith('_db') ? ' dB' : '';
    return ` (now ${now.toFixed(digits)}: ${signed(next - now, digits)}${unit})`;
  }
  return now === undefined ? '' : ` (now ${JSON.stringify(now)})`;
}

// One line of the approval card; with the session the ops apply to, a
// field's line says what it is now.
export function patchOpLine(op: PatchOp, session: Session | null = null): string {
  const o = op as unknown as Record<string, unknown>;
  const target = String(o.target ?? '');
  const json = (v: unknown) => JSON.stringify(v);
  if ('field' in o) {
    const strip = targetStrip(session, target) as Record<string, unknown> | null;
    const now = strip ? nowAndStep(String(o.field), strip[String(o.field)], o.value) : '';
    return `${target}: ${String(o.field)} → ${json(o.value)}${now}`;
  }
  if (o.op === 'remove_insert' || ('index' in o && !('effect' in o))) return `${target}: remove insert ${String(o.index)}`;
  if (o.op === 'update_insert') return `${target}: insert ${String(o.index)} → ${json(o.effect)}`;
  const at = typeof o.index === 'number' ? ` at ${o.index}` : '';
  return `${target}: add ${json(o.effect)}${at}`;
}

// ---- the tag graph

export function entitySummary(e: TagEntity, graph: TagGraph): Record<string, unknown> {
  const names = e.values.map((vid) => graph.values.find((v) => v.vid === vid)?.name ?? vid);
  const out: Record<string, unknown> = {
    id: e.id,
    label: e.label,
    bars: `${e.start_bar + 1}-${e.end_bar}`,
    tags: [...(e.deposits ?? []), ...names].slice(0, 10),
  };
  if ((e.deposits ?? []).length > 0) out.called = e.deposits;
  return out;
}

export function entityDetail(graph: TagGraph, id: string): Record<string, unknown> {
  const e = graph.entities.find((x) => x.id === id);
  if (!e) return { error: `no entity ${id}` };
  const values = e.values.map((vid) => graph.values.find((v) => v.vid === vid)).filter((v) => v !== undefined);
  return {
    ...entitySummary(e, graph),
    kind: e.kind,
    words: e.words,
    values: values.map((v) => ({ facet: v.facet, value: v.name, cues: (v.cues ?? []).slice(0, 5) })),
    concepts: (graph.concepts ?? [])
      .filter((c) => (c.extension ?? []).includes(e.id))
      .slice(0, 8)
      .map((c) => c.names.join(' / ')),
  };
}

export function searchTags(graph: TagGraph, query: string): Record<string, unknown> {
  const words = query
    .toLowerCase()
    .split(/\W+/)
    .filter((w) => w.length > 2);
  const hit = (e: TagEntity) =>
    words.some(
      (w) =>
        e.label.toLowerCase().includes(w) ||
        [...(e.words ?? []), ...(e.deposits ?? [])].some((x) => x.toLowerCase().startsWith(w)),
    );
  const found = graph.entities.filter(hit);
  return { matches: found.slice(0, 30).map((e) => entitySummary(e, graph)), total: found.length };
}

export function tagOverview(graph: TagGraph): Record<string, unknown> {
  const out: Record<string, unknown> = {
    stats: graph.stats,
    sections: graph.entities.filter((e) => e.kind === 'section').map((e) => entitySummary(e, graph)),
    buses: graph.entities.filter((e) => e.kind === 'bus').map((e) => entitySummary(e, graph)),
    concepts: (graph.concepts ?? []).length,
  };
  if (graph.note) out.note = graph.note;
  return out;
}

export function resolveResult(
  reply: ResolveReply,
  pointingAt: string | null,
  words: string,
): Record<string, unknown> {
  const d = reply.determination as ResolveReply['determination'] & { deposited?: string[]; record?: number };
  const out: Record<string, unknown> = { state: d.state, pointing_at: pointingAt };
  if (d.state === 'convergent') out.found = reply.class;
  else if (d.state === 'contested') {
    out.classes = reply.classes;
    out.note = 'the probes disagree: ask the user which they mean';
  } else if (d.state === 'empty') out.note = 'nothing matched; ask the user to point at it in the arrangement';
  out.probes = (d.probes ?? []).filter((p) => p.invoked).map((p) => ({ probe: p.name, reached: p.reached.slice(0, 6) }));
  if ((d.deposited ?? []).length > 0) {
    out.recorded_words = words;
    out.record = d.record;
  }
  return out;
}

// ---- examples and matching

export function examplesResult(list: readonly ExampleEntry[]): Record<string, unknown>[] {
  return list.map((x) => {
    const hits: Record<string, number> = {};
    for (const h of x.hits ?? []) if (!h.suggested) hits[h.label] = (hits[h.label] ?? 0) + 1;
    return {
      example: x.slug,
      name: x.name,
      seconds: round3(x.seconds),
      regions: (x.regions ?? []).map((r) => {
        const region: Record<string, unknown> = {
          id: r.id,
          label: r.label,
          alone: r.alone,
          from: round3(r.start),
          to: round3(r.end),
        };
        if (r.note) region.note = r.note;
        return region;
      }),
      hits,
    };
  });
}

interface Profile {
  bands?: number[];
  crest_db?: number;
  width?: number;
  centroid_hz?: number;
}

function profileBrief(p: Profile | undefined): Record<string, unknown> {
  return {
    crest_db: round3(p?.crest_db ?? 0),
    width: round3(p?.width ?? 0),
    centroid_hz: Math.round(p?.centroid_hz ?? 0),
  };
}

export const AUDITION_PLAYING = 'playing: the reference, yours, yours with the proposal, the whole mix with it';

export function matchResult(reply: Record<string, unknown>, played: boolean): Record<string, unknown> {
  const reference = reply.reference as Profile | undefined;
  const before = reply.before as Profile | undefined;
  const centres = Array.isArray(reply.bands) ? (reply.bands as number[]) : [];
  const bands = centres
    .map((hz, i) => ({ hz, db: (reference?.bands?.[i] ?? 0) - (before?.bands?.[i] ?? 0) }))
    .filter((b) => b.hz >= 40 && b.hz <= 12500)
    .sort((a, b) => Math.abs(b.db) - Math.abs(a.db))
    .slice(0, 6)
    .map((b) => ({ hz: b.hz, db: round3(b.db) }));
  return {
    compared: `${String(reply.target)} ${round3(Number(reply.from))}–${round3(Number(reply.to))} s against ${String(reply.what)}`,
    shape_distance_db: {
      before: round3(Number(reply.distance_before)),
      with_proposal: round3(Number(reply.distance_after)),
    },
    reference: profileBrief(reference),
    yours: profileBrief(before),
    with_proposal: profileBrief(reply.after as Profile | undefined),
    band_differences_db: bands,
    proposal_ops: reply.ops ?? [],
    notes: reply.notes ?? [],
    audition: played ? AUDITION_PLAYING : 'not played',
  };
}

// ---- plans

function measured(list: readonly Measurement[], channel: string, whole = false): number | null {
  const m = list.find((x) => x.channel === channel);
  if (!m) return null;
  return whole ? Math.round(m.value) : round3(m.value);
}

export function planResult(report: PlanReport, check: PlanCheckReply): Record<string, unknown> {
  return {
    played: true,
    passes: (report.passes ?? []).map((p) => {
      const list = p.measurements ?? [];
      return {
        pass: p.name,
        summary: p.summary,
        loops: p.play === 0 ? 'until stopped' : p.play,
        integrated_lufs: measured(list, 'loudness.integrated'),
        true_peak_dbtp: measured(list, 'loudness.true_peak'),
        centroid_hz: measured(list, 'spectrum.centroid', true),
        low_ratio: measured(list, 'spectrum.low_ratio'),
        correlation: measured(list, 'stereo.correlation'),
      };
    }),
    warnings: (check.diagnostics ?? [])
      .filter((d) => d.severity === 'warning')
      .map((d) => `line ${d.line}: ${d.message}`),
  };
}

// ---- timelines

// The per-frame curves of a render or the reference, as the studio writes
// them (parallel lists by frame).
export interface Curves {
  t: number[];
  rms_db?: number[];
  peak_db?: number[];
  centroid?: number[];
  short_term?: number[];
  dominant?: string[];
}

export function curvesOf(reply: unknown): Curves | null {
  if (!reply || typeof reply !== 'object') return null;
  const r = reply as Record<string, unknown>;
  if (Array.isArray(r.t)) return r as unknown as Curves;
  for (const key of ['curves', 'master', 'frames']) if (r[key] && typeof r[key] === 'object') return curvesOf(r[key]);
  return null;
}

// 10·log10 of the mean of 10^(x/10): the mean of the power, not of the dB.
export function energyMean(values: readonly number[]): number {
  const sum = values.reduce((acc, v) => acc + Math.pow(10, v / 10), 0);
  return 10 * Math.log10(sum / values.length);
}

function clock(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = Math.floor(seconds - m * 60);
  return `${m}:${String(s).padStart(2, '0')}`;
}

function mostFrequent(list: readonly string[]): string | undefined {
  const counts = new Map<string, number>();
  let best: string | undefined;
  let bestCount = 0;
  for (const x of list) {
    if (!x) continue;
    const n = (counts.get(x) ?? 0) + 1;
    counts.set(x, n);
    if (n > bestCount) {
      best = x;
      bestCount = n;
    }
  }
  return best;
}

export interface TimelineWindow {
  from: number;
  to: number;
  window: number;
  shift: number;
}

export function timelineRows(curves: Curves, w: TimelineWindow): Record<string, unknown>[] {
  const rows: Record<string, unknown>[] = [];
  const times = curves.t.map((t) => t + w.shift);
  for (let t = w.from; t < w.to; t += w.window) {
    const at: number[] = [];
    times.forEach((x, i) => {
      if (x > t && x <= t + w.window) at.push(i);
    });
    if (at.length === 0) continue;
    const pick = (list: number[] | undefined) => at.map((i) => list?.[i]).filter((v): v is number => typeof v === 'number');
    const short = pick(curves.short_term).filter((v) => v > -70);
    const rms = pick(curves.rms_db).filter((v) => v > -119);
    const peaks = pick(curves.peak_db);
    const centroids = pick(curves.centroid);
    const row: Record<string, unknown> = {
      at: clock(t),
      from_s: round3(t),
      short_term_lufs: short.length ? round3(energyMean(short)) : 'silent',
      rms_dbfs: rms.length ? round3(energyMean(rms)) : -120,
      peak_dbfs: peaks.length ? round3(Math.max(...peaks)) : null,
      centroid_hz: centroids.length ? Math.round(centroids.reduce((a, b) => a + b, 0) / centroids.length) : null,
    };
    if (curves.dominant && curves.dominant.length > 0) {
      const bus = mostFrequent(at.map((i) => curves.dominant?.[i] ?? ''));
      if (bus) row.loudest_bus = bus;
    }
    rows.push(row);
  }
  return rows;
}

// ---- what the log and the model get

export const LOG_CUT = 6000;
export const MODEL_CUT = 60000;

export function resultText(result: unknown): string {
  return typeof result === 'string' ? result : JSON.stringify(result, null, 1) ?? 'null';
}

export function forLog(text: string): string {
  return text.length > LOG_CUT ? `${text.slice(0, LOG_CUT)}\n…` : text;
}

export function forModel(text: string): string {
  return text.length > MODEL_CUT ? `${text.slice(0, MODEL_CUT)}\n…(truncated)` : text;
}

export function hasError(result: unknown): boolean {
  return !!result && typeof result === 'object' && 'error' in result;
}
