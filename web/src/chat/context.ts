// What goes with every chat request besides the conversation: the file the
// producer has open (or the DAW tab they look at), what they point at in
// the arrangement, and the sound example open in the examples view.

import type { Diagnostic, ExampleEntry, Session } from '../api/types';
import type { PointedPart } from '../api/types_manual';

export const CONTENT_LIMIT = 20000;
export const POINTING_NOTE = 'what the user is pointing at in the arrangement; "this" means it. Pass their words to resolve.';

export interface OpenFile {
  path: string;
  language: string;
  text: string;
  diagnostics: Diagnostic[];
}

export interface ContextInputs {
  file: OpenFile | null;
  dawTitle: string | null;
  pointer: PointedPart | null;
  session: Session | null;
  example: ExampleEntry | null;
  region: unknown;
  // The entity tags the pointer's entities carry.
  tagsOf: (entity: string) => string[];
}

function pointing(pointer: PointedPart, session: Session | null, tagsOf: (id: string) => string[]): Record<string, unknown> {
  const barSeconds = session && session.tempo > 0 ? 240 / session.tempo : 2;
  const end = pointer.end ?? pointer.start;
  return {
    label: pointer.label,
    entities: pointer.entities.map((id) => ({ id, tags: tagsOf(id) })),
    tracks: pointer.tracks,
    seconds: [pointer.start, end],
    bars: [Math.floor(pointer.start / barSeconds) + 1, Math.ceil(end / barSeconds)],
    note: POINTING_NOTE,
  };
}

function exampleOpen(example: ExampleEntry, region: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {
    example: example.slug,
    name: example.name,
    regions: (example.regions ?? []).map((r) => ({
      id: r.id,
      label: r.label,
      alone: r.alone,
      from: r.start,
      to: r.end,
      note: r.note,
    })),
    hits: (example.hits ?? []).filter((h) => !h.suggested).length,
  };
  if (region !== null && region !== undefined) out.selected_region = region;
  return out;
}

export function editorContext(inputs: ContextInputs): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (inputs.file) {
    const text = inputs.file.text;
    out.open_file = inputs.file.path;
    out.language = inputs.file.language;
    out.content = text.length > CONTENT_LIMIT ? `${text.slice(0, CONTENT_LIMIT)}\n-- (truncated)` : text;
    out.diagnostics = inputs.file.diagnostics;
  } else {
    out.open_view = `chat; the DAW shows ${inputs.dawTitle ?? 'nothing'}`;
  }
  if (inputs.pointer) out.pointing_at = pointing(inputs.pointer, inputs.session, inputs.tagsOf);
  if (inputs.example) out.example_open = exampleOpen(inputs.example, inputs.region);
  return out;
}
