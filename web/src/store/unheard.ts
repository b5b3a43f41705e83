// What changed in the session since the render the player plays was made:
// the producer sees at a glance that what they hear is not what they have.

import type { Session, Strip, Track } from '../api/types';
import { signed } from './format';

function stripChanges(name: string, before: Strip, now: Strip): string[] {
  const out: string[] = [];
  if (before.mute !== now.mute) out.push(`${now.mute ? 'muted' : 'unmuted'} ${name}`);
  if (before.solo !== now.solo) out.push(`${now.solo ? 'soloed' : 'unsoloed'} ${name}`);
  const gain = (now.gain_db ?? 0) - (before.gain_db ?? 0);
  if (Math.abs(gain) > 0.05) out.push(`${name} ${signed(gain, 1)} dB`);
  if (Math.abs((now.pan ?? 0) - (before.pan ?? 0)) > 0.005) {
    out.push(`${name} pan ${(now.pan ?? 0).toFixed(2)}`);
  }
  if (JSON.stringify(before.inserts ?? []) !== JSON.stringify(now.inserts ?? [])) {
    out.push(`${name} effects`);
  }
  return out;
}

function placementChanged(before: Track, now: Track): boolean {
  return (
    before.file !== now.file ||
    before.offset !== now.offset ||
    JSON.stringify(before.clips ?? []) !== JSON.stringify(now.clips ?? [])
  );
}

export function unheardChanges(heard: Session, current: Session): string[] {
  const out: string[] = [];
  const heardTracks = new Map(heard.tracks.map((t) => [t.id, t]));
  for (const track of current.tracks) {
    const before = heardTracks.get(track.id);
    if (!before) {
      out.push(`added ${track.name}`);
      continue;
    }
    out.push(...stripChanges(track.name, before, track));
    if (before.bus !== track.bus) out.push(`${track.name} → bus ${track.bus}`);
    if (placementChanged(before, track)) out.push(`${track.name} clips`);
  }
  const currentIds = new Set(current.tracks.map((t) => t.id));
  for (const track of heard.tracks) {
    if (!currentIds.has(track.id)) out.push(`removed ${track.name}`);
  }
  const heardBuses = new Map((heard.buses ?? []).map((b) => [b.id, b]));
  for (const bus of current.buses ?? []) {
    const before = heardBuses.get(bus.id);
    if (!before) out.push(`added bus ${bus.id}`);
    else out.push(...stripChanges(`bus ${bus.name || bus.id}`, before, bus));
  }
  out.push(...stripChanges('master', heard.master, current.master));
  if (heard.tempo !== current.tempo) out.push(`tempo ${current.tempo}`);
  return out;
}

export const CHIP_LIST_LIMIT = 30;

// The chip's tooltip: at most 30 changes, then how many more there are.
export function unheardTooltip(changes: string[]): string {
  const shown = changes.slice(0, CHIP_LIST_LIMIT);
  if (changes.length > CHIP_LIST_LIMIT) {
    shown.push(`… and ${changes.length - CHIP_LIST_LIMIT} more`);
  }
  return shown.join('\n');
}

export function unheardChipText(count: number, revision: string): string {
  return `⚠ ${count} change(s) not in ${revision}`;
}
