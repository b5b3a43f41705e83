// Tags: search the project's parts in the producer's own words, and see
// the sections and the concepts the tag graph found.

import { errorText } from '../api/client';
import type { EntitySummary, ResolveReply, TagEntity } from '../api/types';
import { barSeconds, counted } from '../store/format';
import type { Store } from '../store/store';
import { disclosureRow, h, replace } from '../shell/dom';
import type { SideView } from './view';

const SEARCH_DELAY_MS = 300;
const CONVERGENT_LIMIT = 20;
const CLASS_LIMIT = 6;
const CONCEPT_LIMIT = 80;

export interface TagsHost {
  store: Store;
  openArrangement(): void;
}

export function tagsSummary(store: Store): string {
  const t = store.tags;
  if (!t) return '';
  const pct = Math.round((t.stats?.value ?? 0) * 100);
  const line =
    `${counted(t.stats?.entities ?? 0, 'part')} · ${counted((t.values ?? []).length, 'witnessed value')} · ` +
    `${counted((t.concepts ?? []).length, 'concept')} · ${pct}% of pairs told apart · record ${t.stats?.record ?? 0}`;
  return t.note ? `${line} (${t.note})` : line;
}

// Which probe reached a class the probes disagree on.
function probeFor(reply: ResolveReply, index: number): string {
  const ids = reply.determination.classes?.[index] ?? [];
  const key = [...ids].sort().join('\n');
  const probe = reply.determination.probes?.find((p) => [...p.reached].sort().join('\n') === key);
  return probe?.name ?? '';
}

export class TagsView implements SideView {
  readonly id = 'tags';
  readonly title = 'Tags';
  readonly icon = 'tag';
  readonly el: HTMLElement;
  private readonly search: HTMLInputElement;
  private readonly result: HTMLElement;
  private readonly body: HTMLElement;
  private timer: number | null = null;
  private serial = 0;
  private readonly expanded = new Set<string>();

  constructor(private readonly host: TagsHost) {
    this.search = h('input', {
      class: 'input',
      attrs: { type: 'search', placeholder: 'find: "the bass in the second drop"' },
    });
    this.search.addEventListener('input', () => {
      if (this.timer !== null) window.clearTimeout(this.timer);
      this.timer = window.setTimeout(() => {
        this.timer = null;
        void this.resolve(this.search.value.trim());
      }, SEARCH_DELAY_MS);
    });
    this.result = h('div', { class: 'tags-result' });
    this.body = h('div', { class: 'tags-body' });
    this.el = h('div', { class: 'tags-view' }, this.search, this.result, this.body);
    host.store.on('tags', () => this.draw());
    host.store.on('session', () => this.draw());
    this.draw();
  }

  get actions() {
    return [{ icon: 'refresh', title: 'Build the tags again', run: () => void this.rebuild() }];
  }

  shown = (): void => this.host.store.want('tags');

  private async rebuild(): Promise<void> {
    const store = this.host.store;
    try {
      await store.api.buildTags();
    } catch (e) {
      store.logLine('error', `tags: ${errorText(e)}`);
    }
    await store.loadTags();
  }

  private async resolve(words: string): Promise<void> {
    const serial = ++this.serial;
    if (!words) {
      replace(this.result);
      return;
    }
    let reply: ResolveReply;
    try {
      reply = await this.host.store.api.resolve(words, {}, [], false);
    } catch (e) {
      if (serial === this.serial) replace(this.result, h('div', { class: 'dim' }, errorText(e)));
      return;
    }
    if (serial !== this.serial) return;
    const state = reply.determination?.state;
    if (state === 'convergent') {
      const agree = (reply.determination.probes ?? []).filter((p) => p.reached.length > 0).map((p) => p.name);
      replace(
        this.result,
        h('div', { class: 'dim' }, `found (${agree.join(' + ')} agree)`),
        ...(reply.class ?? []).slice(0, CONVERGENT_LIMIT).map((e) => this.entity(e)),
      );
    } else if (state === 'contested') {
      replace(
        this.result,
        h('div', { class: 'dim' }, 'the probes disagree; these are the classes they reached:'),
        ...(reply.classes ?? []).map((list, i) =>
          h(
            'div',
            { class: 'tags-class' },
            h('div', { class: 'probe' }, probeFor(reply, i)),
            ...list.slice(0, CLASS_LIMIT).map((e) => this.entity(e)),
          ),
        ),
      );
    } else {
      replace(this.result, h('div', { class: 'dim' }, 'nothing matches'));
    }
  }

  // Clicking a part points at it in the arrangement.
  private entity(e: EntitySummary | TagEntity): HTMLElement {
    const row = h('div', { class: 'tag-entity', title: e.id }, h('span', { class: 'dim' }, e.kind), ' ', e.label);
    row.addEventListener('click', () => this.pointAt(e));
    return row;
  }

  private pointAt(e: EntitySummary | TagEntity): void {
    const store = this.host.store;
    const bar = barSeconds(store.session);
    const [first, last] = 'bars' in e ? e.bars : [e.start_bar + 1, e.end_bar];
    const full = store.tags?.entities.find((x) => x.id === e.id);
    store.setPointer({
      label: e.label,
      start: (first - 1) * bar,
      end: last * bar,
      tracks: full?.track ? [full.track] : [],
      entities: [e.id],
    });
    this.host.openArrangement();
  }

  private draw(): void {
    const store = this.host.store;
    const tags = store.tags;
    if (!tags) {
      const text =
        store.tagsBuilding || (store.session?.sections ?? []).length > 0
          ? 'Building the tags…'
          : 'The project has not been arranged yet: Arrange as the record, in the DAW.';
      replace(this.body, h('div', { class: 'empty-state' }, text));
      return;
    }
    const sections = tags.entities.filter((e) => e.kind === 'section');
    const byId = new Map(tags.entities.map((e) => [e.id, e]));
    const concepts = (tags.concepts ?? [])
      .filter((c) => c.extension.length > 1)
      .sort((a, b) => b.extension.length - a.extension.length);
    replace(
      this.body,
      h('div', { class: 'view-summary' }, tagsSummary(store)),
      sections.length > 0 ? h('div', { class: 'view-heading' }, 'Sections') : null,
      ...sections.map((s) => this.entity(s)),
      concepts.length > 0 ? h('div', { class: 'view-heading' }, 'Concepts') : null,
      ...concepts.map((c) => {
        const open = this.expanded.has(c.id);
        const row = disclosureRow(
          open,
          [h('span', { class: 'tree-name' }, c.names.join(', ') || c.id), h('span', { class: 'dim' }, ` ${c.extension.length}`)],
          () => {
            if (open) this.expanded.delete(c.id);
            else this.expanded.add(c.id);
            this.draw();
          },
        );
        if (!open) return row;
        const members = c.extension.slice(0, CONCEPT_LIMIT).map((id) => {
          const e = byId.get(id);
          return e ? this.entity(e) : h('div', { class: 'dim' }, id);
        });
        return h('div', { class: 'concept' }, row, ...members);
      }),
    );
  }
}
