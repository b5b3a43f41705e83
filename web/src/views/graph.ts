// The kernel's runtime graph: its nodes by name, each with its chunks and
// the latest value on each channel.

import { errorText, isMissingRoute } from '../api/client';
import type { GraphNode, GraphReply, GraphValue } from '../api/types';
import { counted, formatValue } from '../store/format';
import type { Store } from '../store/store';
import { disclosureRow, h, replace } from '../shell/dom';
import type { SideView } from './view';

export const VALUE_LIMIT = 60;
const RECORD_RELOAD_MS = 400;

// The latest value of each channel, in the order the channels first came.
export function latestPerChannel(values: GraphValue[]): GraphValue[] {
  const latest = new Map<string, GraphValue>();
  for (const v of values) {
    latest.delete(v.channel);
    latest.set(v.channel, v);
  }
  return [...latest.values()].slice(-VALUE_LIMIT);
}

export function valueLine(v: GraphValue): string {
  const unit = v.unit ? ` ${v.unit}` : '';
  const tail = v.kind === 'reading' ? ` ± ${formatValue(v.floor)}` : ` ${v.kind}`;
  return `${v.channel}  ${formatValue(v.magnitude)}${unit}${tail}`;
}

export class GraphView implements SideView {
  readonly id = 'graph';
  readonly title = 'Runtime graph';
  readonly icon = 'type-hierarchy';
  readonly el: HTMLElement;
  private readonly filter: HTMLInputElement;
  private readonly header: HTMLElement;
  private readonly list: HTMLElement;
  private graph: GraphReply | null = null;
  private failure: string | null = null;
  private onScreen = false;
  private reloadTimer: number | null = null;
  private readonly expanded = new Set<string>();

  constructor(private readonly store: Store) {
    this.filter = h('input', { class: 'input', attrs: { type: 'search', placeholder: 'filter nodes' } });
    this.filter.addEventListener('input', () => this.draw());
    this.header = h('div', { class: 'view-summary' });
    this.list = h('div', { class: 'graph-nodes' });
    this.el = h('div', { class: 'graph-view' }, this.filter, this.header, this.list);
    store.on('record', () => {
      if (!this.onScreen) return;
      if (this.reloadTimer !== null) window.clearTimeout(this.reloadTimer);
      this.reloadTimer = window.setTimeout(() => {
        this.reloadTimer = null;
        void this.reload();
      }, RECORD_RELOAD_MS);
    });
  }

  get actions() {
    return [{ icon: 'refresh', title: 'Refresh', run: () => void this.reload() }];
  }

  shown = (): void => {
    this.onScreen = true;
    void this.reload();
  };

  hidden = (): void => {
    this.onScreen = false;
  };

  async reload(): Promise<void> {
    try {
      this.graph = await this.store.api.graph();
      this.failure = null;
    } catch (e) {
      this.graph = null;
      this.failure = isMissingRoute(e) ? null : errorText(e);
    }
    this.draw();
  }

  private draw(): void {
    const g = this.graph;
    if (!g) {
      replace(this.header, this.failure ?? 'record 0 · 0 nodes · 0 edges · no verdicts are stored');
      replace(this.list);
      return;
    }
    const nodes = [...(g.nodes ?? [])].sort((a, b) => (a.tau < b.tau ? -1 : a.tau > b.tau ? 1 : 0));
    replace(
      this.header,
      `record ${g.report?.record ?? 0} · ${counted(nodes.length, 'node')} · ${counted((g.edges ?? []).length, 'edge')} · no verdicts are stored`,
    );
    const wanted = this.filter.value.trim().toLowerCase();
    replace(
      this.list,
      ...nodes.filter((n) => !wanted || n.tau.toLowerCase().includes(wanted)).map((n) => this.node(n)),
    );
  }

  private node(node: GraphNode): HTMLElement {
    const open = this.expanded.has(node.tau);
    const row = disclosureRow(open, h('span', { class: 'tree-name' }, node.tau), () => {
      if (open) this.expanded.delete(node.tau);
      else this.expanded.add(node.tau);
      this.draw();
    }, { title: node.tau });
    if (!open) return row;
    return h(
      'div',
      { class: 'graph-node' },
      row,
      ...(node.chunks ?? []).map((c) => h('div', { class: 'graph-chunk dim' }, c)),
      ...latestPerChannel(node.values ?? []).map((v) => h('div', { class: 'graph-value' }, valueLine(v))),
    );
  }
}
