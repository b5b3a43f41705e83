// Adding audio files as examples, from the file chooser or a drop anywhere
// on the studio: each file is posted in turn and told in the Output panel;
// then the list is read again and the last one added is the one to open.

import { errorText } from '../../api/client';
import type { Store } from '../../store/store';
import { addFailedLine, addedLine, addingLine } from './example_marks';
import { savedEntry } from './notes_saver';

export async function addExampleFiles(store: Store, files: File[]): Promise<string | null> {
  let last: string | null = null;
  for (const file of files) {
    store.logLine('info', addingLine(file.name));
    try {
      const entry = savedEntry(await store.api.addExample(file.name, file), '');
      store.logLine('info', addedLine(file.name, entry?.seconds ?? 0));
      if (entry?.slug) last = entry.slug;
    } catch (e) {
      store.logLine('error', addFailedLine(file.name, errorText(e)));
    }
  }
  if (last) store.selectedExample = last;
  await store.loadExamples();
  return last;
}
