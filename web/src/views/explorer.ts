// The Explorer: the project selector, import, and the project's file tree,
// with actions to start new programs and plans and to set the reference.

import { changedOnDisk, errorText } from '../api/client';
import type { TreeNode } from '../api/types';
import type { Store } from '../store/store';
import { button, disclosureRow, h, icon, replace } from '../shell/dom';
import type { Transport } from '../shell/transport';
import {
  DORNET_TEMPLATE,
  KELTRA_TEMPLATE,
  isPlainFileName,
  planTemplate,
  withExtension,
} from './templates';
import type { SideView } from './view';

export interface ExplorerHost {
  store: Store;
  transport: Transport;
  openFile(path: string, line?: number): void;
  // Closes the open project's file tabs before another is opened, asking
  // about unsaved edits; false when the producer keeps one.
  leaveProject?(): boolean;
  openImport(): void;
  prompt(question: string, fallback: string): string | null;
}

const OPENABLE = new Set(['klx', 'drn', 'plan', 'json', 'md', 'txt', 'toml']);
const START_OPEN = new Set(['keltra', 'dornet']);
const RENDER_AUDIO = /^bounces\/([^/]+)\/[^/]+\.wav$/;

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

function treeHas(nodes: TreeNode[], path: string): boolean {
  for (const node of nodes) {
    if (node.path === path) return true;
    if (node.children && path.startsWith(`${node.path}/`) && treeHas(node.children, path)) return true;
  }
  return false;
}

export class ExplorerView implements SideView {
  readonly id = 'explorer';
  readonly title = 'Explorer';
  readonly icon = 'files';
  readonly el: HTMLElement;
  private readonly projectSelect: HTMLSelectElement;
  private readonly treeEl: HTMLElement;
  private readonly open = new Set<string>(START_OPEN);

  constructor(private readonly host: ExplorerHost) {
    this.projectSelect = h('select', { class: 'input project-select', title: 'Project' });
    this.projectSelect.addEventListener('change', () => void this.switchProject(this.projectSelect.value));
    this.treeEl = h('div', { class: 'tree', attrs: { role: 'tree' } });
    this.el = h(
      'div',
      { class: 'explorer' },
      h(
        'div',
        { class: 'explorer-top' },
        this.projectSelect,
        button(icon('cloud-upload'), () => host.openImport(), { title: 'Import stems as a new project', class: 'icon-button' }),
      ),
      this.treeEl,
    );
    host.store.on('info', () => this.drawProjects());
    host.store.on('tree', () => this.drawTree());
    this.drawProjects();
    this.drawTree();
  }

  get actions() {
    return [
      { icon: 'new-file', title: 'New .klx (targets)', run: () => void this.newFile('keltra', '.klx', KELTRA_TEMPLATE) },
      { icon: 'search', title: 'New .drn (search)', run: () => void this.newFile('dornet', '.drn', DORNET_TEMPLATE) },
      {
        icon: 'list-ordered',
        title: 'New plan: a loop with changes, pass after pass (from what you point at in the arrangement)',
        run: () => void this.newPlan(),
      },
      { icon: 'star', title: 'Reference master', run: () => void this.setReference() },
      { icon: 'refresh', title: 'Refresh', run: () => void this.host.store.loadTree() },
    ];
  }

  private drawProjects(): void {
    const info = this.host.store.info;
    const names = info?.projects ?? [];
    const current = info?.project ?? '';
    const options = names.map((name) => {
      const option = h('option', { attrs: { value: name } }, name);
      option.selected = name === current;
      return option;
    });
    if (!current) {
      const none = h('option', { attrs: { value: '' } }, 'no project');
      none.selected = true;
      options.unshift(none);
    }
    replace(this.projectSelect, ...options);
  }

  private async switchProject(name: string): Promise<void> {
    const store = this.host.store;
    if (!name || name === store.info?.project) return;
    if (this.host.leaveProject && !this.host.leaveProject()) {
      this.drawProjects();
      return;
    }
    try {
      await store.api.openProject(name);
      store.logLine('info', `opened project ${name}`);
      await store.loadAll();
    } catch (e) {
      store.logLine('error', `could not open project ${name}: ${errorText(e)}`);
      this.drawProjects();
    }
  }

  private drawTree(): void {
    const store = this.host.store;
    if (!store.info?.project) {
      replace(this.treeEl, h('div', { class: 'empty-state' }, 'No project. Import a folder of stems to start.'));
      return;
    }
    replace(this.treeEl, ...this.nodes(store.tree, 0));
  }

  private nodes(list: TreeNode[], level: number): HTMLElement[] {
    const out: HTMLElement[] = [];
    for (const node of list) {
      const indent = `${8 + 12 * level}px`;
      if (node.dir) {
        const isOpen = this.open.has(node.path);
        const row = disclosureRow(
          isOpen,
          h('span', { class: 'tree-name' }, node.name),
          () => {
            if (isOpen) this.open.delete(node.path);
            else this.open.add(node.path);
            this.drawTree();
          },
          { style: { 'padding-left': indent }, title: node.path, dataset: { path: node.path }, attrs: { role: 'treeitem' } },
        );
        out.push(row);
        if (isOpen && node.children) out.push(...this.nodes(node.children, level + 1));
      } else {
        const row = h(
          'div',
          {
            class: 'tree-row file',
            style: { 'padding-left': indent },
            title: node.path,
            dataset: { path: node.path },
            attrs: { role: 'treeitem' },
          },
          icon('file'),
          h('span', { class: 'tree-name' }, node.name),
        );
        row.addEventListener('click', () => this.clickFile(node));
        out.push(row);
      }
    }
    return out;
  }

  private clickFile(node: TreeNode): void {
    const render = RENDER_AUDIO.exec(node.path);
    if (render) {
      this.host.transport.loadRender(render[1], true);
      return;
    }
    if (OPENABLE.has(extensionOf(node.name))) this.host.openFile(node.path);
  }

  private async newFile(folder: string, extension: string, template: string): Promise<void> {
    const question = folder === 'keltra' ? 'New keltra file (in keltra/):' : 'New dornet file (in dornet/):';
    await this.writeNew(folder, question, `untitled${extension}`, extension, () => template);
  }

  private async newPlan(): Promise<void> {
    await this.writeNew('plans', 'New plan (in plans/):', 'loop.plan', '.plan', (name) =>
      planTemplate(name, this.host.store.pointer),
    );
  }

  private async writeNew(
    folder: string,
    question: string,
    fallback: string,
    extension: string,
    text: (name: string) => string,
  ): Promise<void> {
    const store = this.host.store;
    if (!store.info?.project) {
      store.logLine('warn', 'no project open');
      return;
    }
    const typed = this.host.prompt(question, fallback);
    if (typed === null || typed.trim() === '') return;
    const file = withExtension(typed, extension);
    if (!isPlainFileName(file)) {
      store.logLine('warn', `${file}: a file name, without folders`);
      return;
    }
    const path = `${folder}/${file}`;
    // Never write over a file that is already there: open it instead.
    if (treeHas(store.tree, path)) {
      this.host.openFile(path);
      return;
    }
    // Made over no file, in this project: a file the tree did not show yet
    // is not replaced, and the studio refuses the template (then it opens).
    const over = { base: '', project: store.projectName() ?? undefined };
    try {
      await store.api.writeFile(path, text(file.slice(0, -extension.length)), over);
    } catch (e) {
      if (changedOnDisk(e)) {
        await store.loadTree();
        this.host.openFile(path);
        return;
      }
      store.logLine('error', `could not save ${path}: ${errorText(e)}`);
      return;
    }
    this.open.add(folder);
    await store.loadTree();
    this.host.openFile(path);
  }

  private async setReference(): Promise<void> {
    const store = this.host.store;
    const typed = this.host.prompt('Reference master: the full path of a WAV file (empty to clear)', '');
    if (typed === null) return;
    const file = typed.trim();
    try {
      await store.api.setReference(file);
      await Promise.all([store.loadSession(), store.loadReference()]);
      store.logLine('info', file ? `reference set: ${file}` : 'reference cleared');
    } catch (e) {
      store.logLine('error', `reference: ${errorText(e)}`);
    }
  }
}
