// Modal dialogs (settings, welcome, import) and the fatal screen.

import { errorText } from '../api/client';
import type { BrowseReply, ProviderStatus } from '../api/types';
import type { Store } from '../store/store';
import { button, h, replace, type Child } from './dom';
import { counted } from '../store/format';

export interface Dialog {
  el: HTMLElement;
  close(): void;
}

export function openDialog(title: string, ...content: Child[]): Dialog {
  const box = h(
    'div',
    { class: 'dialog', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': title } },
    h('div', { class: 'dialog-title' }, title),
    h('div', { class: 'dialog-body' }, ...content),
  );
  const backdrop = h('div', { class: 'dialog-backdrop' }, box);
  const dialog: Dialog = {
    el: box,
    close() {
      backdrop.remove();
      document.removeEventListener('keydown', onKey, true);
    },
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      dialog.close();
    }
  };
  document.addEventListener('keydown', onKey, true);
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop) dialog.close();
  });
  document.body.appendChild(backdrop);
  return dialog;
}

const FATAL_END = 'Start Sorvani Studio from its shortcut: it opens this page already paired.';

// How a page that is not paired gets paired, for a studio started without
// a shortcut (a launcher, a service) whose browser did not open.
export const HOW_TO_PAIR =
  "To pair it, open the paired address from the studio's terminal, or add #t= and the token from .sorvani/studio.json in the studio's folder to this address.";

// Covers the page with what went wrong. The workbench underneath is kept,
// so nothing typed into it is thrown away.
export function showFatal(title: string, reason: string): void {
  document.querySelector('.fatal')?.remove();
  const how = title === NOT_PAIRED ? h('p', { class: 'fatal-how' }, HOW_TO_PAIR) : null;
  document.body.appendChild(
    h(
      'div',
      { class: 'fatal', attrs: { role: 'alert' } },
      h('div', { class: 'fatal-box' }, h('h1', null, title), h('p', null, reason), how, h('p', { class: 'dim' }, FATAL_END)),
    ),
  );
}

export const NOT_PAIRED = 'Not paired';
export const NO_TOKEN = "This page was opened without the studio's token.";
export const TOKEN_CHANGED =
  'The studio was restarted since this page was opened, so its token changed.';
export const NOT_ANSWERING = 'The studio is not answering';

// The stopped screen after Quit replaces the page: the studio is gone.
export function showStopped(): void {
  replace(
    document.body,
    h(
      'div',
      { class: 'fatal' },
      h(
        'div',
        { class: 'fatal-box' },
        h('h1', null, 'Sorvani Studio has stopped'),
        h('p', null, 'Start it again from its icon. You can close this tab.'),
      ),
    ),
  );
}

// ---- settings

const KEY_PAGES: Record<string, string> = {
  openai: 'https://platform.openai.com/api-keys',
  deepseek: 'https://platform.deepseek.com/api_keys',
};

function providerRow(store: Store, provider: ProviderStatus, redraw: () => void): HTMLElement {
  const field = h('input', {
    class: 'input',
    attrs: {
      type: 'password',
      autocomplete: 'off',
      placeholder: provider.available
        ? 'a key is set; paste a new one to replace it'
        : `paste your ${provider.label} API key`,
    },
  });
  const hint = h(
    'div',
    { class: 'hint' },
    provider.available ? `✓ key set (kept in ${provider.key_source ?? 'keys.env'})` : 'no key',
  );
  const takeProviders = (list: ProviderStatus[] | undefined) => {
    if (store.info && Array.isArray(list)) {
      store.info.providers = list;
      store.emit('info');
    }
  };
  const save = async () => {
    const key = field.value.trim();
    if (!key) return;
    replace(hint, 'checking the key…');
    try {
      const reply = await store.api.setKey(provider.id, key);
      field.value = '';
      takeProviders(reply?.providers);
      const check = reply?.check;
      if (check && check.ok) {
        const n = typeof check.models === 'number' ? check.models : Array.isArray(check.models) ? check.models.length : 0;
        replace(hint, `✓ works: ${n} chat model(s) available`);
      } else if (check) {
        replace(hint, `saved, but ${provider.label} refused it: ${check.error ?? ''}`);
      } else {
        redraw();
      }
    } catch (e) {
      replace(hint, errorText(e));
    }
  };
  const remove = async () => {
    if (!window.confirm(`Remove the ${provider.label} key from this computer?`)) return;
    try {
      const reply = await store.api.setKey(provider.id, '');
      takeProviders(reply?.providers);
      redraw();
    } catch (e) {
      replace(hint, errorText(e));
    }
  };
  const link = h('a', { attrs: { target: '_blank', rel: 'noopener noreferrer' } }, 'get a key');
  const page = KEY_PAGES[provider.id];
  if (page) link.setAttribute('href', page);
  return h(
    'div',
    { class: 'provider-row', dataset: { provider: provider.id } },
    h('div', { class: 'provider-label' }, provider.label),
    h('div', { class: 'row' }, field, button('Save', () => void save()), button('Remove', () => void remove()), link),
    hint,
  );
}

export function openSettings(store: Store): Dialog {
  const rows = h('div', { class: 'provider-rows' });
  const draw = () =>
    replace(rows, ...(store.info?.providers ?? []).map((p) => providerRow(store, p, draw)));
  draw();
  const dialog = openDialog(
    'Settings',
    rows,
    h('div', { class: 'hint' }, `Studio folder: ${store.info?.home ?? ''}`),
  );
  dialog.el.appendChild(h('div', { class: 'dialog-buttons' }, button('Close', () => dialog.close())));
  return dialog;
}

// ---- welcome

export function openWelcome(store: Store, openImport: () => void): Dialog {
  let dialog: Dialog | null = null;
  const step = (n: number, text: string, action: string, run: () => void) =>
    h(
      'div',
      { class: 'welcome-step' },
      h('span', { class: 'step-number' }, String(n)),
      h('span', null, text),
      button(action, () => {
        dialog?.close();
        run();
      }),
    );
  dialog = openDialog(
    'Welcome to Sorvani Studio',
    step(1, 'Import a folder of stems as a project.', 'Import stems…', openImport),
    step(2, 'Add an assistant key.', 'Settings…', () => openSettings(store)),
  );
  dialog.el.appendChild(h('div', { class: 'dialog-buttons' }, button('Close', () => dialog?.close())));
  return dialog;
}

// ---- import

function lastPart(folder: string): string {
  const parts = folder.split(/[\\/]+/).filter((p) => p.length > 0);
  return parts[parts.length - 1] ?? '';
}

export function importSummary(name: string, report: { imported: number; positioned_by_bext: number; skipped: [string, string][] }): string {
  let text = `imported ${counted(report.imported, 'stem')} as ${name}; ${report.positioned_by_bext} placed by their BWF time reference`;
  if (report.skipped.length > 0) text += `; skipped ${report.skipped.length}`;
  return text;
}

export function openImport(store: Store): Dialog {
  const folder = h('input', { class: 'input wide', attrs: { type: 'text', name: 'folder', spellcheck: 'false' } });
  const name = h('input', { class: 'input', attrs: { type: 'text', name: 'name' } });
  const tempo = h('input', { class: 'input', attrs: { type: 'number', name: 'tempo', step: '0.01', value: '120' } });
  const exclude = h('input', {
    class: 'input wide',
    attrs: { type: 'text', name: 'exclude', placeholder: 'e.g. click, guide' },
  });
  const listing = h('div', { class: 'browse-list' });
  const here = h('div', { class: 'hint browse-count' });
  const error = h('div', { class: 'dialog-error', attrs: { role: 'alert' } });
  let nameTyped = false;
  name.addEventListener('input', () => {
    nameTyped = true;
  });
  // The name follows the folder the producer chose, whether its listing
  // worked or not, but never under the producer's hands: not once typed,
  // not while in use. The listing the dialog opens on (the home folder) is
  // not a choice, so it names nothing.
  const followFolder = () => {
    if (!nameTyped && document.activeElement !== name) name.value = lastPart(folder.value);
  };

  // Only the latest listing counts: one that arrives after the producer
  // typed another folder (or asked for another listing) is dropped.
  let listingSerial = 0;
  folder.addEventListener('input', () => {
    listingSerial++;
    followFolder();
  });
  const browse = async (path: string, chosen = true) => {
    const serial = ++listingSerial;
    let reply: BrowseReply;
    try {
      reply = await store.api.browse(path);
    } catch (e) {
      if (serial === listingSerial) replace(here, errorText(e));
      return;
    }
    if (serial !== listingSerial) return;
    folder.value = reply.path;
    if (chosen) followFolder();
    const entries: HTMLElement[] = [];
    if (reply.parent !== null) {
      const parent = reply.parent;
      entries.push(h('div', { class: 'browse-entry up', on: { click: () => void browse(parent) } }, '..'));
    }
    for (const dir of reply.dirs) {
      const sep = reply.path.endsWith('/') ? '' : '/';
      entries.push(
        h('div', { class: 'browse-entry', on: { click: () => void browse(reply.path + sep + dir) } }, dir),
      );
    }
    replace(listing, ...entries);
    replace(here, `${reply.wavs} WAV file(s) here`);
  };
  folder.addEventListener('change', () => void browse(folder.value));

  const label = (text: string, input: HTMLElement) => h('label', { class: 'field' }, h('span', null, text), input);
  const dialog = openDialog(
    'Import stems as a project',
    label('Folder', folder),
    listing,
    here,
    label('Name', name),
    label('Tempo (BPM)', tempo),
    label('Skip names containing (comma-separated)', exclude),
    error,
  );

  const submit = async () => {
    replace(error);
    const body = {
      folder: folder.value.trim(),
      name: name.value.trim() || lastPart(folder.value.trim()),
      tempo: Number(tempo.value) || 120,
      exclude: exclude.value
        .split(',')
        .map((s) => s.trim())
        .filter((s) => s.length > 0),
    };
    importButton.disabled = true;
    try {
      const reply = await store.api.importProject(body);
      const report = reply.report ?? { imported: 0, positioned_by_bext: 0, skipped: [] };
      const skipped = Array.isArray(report.skipped) ? report.skipped : [];
      store.logLine('info', importSummary(reply.name, { ...report, skipped }));
      for (const [file, reason] of skipped) store.logLine('warn', `skipped ${file}: ${reason}`);
      // The studio tells every open page of the new project ("project"),
      // which reloads everything once; reloading here too did it twice.
      dialog.close();
    } catch (e) {
      replace(error, errorText(e));
    } finally {
      importButton.disabled = false;
    }
  };
  const importButton = button('Import', () => void submit(), { class: 'primary' });
  dialog.el.appendChild(
    h('div', { class: 'dialog-buttons' }, importButton, button('Cancel', () => dialog.close())),
  );
  void browse('', false);
  folder.focus();
  return dialog;
}
