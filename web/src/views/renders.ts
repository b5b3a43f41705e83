// Renders: one card per render, newest first, with its loudness, its
// margins in a word and what it left on disk.

import type { RenderReport, TreeNode } from '../api/types';
import { marginSummary, masterMeasurements, measured, oneDecimal } from '../store/measures';
import type { Store } from '../store/store';
import { button, h, replace } from '../shell/dom';
import type { Transport } from '../shell/transport';
import type { SideView } from './view';

export interface RendersHost {
  store: Store;
  transport: Transport;
  openCharts(revision: string): void;
}

function fileInTree(nodes: TreeNode[], path: string): boolean {
  for (const node of nodes) {
    if (!node.dir && node.path === path) return true;
    if (node.dir && path.startsWith(`${node.path}/`) && fileInTree(node.children ?? [], path)) return true;
  }
  return false;
}

export function renderCardLines(report: RenderReport): string[] {
  const m = masterMeasurements(report);
  return [
    `${oneDecimal(measured(m, 'loudness.integrated'))} LUFS · ${oneDecimal(measured(m, 'loudness.true_peak'))} dBTP · ${oneDecimal(measured(m, 'loudness.range'))} LU`,
    `${marginSummary(report.margins)} · ${((report.elapsed_ms ?? 0) / 1000).toFixed(1)} s`,
  ];
}

export class RendersView implements SideView {
  readonly id = 'renders';
  readonly title = 'Renders';
  readonly icon = 'history';
  readonly el: HTMLElement;

  constructor(private readonly host: RendersHost) {
    this.el = h('div', { class: 'renders' });
    host.store.on('renders', () => this.draw());
    host.store.on('tree', () => this.draw());
    host.transport.onChange(() => this.draw());
    this.draw();
  }

  get actions() {
    return [{ icon: 'refresh', title: 'Refresh', run: () => void this.host.store.loadRenders() }];
  }

  draw(): void {
    const { store, transport } = this.host;
    if (store.renders.length === 0) {
      replace(this.el, h('div', { class: 'empty-state' }, 'No renders yet. Press Render (F5).'));
      return;
    }
    const current = transport.playerRevision();
    replace(this.el, ...store.renders.map((r) => this.card(r, r.revision === current)));
  }

  private card(report: RenderReport, current: boolean): HTMLElement {
    const { store, transport } = this.host;
    const master = report.bounces?.find((b) => b.kind === 'master');
    const hasAudio = master ? fileInTree(store.tree, master.file) || fileInTree(store.tree, `bounces/${report.revision}/master.wav`) : false;
    const when = report.created_unix ? new Date(report.created_unix * 1000).toLocaleString() : '';
    const [loudness, margins] = renderCardLines(report);
    return h(
      'div',
      { class: `render-card${current ? ' current' : ''}`, dataset: { revision: report.revision } },
      h('div', { class: 'render-head' }, h('span', { class: 'revision' }, report.revision), h('span', { class: 'dim' }, when)),
      h('div', { class: 'render-loudness' }, loudness),
      h('div', { class: 'render-margins' }, margins),
      h(
        'div',
        { class: 'render-actions' },
        hasAudio
          ? button('Play', () => transport.loadRender(report.revision, true))
          : h('span', { class: 'dim' }, 'audio pruned; record kept'),
        button('Charts', () => this.host.openCharts(report.revision)),
      ),
      ...(report.notes ?? []).map((note) => h('div', { class: 'warning-text' }, note)),
    );
  }
}
