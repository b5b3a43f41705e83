// The figures the mixer's strips show: each strip's loudness from the
// latest render, the margins bound to a bus or the master, and the
// reference against the latest render.

import type { Bounce, Margin, Measurement, RenderReport } from '../api/types';
import { measured } from '../store/measures';

// The bounce of a strip in a render: "track:<id>", "bus:<id>" or "master".
export function stripBounce(report: RenderReport | undefined, target: string): Bounce | undefined {
  const [kind, id] = target === 'master' ? ['master', 'master'] : target.split(':', 2);
  return report?.bounces?.find((b) => b.kind === kind && (kind === 'master' || b.id === id));
}

const STRIP_FIGURES: [string, string, string][] = [
  ['I', 'loudness.integrated', 'LUFS'],
  ['TP', 'loudness.true_peak', 'dBTP'],
  ['LRA', 'loudness.range', 'LU'],
  ['crest', 'level.crest', 'dB'],
];

// "I -14.2 LUFS" and the rest, one decimal; the figures a bounce lacks
// are left out.
export function stripFigures(measurements: Measurement[]): string[] {
  const out: string[] = [];
  for (const [label, channel, unit] of STRIP_FIGURES) {
    const v = measured(measurements, channel);
    if (v !== null) out.push(`${label} ${v.toFixed(1)} ${unit}`);
  }
  return out;
}

// The margins bound to a strip counted by state, and each one for the
// tooltip.
export function marginCounts(margins: Margin[] | null, target: string): { counts: string[]; lines: string[] } {
  const boundTo = target === 'master' ? 'master:master' : target;
  const mine = (margins ?? []).filter((m) => m.bound_to === boundTo && m.state !== 'unbound');
  const count = (state: string) => mine.filter((m) => m.state === state).length;
  const counts: string[] = [];
  if (count('inside') > 0) counts.push(`${count('inside')} in`);
  if (count('outside') > 0) counts.push(`${count('outside')} out`);
  if (count('unresolved') > 0) counts.push(`${count('unresolved')} ?`);
  const lines = mine.map((m) => {
    const value = m.value === null ? '–' : String(Math.round(m.value * 100) / 100);
    return `${m.construct}: ${m.target} ${m.relation} ${m.bound} · ${value} (${m.state})`;
  });
  return { counts, lines };
}

export interface ReferenceFigure {
  label: string;
  value: string;
  // The latest render's value less the reference's, signed; '' without a render.
  difference: string;
  // The difference is within the reference's floor: not worth hearing.
  within: boolean;
}

const REFERENCE_FIGURES: [string, string, number][] = [
  ['I', 'loudness.integrated', 1],
  ['TP', 'loudness.true_peak', 1],
  ['LRA', 'loudness.range', 1],
  ['crest', 'level.crest', 1],
  ['corr', 'stereo.correlation', 2],
  ['centr', 'spectrum.centroid', 0],
];

export function referenceFigures(reference: Measurement[], render: Measurement[] | null): ReferenceFigure[] {
  const out: ReferenceFigure[] = [];
  for (const [label, channel, decimals] of REFERENCE_FIGURES) {
    const ref = reference.find((m) => m.channel === channel);
    if (!ref || typeof ref.value !== 'number' || !Number.isFinite(ref.value)) continue;
    const mine = render ? measured(render, channel) : null;
    const d = mine === null ? null : mine - ref.value;
    out.push({
      label,
      value: ref.value.toFixed(decimals),
      difference: d === null ? '' : signedRounded(d, decimals),
      within: d !== null && Math.abs(d) <= (Number.isFinite(ref.floor) ? ref.floor : 0),
    });
  }
  return out;
}

// A difference that rounds to nothing reads without a sign.
function signedRounded(d: number, decimals: number): string {
  const text = Math.abs(d).toFixed(decimals);
  if (Number(text) === 0) return text;
  return `${d > 0 ? '+' : '-'}${text}`;
}
