// The chat's own fixed texts: the introduction of an empty conversation,
// its suggestions, the input's hint and the head's switch.

import type { Session } from '../api/types';
import { counted } from '../store/format';

export const NO_KEY =
  'No assistant key yet. Add an OpenAI or DeepSeek key under Settings (the key icon at the right of the title bar).';
export const PLACEHOLDER =
  'Ask anything about the song or the mix, or ask for a change…   Enter sends · Shift+Enter new line';
export const SWITCH_TITLE = 'When off, every file write and mix change waits for your Approve';
export const NO_PROJECT = 'No project is open. Import stems from the Explorer.';
export const SUGGESTIONS = [
  'Walk me through the song: where are the sections, and how loud is each in the reference?',
  'Which sections repeat earlier stem bars, and which stems did the record leave out there?',
  'Render the mix as it is and compare it with the reference master.',
  'Write master.klx targets that hold the render within 1 LU of the reference loudness.',
  'The bass feels buried. Look at the bass and drum buses and propose a change.',
];

export function introLine(session: Session | null): string {
  if (!session) return NO_PROJECT;
  const reference = session.reference ? ', with the released master as the reference' : '';
  return (
    `${session.name}: ${counted((session.tracks ?? []).length, 'stem')} arranged on the right${reference}` +
    '. Point at a clip or a section there (click it, or drag across bars) and ask about "this"' +
    '. I find what you mean through the tag graph, read the measurements and targets, change the mix, render, and play you a moment. Changes wait for your Approve.'
  );
}
