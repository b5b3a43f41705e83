// One open project file in the centre column: its toolbar (crumbs, status,
// actions by language), the editor, the check as you type, save, run and
// print.

import { ApiError, changedOnDisk, errorText } from '../api/client';
import type { CheckReport, FileRead, FileSaved, PlanCheckReply } from '../api/types';
import type { TreeNode } from '../api/types_manual';
import type { Store } from '../store/store';
import { button, h, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import { checkStatus, markerData } from './check_status';
import { loadEditor } from './editor_loader';
import { languageOf, type FileLanguage } from './language_data';
import type * as Monaco from 'monaco-editor';
import { counted } from '../store/format';

// The editor module, here once the first tab has fetched it (tabs use it
// only after their own load has awaited it).
let monaco: typeof Monaco;

export const CHECK_DELAY_MS = 350;

export interface FileTabHost {
  store: Store;
  showPanel(name: 'problems' | 'margins' | 'output'): void;
  refreshTitles(): void;
  alert(text: string): void;
}

export function fileTabId(path: string): string {
  return `file:${path}`;
}

export function crumbs(path: string): string {
  return path.split('/').join('  ›  ');
}

function modelUri(path: string): Monaco.Uri {
  return monaco.Uri.parse(`file:///project/${path.split('/').map(encodeURIComponent).join('/')}`);
}

const CHECKED: FileLanguage[] = ['keltra', 'dornet', 'plan'];

function inTree(nodes: readonly TreeNode[], path: string): boolean {
  return nodes.some((n) => n.path === path || (n.dir && inTree(n.children ?? [], path)));
}

export class FileTab implements Tab {
  readonly id: string;
  readonly title: string;
  readonly tooltip: string;
  readonly body: HTMLElement;
  readonly language: FileLanguage;
  // The project the file was read from: its saves go there alone (the
  // studio refuses them while another project is open).
  readonly project: string | null;
  private readonly statusEl: HTMLElement;
  private readonly changedEl: HTMLElement;
  private readonly editorHost: HTMLElement;
  // What the file held as the tab last read or saved it (its digest, ""
  // for no file): every save is made over it, so none replaces a change
  // made on disk meanwhile. Unknown (an older studio): saves carry none.
  private base: string | undefined;
  private editor: Monaco.editor.IStandaloneCodeEditor | null = null;
  private model: Monaco.editor.ITextModel | null = null;
  private savedVersion = 0;
  private checkTimer: number | null = null;
  private checkSerial = 0;
  private disposed = false;
  loaded: Promise<void>;

  constructor(
    readonly path: string,
    private readonly host: FileTabHost,
    private readonly playPlan: (source: string) => void = () => undefined,
    // Text offered for the file (the assistant's "Open as"): shown as an
    // unsaved edit, over an empty file when the file does not exist yet.
    private readonly draft?: string,
  ) {
    this.id = fileTabId(path);
    this.title = path.split('/').pop() ?? path;
    this.tooltip = path;
    this.language = languageOf(path);
    this.project = host.store.projectName();
    this.statusEl = h('span', { class: 'file-status' });
    this.changedEl = h('div', { class: 'file-changed', attrs: { role: 'alert' } });
    this.changedEl.hidden = true;
    this.editorHost = h('div', { class: 'editor-host' });
    this.body = h(
      'div',
      { class: 'file-tab', dataset: { path } },
      h('div', { class: 'file-toolbar' }, h('span', { class: 'crumbs' }, crumbs(path)), this.statusEl, this.actions()),
      this.changedEl,
      this.editorHost,
    );
    this.loaded = this.load();
  }

  private actions(): HTMLElement {
    const bar = h('span', { class: 'file-actions' });
    if (this.language === 'plan') {
      bar.appendChild(button('Play plan', () => this.playPlan(this.text()), { title: 'Play plan (Ctrl+Enter)' }));
    }
    if (this.language === 'keltra' || this.language === 'dornet') {
      bar.appendChild(button('Run', () => void this.run()));
    }
    if (this.language === 'keltra') bar.appendChild(button('Print', () => void this.print()));
    bar.appendChild(button('Save', () => void this.save(), { title: 'Save (Ctrl+S)' }));
    return bar;
  }

  private async load(): Promise<void> {
    let source: string;
    try {
      const [file, editor] = await Promise.all([this.readSource(), loadEditor()]);
      source = file.source;
      this.base = typeof file.digest === 'string' ? file.digest : undefined;
      monaco = editor.monaco;
    } catch (e) {
      this.setStatus(`could not open: ${errorText(e)}`, '', true);
      this.host.store.logLine('error', `could not open ${this.path}: ${errorText(e)}`);
      return;
    }
    if (this.disposed) return;
    const uri = modelUri(this.path);
    monaco.editor.getModel(uri)?.dispose();
    this.model = monaco.editor.createModel(source, this.language, uri);
    this.savedVersion = this.model.getAlternativeVersionId();
    this.editor = monaco.editor.create(this.editorHost, {
      model: this.model,
      theme: 'sorvani',
      automaticLayout: true,
      fontSize: 13,
      fontFamily: "'Cascadia Code', 'JetBrains Mono', Consolas, monospace",
      minimap: { enabled: true },
      scrollBeyondLastLine: false,
      renderWhitespace: 'selection',
      tabSize: 2,
    });
    if (this.language === 'plan') {
      this.editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () =>
        this.playPlan(this.text()),
      );
    }
    this.model.onDidChangeContent(() => {
      this.host.refreshTitles();
      this.scheduleCheck();
    });
    if (CHECKED.includes(this.language)) void this.check();
    if (this.draft !== undefined) this.replaceText(this.draft);
  }

  private async readSource(): Promise<Pick<FileRead, 'source' | 'digest'>> {
    // A draft of a file the tree does not hold starts empty: asking for it
    // would only be refused. Its saves are made over no file.
    const none = { source: '', digest: '' };
    if (this.draft !== undefined && !inTree(this.host.store.tree, this.path)) return none;
    try {
      return await this.host.store.api.readFile(this.path);
    } catch (e) {
      if (this.draft !== undefined && e instanceof ApiError && e.status === 404) return none;
      throw e;
    }
  }

  text(): string {
    return this.model?.getValue() ?? '';
  }

  dirty = (): boolean =>
    this.model !== null && this.model.getAlternativeVersionId() !== this.savedVersion;

  shown = (): void => {
    this.editor?.layout();
  };

  closed = (): void => {
    this.disposed = true;
    if (this.checkTimer !== null) window.clearTimeout(this.checkTimer);
    this.host.store.setDiagnostics(this.path, null);
    this.editor?.dispose();
    this.model?.dispose();
  };

  focus(): void {
    this.editor?.focus();
  }

  revealLine(line: number): void {
    const target = Math.max(1, line);
    void this.loaded.then(() => {
      if (!this.editor) return;
      this.editor.revealLineInCenter(target);
      this.editor.setPosition({ lineNumber: target, column: 1 });
      this.editor.focus();
    });
  }

  // The assistant's edits: the whole text replaced as one undoable step.
  replaceText(source: string): void {
    if (!this.model || !this.editor) return;
    this.editor.pushUndoStop();
    this.editor.executeEdits('assistant', [{ range: this.model.getFullModelRange(), text: source }]);
    this.editor.pushUndoStop();
  }

  // The file was saved elsewhere with this content; `digest`: what the
  // studio answered that save.
  markSaved(source: string, digest?: string): void {
    if (!this.model) return;
    if (this.model.getValue() !== source) this.replaceText(source);
    this.savedVersion = this.model.getAlternativeVersionId();
    if (digest !== undefined) this.base = digest;
    this.host.refreshTitles();
  }

  private setStatus(text: string, tooltip: string, bad: boolean): void {
    replace(this.statusEl, text);
    this.statusEl.title = tooltip;
    this.statusEl.classList.toggle('bad', bad);
  }

  private scheduleCheck(): void {
    if (!CHECKED.includes(this.language)) return;
    if (this.checkTimer !== null) window.clearTimeout(this.checkTimer);
    this.checkTimer = window.setTimeout(() => {
      this.checkTimer = null;
      void this.check();
    }, CHECK_DELAY_MS);
  }

  private async check(): Promise<void> {
    if (!this.model) return;
    const serial = ++this.checkSerial;
    const source = this.model.getValue();
    let report: CheckReport | PlanCheckReply;
    try {
      report =
        this.language === 'plan'
          ? await this.host.store.api.checkPlan(source)
          : await this.host.store.api.check(this.language, source);
    } catch (e) {
      if (serial !== this.checkSerial || this.disposed) return;
      this.setStatus(`checker unreachable: ${errorText(e)}`, '', true);
      return;
    }
    // An answer to an older text is of no use once a newer check is out.
    if (serial !== this.checkSerial || this.disposed || !this.model) return;
    const diagnostics = Array.isArray(report.diagnostics) ? report.diagnostics : [];
    const lines = this.model.getLineCount();
    monaco.editor.setModelMarkers(
      this.model,
      'sorvani',
      markerData(diagnostics, this.language).map((m) => {
        const line = Math.min(m.line, lines);
        return {
          severity: m.severity === 'error' ? monaco.MarkerSeverity.Error : monaco.MarkerSeverity.Warning,
          startLineNumber: line,
          startColumn: 1,
          endLineNumber: line,
          endColumn: this.model!.getLineMaxColumn(line),
          message: m.message,
          code: m.code,
          source: m.source,
        };
      }),
    );
    this.host.store.setDiagnostics(this.path, diagnostics);
    const status = checkStatus({ ...report, diagnostics });
    this.setStatus(status.text, status.tooltip, status.refused);
  }

  async save(): Promise<boolean> {
    if (!this.model) return false;
    const source = this.model.getValue();
    const version = this.model.getAlternativeVersionId();
    const store = this.host.store;
    let saved: FileSaved | undefined;
    try {
      saved = await store.api.writeFile(this.path, source, this.madeOver());
    } catch (e) {
      const text = `could not save ${this.path}: ${errorText(e)}`;
      store.logLine('error', text);
      if (changedOnDisk(e)) this.showChanged(e);
      else this.host.alert(text);
      return false;
    }
    this.base = typeof saved?.digest === 'string' ? saved.digest : undefined;
    this.hideChanged();
    this.savedVersion = version;
    this.host.refreshTitles();
    store.logLine('info', `saved ${this.path}`);
    if (this.language === 'keltra') void store.loadMargins();
    if (this.path === 'session.json') void store.loadSession();
    return true;
  }

  // What a save is made over: the text the tab read, in its project.
  private madeOver(): { base?: string; project?: string } {
    const over: { base?: string; project?: string } = {};
    if (this.base !== undefined) over.base = this.base;
    if (this.project !== null) over.project = this.project;
    return over;
  }

  // The file changed on disk since the tab read it: the producer reloads
  // it, or saves again, which now replaces what the file holds.
  private showChanged(refusal: ApiError): void {
    this.base = refusal.reply.digest as string;
    replace(
      this.changedEl,
      h('span', { class: 'file-changed-text' }, refusal.message),
      button('Reload', () => void this.reload(), { title: 'Read the file again as it is on disk (undo brings your edits back)' }),
      button('Save again', () => void this.save(), { title: 'Replace what is on disk with this text' }),
    );
    this.changedEl.hidden = false;
  }

  private hideChanged(): void {
    this.changedEl.hidden = true;
    replace(this.changedEl);
  }

  // The file as it is on disk now, in place of the tab's text, as one step
  // the editor can undo.
  private async reload(): Promise<void> {
    const store = this.host.store;
    let file: FileRead;
    try {
      file = await store.api.readFile(this.path);
    } catch (e) {
      store.logLine('error', `could not reload ${this.path}: ${errorText(e)}`);
      return;
    }
    if (!this.model) return;
    this.replaceText(file.source);
    this.savedVersion = this.model.getAlternativeVersionId();
    this.base = typeof file.digest === 'string' ? file.digest : undefined;
    this.hideChanged();
    this.host.refreshTitles();
    store.logLine('info', `reloaded ${this.path}`);
  }

  private async run(): Promise<void> {
    const store = this.host.store;
    try {
      const reply = await store.api.run(this.language, this.text());
      const r = reply?.report;
      store.logLine(
        'info',
        r
          ? `ran ${this.path}: record ${r.record}, ${counted(r.emissions, 'emission')}, ${counted(r.anomalies, 'anomaly', 'anomalies')}`
          : `ran ${this.path}`,
      );
      this.host.showPanel('output');
    } catch (e) {
      store.logLine('error', `${this.path} did not run: ${errorText(e)}`);
      this.host.showPanel('problems');
    }
  }

  private async print(): Promise<void> {
    const store = this.host.store;
    if (this.dirty() && !(await this.save())) return;
    try {
      const reply = await store.api.keltraPrint(this.path);
      if (reply?.session) {
        store.session = reply.session;
        store.emit('session');
      }
      const trackId = reply?.print?.track ?? '';
      const track = store.session?.tracks.find((t) => t.id === trackId);
      store.logLine(
        'info',
        `printed ${reply?.construct ?? ''} into ${track?.name ?? trackId}. Render (F5) to hear it in the song; undo it on the Pad.`,
      );
    } catch (e) {
      store.logLine('error', `${this.path} did not print: ${errorText(e)}`);
    }
  }
}
