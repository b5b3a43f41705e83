// The code editor is the largest part of the interface and no file is open
// when the workbench first shows, so it is fetched the first time a file
// tab needs it, once, with the studio languages registered on arrival.

import type { Session } from '../api/types';

export type EditorModule = typeof import('./languages');

let loading: Promise<EditorModule> | null = null;
let sessionOf: () => Session | null = () => null;

// Where the plan completions read the open session from, once loaded.
export function setEditorSession(session: () => Session | null): void {
  sessionOf = session;
}

export function loadEditor(): Promise<EditorModule> {
  if (!loading) {
    loading = import('./languages').then((m) => {
      m.registerLanguages(() => sessionOf());
      return m;
    });
    // A failed fetch (the studio went away) may be tried again later.
    loading.catch(() => (loading = null));
  }
  return loading;
}
