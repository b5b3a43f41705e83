// The starting text of new programs and plans made from the Explorer.

import type { PointedPart } from '../api/types';
import { minutesSeconds } from '../store/format';

export const KELTRA_TEMPLATE = `-- A construct named master, a bus id or a track id is bound to that bounce.
floor 0.01

construct master {
  stage mix
  target {
    integrated >= -16.0#0.01
    true_peak  <= -1.0#0.7
  }
}
`;

// Three rungs of differing kind: a ladder of fewer cannot close, and the
// template must pass the checker it is opened under.
export const DORNET_TEMPLATE = `floor 0.01

seek subject
  not { excluded }
  toward { region(target) }
  via { rung spectral at 0.45 >> rung model at 0.55 >> rung listening at 0.5 }
  until closure
  otherwise decline
  yield found
`;

const MAX_POINTED_TRACKS = 6;

// A plan over what the producer points at in the arrangement (its span and
// tracks), or over a default loop when nothing is pointed at.
export function planTemplate(name: string, pointer: PointedPart | null): string {
  const lines: string[] = [];
  lines.push(`-- ${pointer?.label || 'a plan: a loop, heard pass after pass'}`);
  lines.push(`plan ${name}`);
  if (pointer) {
    const end = pointer.end ?? pointer.start + 4;
    lines.push(`range ${minutesSeconds(pointer.start)} to ${minutesSeconds(end)}`);
  } else {
    lines.push('range 0:15 to 0:20');
  }
  lines.push('', 'pass as it is', '  play 2', '', 'pass with changes');
  const tracks = (pointer?.tracks ?? []).slice(0, MAX_POINTED_TRACKS);
  if (tracks.length > 0) for (const t of tracks) lines.push(`  ${t}: reverb mix 0.3`);
  else lines.push('  "the hats": delay beats 0.75 mix 0.3');
  lines.push('  play 4', '');
  return lines.join('\n');
}

// The name typed at a "New …" prompt, with its extension added when missing.
export function withExtension(name: string, extension: string): string {
  const trimmed = name.trim();
  return trimmed.endsWith(extension) ? trimmed : `${trimmed}${extension}`;
}

// A file name typed at a prompt must stay inside its folder.
export function isPlainFileName(name: string): boolean {
  return name.length > 0 && !/[\\/]/.test(name) && name !== '.' && name !== '..' && !name.startsWith('.');
}
