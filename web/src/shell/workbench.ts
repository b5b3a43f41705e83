// The workbench: title bar on top, status bar below, and between them the
// activity bar, the side bar, the centre column (editor group over the
// panel) and the DAW column. Views and tabs of later parts of the interface
// plug in through `provideTab`.

import type { Diagnostic } from '../api/types';
import { FileTab, fileTabId } from '../editor/file_tab';
import { MarginsPanel, OutputPanel, ProblemsPanel, type Panel } from '../panels/panels';
import type { Store } from '../store/store';
import { ExplorerView } from '../views/explorer';
import { GraphView } from '../views/graph';
import { RendersView } from '../views/renders';
import { TagsView } from '../views/tags';
import type { SideView } from '../views/view';
import { quitStudio, StatusBar, TitleBar, type QuitHooks } from './bars';
import { openImport, openSettings, showStopped } from './dialogs';
import { button, h, icon, isTextInput, replace } from './dom';
import { SIZE_RULES, sash, storedSize } from './layout';
import type { RenderFlow } from './render_flow';
import { TabGroup, tabKeys, type Tab } from './tabs';
import type { Transport } from './transport';

export type GroupName = 'centre' | 'daw';

export interface ToolTab {
  id: string;
  title: string;
  group: GroupName;
  pinned?: boolean;
  make: () => Tab;
}

const AUDIO_DROP = /\.(wav|mp3|flac|ogg|oga|m4a|mp4|aac|aif|aiff|caf)$/i;

// Tabs of views built elsewhere; until one is provided its tab says so.
const TOOL_TABS: Omit<ToolTab, 'make'>[] = [
  { id: 'chat', title: 'Chat', group: 'centre', pinned: true },
  { id: 'arrangement', title: 'Arrangement', group: 'daw', pinned: true },
  { id: 'mixer', title: 'Mixer', group: 'daw', pinned: true },
  { id: 'pad', title: 'Effect pad', group: 'daw' },
  { id: 'set', title: 'Set', group: 'daw' },
  { id: 'examples', title: 'Examples', group: 'centre' },
  { id: 'charts', title: 'Charts', group: 'centre' },
];

function laterTab(id: string, title: string, pinned = false): Tab {
  return {
    id,
    title,
    pinned,
    body: h('div', { class: 'empty-state later' }, `${title}: not in this build yet.`),
  };
}

export class Workbench {
  readonly el: HTMLElement;
  readonly centre: TabGroup;
  readonly daw: TabGroup;
  private focusedGroup: TabGroup;
  private readonly sideViews: SideView[];
  private activeView: SideView | null = null;
  private readonly sideBar: HTMLElement;
  private readonly sideHeader: HTMLElement;
  private readonly sideBody: HTMLElement;
  private readonly dawColumn: HTMLElement;
  private readonly dawSash: HTMLElement;
  private readonly panelEl: HTMLElement;
  private readonly panelSash: HTMLElement;
  private readonly panelTabs: HTMLElement;
  private readonly panelBody: HTMLElement;
  private readonly panels: Panel[];
  private activePanel: Panel;
  private readonly activityButtons = new Map<string, HTMLElement>();
  private readonly toolTabs = new Map<string, ToolTab>();
  readonly titleBar: TitleBar;
  readonly statusBar: StatusBar;

  constructor(
    readonly store: Store,
    readonly flow: RenderFlow,
    readonly transport: Transport,
    storage: Storage = window.localStorage,
  ) {
    for (const t of TOOL_TABS) {
      this.toolTabs.set(t.id, { ...t, make: () => laterTab(t.id, t.title, t.pinned) });
    }
    this.centre = new TabGroup('centre', 'Open a file from the Explorer.');
    this.daw = new TabGroup('daw', '');
    this.focusedGroup = this.centre;
    for (const group of [this.centre, this.daw]) {
      group.el.addEventListener('pointerdown', () => (this.focusedGroup = group), true);
      group.el.addEventListener('focusin', () => (this.focusedGroup = group));
    }

    const panelHost = {
      store,
      openFile: (path: string, line?: number) => this.openFile(path, line),
      badgesChanged: () => this.drawPanelTabs(),
    };
    this.panels = [new ProblemsPanel(panelHost), new MarginsPanel(panelHost), new OutputPanel(panelHost)];
    this.activePanel = this.panels[0];

    this.sideViews = [
      new ExplorerView({
        store,
        transport,
        openFile: (path, line) => this.openFile(path, line),
        leaveProject: () => this.closeProjectFiles(),
        openImport: () => openImport(store),
        prompt: (q, d) => window.prompt(q, d),
      }),
      new RendersView({ store, transport, openCharts: (revision) => this.openCharts(revision) }),
      new GraphView(store),
      new TagsView({ store, openArrangement: () => this.openTool('arrangement') }),
    ];

    this.titleBar = new TitleBar({
      store,
      flow,
      transport,
      openSettings: () => openSettings(store),
      quit: () => void quitStudio(store, transport, this.quitHooks),
    });
    this.statusBar = new StatusBar({
      store,
      openSettings: () => openSettings(store),
      openChat: () => this.openTool('chat'),
    });

    this.sideHeader = h('div', { class: 'side-header' });
    this.sideBody = h('div', { class: 'side-body' });
    this.sideBar = h('aside', { class: 'sidebar' }, this.sideHeader, this.sideBody);
    this.panelTabs = h('div', { class: 'panel-tabs', attrs: { role: 'tablist' } });
    tabKeys(this.panelTabs, (i) => this.showPanel(this.panels[i].id));
    this.panelBody = h('div', { class: 'panel-body' });
    this.panelEl = h('section', { class: 'panel' }, this.panelTabs, this.panelBody);
    this.dawColumn = h('section', { class: 'daw-column' }, this.daw.el);

    const side = SIZE_RULES.side;
    const daw = SIZE_RULES.daw;
    const panel = SIZE_RULES.panel;
    this.setSize('side', storedSize(side, storage));
    this.setSize('daw', storedSize(daw, storage));
    this.setSize('panel', storedSize(panel, storage));
    const sideSash = sash('vertical', side, 1, () => this.sideBar.offsetWidth, (s) => this.setSize('side', s), storage);
    this.dawSash = sash('vertical', daw, -1, () => this.dawColumn.offsetWidth, (s) => this.setSize('daw', s), storage);
    this.panelSash = sash('horizontal', panel, -1, () => this.panelEl.offsetHeight, (s) => this.setSize('panel', s), storage);

    const centreColumn = h('section', { class: 'centre-column' }, this.centre.el, this.panelSash, this.panelEl);
    this.el = h(
      'div',
      { class: 'workbench' },
      this.titleBar.el,
      h('div', { class: 'main' }, this.activityBar(), this.sideBar, sideSash, centreColumn, this.dawSash, this.dawColumn),
      this.statusBar.el,
    );
    this.centre.onChange = () => this.titleChanged();
    store.on('project', () => this.projectChanged());
    this.drawPanelTabs();
    this.showPanel('problems');
    this.installKeyboard();
    this.installDrop();
    this.installLeaveGuard();
  }

  // True while any open tab holds edits not saved to the studio.
  hasUnsavedChanges(): boolean {
    return [this.centre, this.daw].some((g) => g.list.some((t) => t.dirty?.() ?? false));
  }

  // A reload or a closed tab would drop unsaved edits without a word: the
  // browser asks first while any tab is dirty.
  private installLeaveGuard(): void {
    window.addEventListener('beforeunload', (e) => {
      if (!this.hasUnsavedChanges()) return;
      e.preventDefault();
      e.returnValue = '';
    });
  }

  private setSize(key: 'side' | 'daw' | 'panel', size: number): void {
    document.documentElement.style.setProperty(`--wb-${key}`, `${size}px`);
  }

  private activityBar(): HTMLElement {
    const viewButton = (view: SideView) => {
      const b = button(icon(view.icon), () => this.toggleView(view), { class: 'activity', title: view.title });
      b.dataset.view = view.id;
      this.activityButtons.set(view.id, b);
      return b;
    };
    const action = (name: string, title: string, run: () => void) => {
      const b = button(icon(name), run, { class: 'activity', title });
      return b;
    };
    return h(
      'nav',
      { class: 'activitybar' },
      h(
        'div',
        { class: 'activity-top' },
        ...this.sideViews.map(viewButton),
        h('div', { class: 'activity-rule' }),
        action('comment-discussion', 'Chat', () => this.openTool('chat')),
        action('layers', 'Arrange', () => this.openTool('arrangement')),
        action('settings', 'Mixer', () => this.openTool('mixer')),
        action('symbol-event', 'Effect pad: play effects on a track with the touchpad, then print them into it', () =>
          this.openTool('pad'),
        ),
        action('list-tree', 'Set: whole tracks on decks, written as a .mix program (lunvik)', () => this.openTool('set')),
        action('library', 'Examples: reference audio to mark up and match', () => this.openTool('examples')),
        action('graph-line', 'Charts (vistaro)', () => this.openTool('charts')),
      ),
      h(
        'div',
        { class: 'activity-bottom' },
        action('layout-sidebar-right', 'Show or hide the DAW column', () => this.toggleDaw()),
        action('cloud-upload', 'Import stems as a new project', () => openImport(this.store)),
      ),
    );
  }

  // ---- side bar

  showView(id: string): void {
    const view = this.sideViews.find((v) => v.id === id);
    if (!view) return;
    if (this.activeView && this.activeView !== view) this.activeView.hidden?.();
    this.activeView = view;
    this.sideBar.hidden = false;
    this.el.classList.remove('no-side');
    replace(
      this.sideHeader,
      h('span', { class: 'side-title' }, view.title.toUpperCase()),
      h(
        'span',
        { class: 'side-actions' },
        ...view.actions.map((a) => button(icon(a.icon), a.run, { class: 'icon-button', title: a.title })),
      ),
    );
    replace(this.sideBody, view.el);
    for (const [vid, b] of this.activityButtons) b.classList.toggle('active', vid === id);
    view.shown?.();
  }

  private hideSide(): void {
    this.activeView?.hidden?.();
    this.sideBar.hidden = true;
    this.el.classList.add('no-side');
    for (const b of this.activityButtons.values()) b.classList.remove('active');
  }

  // A click on the view already shown hides the side bar.
  private toggleView(view: SideView): void {
    if (this.activeView === view && !this.sideBar.hidden) this.hideSide();
    else this.showView(view.id);
  }

  toggleSideBar(): void {
    if (this.sideBar.hidden) this.showView(this.activeView?.id ?? 'explorer');
    else this.hideSide();
  }

  private toggleDaw(): void {
    const hide = !this.dawColumn.hidden;
    this.dawColumn.hidden = hide;
    this.dawSash.hidden = hide;
  }

  // ---- panel

  private drawPanelTabs(): void {
    replace(
      this.panelTabs,
      ...this.panels.map((p) => {
        const badge = p.badge();
        const active = p === this.activePanel;
        const tab = h(
          'div',
          {
            class: `panel-tab${active ? ' active' : ''}`,
            dataset: { panel: p.id },
            attrs: { role: 'tab', 'aria-selected': String(active), tabindex: active ? '0' : '-1' },
          },
          p.title,
          badge ? h('span', { class: 'badge' }, badge) : null,
        );
        tab.addEventListener('click', () => this.showPanel(p.id));
        return tab;
      }),
    );
  }

  showPanel(id: Panel['id']): void {
    const panel = this.panels.find((p) => p.id === id);
    if (!panel) return;
    this.activePanel = panel;
    this.panelEl.hidden = false;
    this.panelSash.hidden = false;
    replace(this.panelBody, panel.el);
    this.drawPanelTabs();
    panel.shown?.();
  }

  togglePanel(): void {
    const hide = !this.panelEl.hidden;
    this.panelEl.hidden = hide;
    this.panelSash.hidden = hide;
  }

  // ---- tabs

  // Told which render the Charts tab should show, once the tab is on
  // screen (so it draws at its width) and before its view has loaded.
  onOpenCharts: ((revision: string) => void) | null = null;

  // The page around a quit (main.ts stops its socket and its calls).
  quitHooks: QuitHooks = { leaving: () => undefined, stayed: () => undefined, stopped: showStopped };

  openCharts(revision: string): void {
    this.openTool('charts');
    this.onOpenCharts?.(revision);
  }

  provideTab(tab: ToolTab): void {
    this.toolTabs.set(tab.id, tab);
  }

  openTool(id: string): Tab | null {
    const tool = this.toolTabs.get(id);
    if (!tool) return null;
    const group = tool.group === 'daw' ? this.daw : this.centre;
    if (tool.group === 'daw' && this.dawColumn.hidden) this.toggleDaw();
    // A tab already open is brought to the front, not left behind another.
    const open = group.get(id);
    if (open) {
      group.activate(id);
      return open;
    }
    return group.open(tool.make());
  }

  // Puts a tool's tab in its group without taking the focus from the tab
  // already shown there.
  addTool(id: string): void {
    const tool = this.toolTabs.get(id);
    if (!tool) return;
    const group = tool.group === 'daw' ? this.daw : this.centre;
    group.add(tool.make());
  }

  // The open tab of PATH, if any: one of another project (kept for its
  // unsaved edits when the studio moved on) is asked to close first, and
  // stays in front of the path's own when the producer keeps it.
  private openTabOf(path: string): FileTab | null {
    const existing = this.centre.get(fileTabId(path));
    if (!(existing instanceof FileTab)) return null;
    if (existing.project === this.store.projectName() || !this.centre.close(existing.id)) {
      this.centre.activate(existing.id);
      return existing;
    }
    return null;
  }

  openFile(path: string, line?: number): FileTab {
    const existing = this.openTabOf(path);
    if (existing) {
      if (line !== undefined) existing.revealLine(line);
      return existing;
    }
    const tab = new FileTab(path, this.fileTabHost(), (source) => this.transport.playPlan(source, path));
    this.centre.open(tab);
    this.focusedGroup = this.centre;
    if (line !== undefined) tab.revealLine(line);
    return tab;
  }

  // Before the producer moves to another project: the open project's file
  // tabs close, each with unsaved edits asked about first. False when one
  // is kept open (the move is then not made).
  closeProjectFiles(): boolean {
    const project = this.store.projectName();
    const files = this.centre.list.filter((t): t is FileTab => t instanceof FileTab && t.project === project);
    return files.every((tab) => this.centre.close(tab.id));
  }

  // Another project is open (moved to here, or by another window or an
  // import): the tabs of other projects close, all but those with unsaved
  // edits, which stay with their project: their saves go there alone, and
  // the studio refuses them until it is open again.
  private projectChanged(): void {
    const project = this.store.projectName();
    for (const tab of [...this.centre.list]) {
      if (tab instanceof FileTab && tab.project !== project && !tab.dirty()) this.centre.close(tab.id);
    }
  }

  // Text offered for a file (the assistant's "Open as"): the file's tab
  // shows it as an unsaved edit.
  openDraft(path: string, source: string): void {
    const existing = this.openTabOf(path);
    if (existing) {
      void existing.loaded.then(() => existing.replaceText(source));
      return;
    }
    const tab = new FileTab(path, this.fileTabHost(), (text) => this.transport.playPlan(text, path), source);
    this.centre.open(tab);
    this.focusedGroup = this.centre;
  }

  // The file of the active editor tab, as the assistant's context sends it.
  activeFile(): { path: string; language: string; text: string; diagnostics: Diagnostic[] } | null {
    const tab = this.centre.active;
    if (!(tab instanceof FileTab)) return null;
    return { path: tab.path, language: tab.language, text: tab.text(), diagnostics: this.store.diagnostics.get(tab.path) ?? [] };
  }

  // A file of the open project written elsewhere (the assistant's
  // write_file; `digest`: what the studio answered it): its open tab holds
  // that text, saved.
  fileWritten(path: string, source: string, digest?: string): void {
    const tab = this.centre.get(fileTabId(path));
    if (tab instanceof FileTab && tab.project === this.store.projectName()) {
      void tab.loaded.then(() => tab.markSaved(source, digest));
    }
  }

  private fileTabHost() {
    return {
      store: this.store,
      showPanel: (p: Panel['id']) => this.showPanel(p),
      refreshTitles: () => this.centre.refreshTitles(),
      alert: (text: string) => window.alert(text),
    };
  }

  private titleChanged(): void {
    const active = this.centre.active;
    document.title = active && active.id.startsWith('file:') ? `${active.title} · Sorvani Studio` : 'Sorvani Studio';
  }

  // ---- keyboard and drop

  private installKeyboard(): void {
    // Ctrl+L focuses the chat from anywhere, the editor too, which binds
    // the key itself (to select the line): this listener comes first.
    document.addEventListener(
      'keydown',
      (e) => {
        if (document.querySelector('.dialog-backdrop, .fatal')) return;
        if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'l') return;
        e.preventDefault();
        e.stopPropagation();
        this.openTool('chat');
      },
      true,
    );
    document.addEventListener('keydown', (e) => {
      if (document.querySelector('.dialog-backdrop, .fatal')) return;
      const mod = e.ctrlKey || e.metaKey;
      if (e.key === 'F5') {
        e.preventDefault();
        this.titleBar.render();
        return;
      }
      if (mod && !e.altKey && !e.shiftKey) {
        const key = e.key.toLowerCase();
        const run: Record<string, () => void> = {
          j: () => this.togglePanel(),
          b: () => this.toggleSideBar(),
          s: () => void this.saveActive(),
          w: () => {
            const tab = this.focusedGroup.active;
            if (tab && !tab.pinned) this.focusedGroup.close(tab.id);
          },
        };
        if (run[key]) {
          e.preventDefault();
          run[key]();
        }
        return;
      }
      if (mod || e.altKey || isTextInput(e.target)) return;
      if (e.key === ' ') {
        e.preventDefault();
        this.transport.space();
      } else if (e.key === 'l' || e.key === 'L') {
        this.transport.toggleLoop();
      } else if (e.key === 'a' || e.key === 'A') {
        this.transport.switchAB();
      }
    });
  }

  private async saveActive(): Promise<void> {
    const tab = this.focusedGroup.active;
    if (tab?.save) await tab.save();
  }

  private installDrop(): void {
    const isFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files');
    document.addEventListener('dragover', (e) => {
      if (isFiles(e)) e.preventDefault();
    });
    document.addEventListener('drop', (e) => {
      if (!isFiles(e)) return;
      e.preventDefault();
      const files = [...(e.dataTransfer?.files ?? [])].filter((f) => AUDIO_DROP.test(f.name));
      if (files.length === 0) return;
      this.openTool('examples');
      void this.addExamples(files);
    });
  }

  // The Examples tab's own way of adding files, fetched with it.
  private async addExamples(files: File[]): Promise<void> {
    const { addExampleFiles } = await import('../daw/examples/example_files');
    await addExampleFiles(this.store, files);
  }
}
