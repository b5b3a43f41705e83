// Reading measurements out of render reports and the reference.

import type { Margin, Measurement, RenderReport } from '../api/types';

export function measured(list: unknown, channel: string): number | null {
  if (!Array.isArray(list)) return null;
  const m = (list as Measurement[]).find((x) => x && x.channel === channel);
  return m && typeof m.value === 'number' && Number.isFinite(m.value) ? m.value : null;
}

export function masterMeasurements(report: RenderReport): Measurement[] {
  return report.bounces?.find((b) => b.kind === 'master')?.measurements ?? [];
}

export function oneDecimal(value: number | null): string {
  return value === null ? '–' : value.toFixed(1);
}

// "<integrated> LUFS · <true peak> dBTP", one decimal each.
export function loudnessLine(list: unknown): string {
  return `${oneDecimal(measured(list, 'loudness.integrated'))} LUFS · ${oneDecimal(
    measured(list, 'loudness.true_peak'),
  )} dBTP`;
}

// A render card's summary of its margins.
export function marginSummary(margins: Margin[] | undefined): string {
  const bound = (margins ?? []).filter((m) => m.state !== 'unbound');
  if (bound.length === 0) return 'no targets bound';
  const outside = bound.filter((m) => m.state === 'outside').length;
  const unresolved = bound.filter((m) => m.state === 'unresolved').length;
  const parts: string[] = [];
  if (outside > 0) parts.push(`${outside} out`);
  if (unresolved > 0) parts.push(`${unresolved} ?`);
  return parts.length > 0 ? parts.join(' · ') : 'all inside';
}
