// How numbers, times and lengths read everywhere in the interface.

import type { Session } from '../api/types';

// A value as the views show it: a non-finite number as its text, a tiny or
// huge magnitude in exponent form with 3 decimals, else rounded to 5
// decimals; lists joined by ", ", objects as JSON.
export function formatValue(value: unknown): string {
  if (typeof value === 'number') return formatNumber(value);
  if (Array.isArray(value)) return value.map(formatValue).join(', ');
  if (value === null || value === undefined) return String(value);
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

export function formatNumber(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  const magnitude = Math.abs(n);
  if ((magnitude < 0.0001 && magnitude !== 0) || magnitude >= 1000000) return n.toExponential(3);
  return String(Math.round(n * 100000) / 100000);
}

// A count and its noun, the noun singular for one alone: "1 section",
// "3 sections", "0 repeats". `many`: the plural where an "s" does not make
// it ("passes"); `shown`: the count as the text writes it (grouped digits).
export function counted(n: number, one: string, many = `${one}s`, shown = String(n)): string {
  return `${shown} ${Math.abs(n) === 1 ? one : many}`;
}

// "+1.5" for positive numbers, "-0.3" for negative ones.
export function signed(n: number, decimals: number): string {
  const text = n.toFixed(decimals);
  return n > 0 ? `+${text}` : text;
}

// "m:ss" of whole seconds.
export function minutesSeconds(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// "m:ss.s", the title bar's clock.
export function clockText(seconds: number): string {
  const tenths = Math.max(0, Math.floor(seconds * 10));
  const whole = Math.floor(tenths / 10);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}.${tenths % 10}`;
}

export const DEFAULT_SAMPLE_RATE = 48000;

// The open session's sample rate, the default without one.
export function sessionRate(session: { sample_rate: number } | null): number {
  return session && session.sample_rate > 0 ? session.sample_rate : DEFAULT_SAMPLE_RATE;
}

// Seconds per bar of four beats; 2 s without a session.
export function barSeconds(session: Session | null): number {
  if (!session || !(session.tempo > 0)) return 2;
  return (4 * 60) / session.tempo;
}

// Where the last sound of the song ends, in seconds: the latest end of any
// track (its last clip, or its whole file from its offset), or the
// reference's end when that is later.
export function songSeconds(session: Session | null): number {
  if (!session) return 0;
  const rate = sessionRate(session);
  let endFrames = 0;
  for (const track of session.tracks ?? []) {
    const clips = track.clips ?? [];
    const end =
      clips.length > 0
        ? Math.max(...clips.map((c) => c.start + c.length))
        : track.offset + track.frames;
    endFrames = Math.max(endFrames, end);
  }
  let seconds = endFrames / rate;
  const ref = session.reference;
  if (ref && ref.sample_rate > 0) {
    seconds = Math.max(seconds, ref.offset / rate + ref.frames / ref.sample_rate);
  }
  return seconds;
}
