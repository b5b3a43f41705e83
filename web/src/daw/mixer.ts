// The mixer: one strip per track, bus and the master, grouped by bus. Every
// change is one patch operation sent to the studio, in order and one at a
// time, whose reply (the whole session) becomes the store's session;
// nothing is changed locally first, so what shows is what the studio
// holds, except a control the producer is still moving. Strips are kept
// and updated in place, so a redraw never takes the focus or a drag.

import { errorText } from '../api/client';
import type { Bus, Insert, PatchOp, Session, Strip, Track } from '../api/types';
import { button, h, keepChildren, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import type { Store } from '../store/store';
import { effectKind, paramValue, type EffectParam } from './effects';
import { marginCounts, referenceFigures, stripBounce, stripFigures } from './mixer_figures';
import { StripView } from './mixer_strip';
import { PatchQueue } from './patch_queue';
import { masterMeasurements } from '../store/measures';

export function trackTarget(id: string): string {
  return `track:${id}`;
}

export function busTarget(id: string): string {
  return `bus:${id}`;
}

interface StripGroup {
  bus: Bus | null;
  tracks: Track[];
}

// Session order: each bus with its tracks, then the tracks whose bus does
// not exist; the master comes after them.
export function stripGroups(session: Session): StripGroup[] {
  const groups: StripGroup[] = session.buses.map((bus) => ({
    bus,
    tracks: session.tracks.filter((t) => t.bus === bus.id),
  }));
  const known = new Set(session.buses.map((b) => b.id));
  const stray = session.tracks.filter((t) => !known.has(t.bus));
  if (stray.length > 0) groups.push({ bus: null, tracks: stray });
  return groups;
}

export class MixerView implements Tab {
  readonly id = 'mixer';
  readonly title = 'Mixer';
  readonly pinned = true;
  readonly body = h('div', { class: 'mixer' });
  // The tracks' and buses' strips scroll sideways; the master group stays
  // pinned at the mixer's right edge, as on a console.
  private readonly tracks = h('div', { class: 'mixer-tracks' });
  private editor: HTMLElement | null = null;
  // Strips and their groups by target and bus, kept from draw to draw.
  private readonly strips = new Map<string, StripView>();
  private readonly groups = new Map<string, HTMLElement>();
  private readonly queue: PatchQueue;

  constructor(private readonly store: Store) {
    this.queue = new PatchQueue({
      send: (ops) => this.store.api.patch(ops),
      applied: (session) => {
        this.store.session = session;
        this.store.emit('session');
      },
      refused: (e) => {
        this.store.logLine('error', `mixer: ${errorText(e)}`);
        // The controls go back to what the studio holds.
        this.draw();
      },
    });
    for (const ev of ['session', 'renders', 'margins', 'reference'] as const) store.on(ev, () => this.draw());
    this.draw();
  }

  send(op: PatchOp): Promise<void> {
    return this.queue.push(op);
  }

  private draw(): void {
    const session = this.store.session;
    if (!session) {
      this.strips.clear();
      this.groups.clear();
      replace(this.tracks);
      replace(this.body, h('div', { class: 'empty-state' }, 'No project. Import a folder of stems to start.'));
      return;
    }
    const seen = new Set<string>();
    const strip = (s: Strip, target: string, name: string, colour: string, solo: boolean) => {
      seen.add(target);
      let view = this.strips.get(target);
      if (!view) {
        view = new StripView({ send: (op) => this.send(op), openEditor: (...a) => this.openEditor(...a) }, target, solo);
        this.strips.set(target, view);
      }
      view.update(s, name, colour);
      replace(view.figures, ...this.figures(target));
      return view.el;
    };
    const groups = stripGroups(session).map((g) =>
      this.group(g.bus ? `bus:${g.bus.id}` : 'stray', 'strip-group', [
        ...g.tracks.map((t) => strip(t, trackTarget(t.id), t.name, t.colour, true)),
        ...(g.bus ? [strip(g.bus, busTarget(g.bus.id), g.bus.name || g.bus.id, g.bus.colour, true)] : []),
      ]),
    );
    const masterStrips = [strip(session.master, 'master', 'Master', '#e05a3c', false)];
    if (session.reference) masterStrips.push(this.referenceStrip(session.reference.name));
    const master = this.group('master', 'strip-group master-group', masterStrips);
    for (const target of [...this.strips.keys()]) if (!seen.has(target)) this.strips.delete(target);
    const shown = new Set([...groups, master]);
    for (const [key, el] of [...this.groups]) if (!shown.has(el)) this.groups.delete(key);
    keepChildren(this.tracks, groups);
    keepChildren(this.body, [this.tracks, master]);
  }

  private group(key: string, className: string, strips: HTMLElement[]): HTMLElement {
    let el = this.groups.get(key);
    if (!el) {
      el = h('div', { class: className });
      this.groups.set(key, el);
    }
    keepChildren(el, strips);
    return el;
  }

  // The strip's loudness in the latest render and, for buses and the
  // master, the margins bound to it.
  private figures(target: string): HTMLElement[] {
    const bounce = stripBounce(this.store.renders[0], target);
    const lines = bounce ? stripFigures(bounce.measurements ?? []) : [];
    const out = lines.map((l) => h('div', null, l));
    if (!target.startsWith('track:')) {
      const margins = marginCounts(this.store.margins, target);
      if (margins.counts.length > 0) {
        out.push(h('div', { class: 'margin-counts', title: margins.lines.join('\n') }, margins.counts.join(' · ')));
      }
    }
    return out;
  }

  // The reference's figures with the latest render's difference from each.
  private referenceStrip(name: string): HTMLElement {
    const latest = this.store.renders[0];
    const rows = referenceFigures(this.store.referenceMeasurements, latest ? masterMeasurements(latest) : null);
    const body =
      rows.length === 0
        ? [h('div', { class: 'dim' }, 'measuring…')]
        : rows.map((r) =>
            h(
              'div',
              { class: `reference-figure${r.within ? ' within' : ''}`, dataset: { figure: r.label } },
              `${r.label} ${r.value}${r.difference ? ` (${r.difference})` : ''}`,
            ),
          );
    return h(
      'div',
      { class: 'strip reference-strip' },
      h('div', { class: 'strip-name' }, '★ Reference'),
      h('div', { class: 'dim reference-name' }, name),
      h('div', { class: 'strip-figures' }, ...body),
    );
  }

  // The insert editor: every parameter at its stored value or its default;
  // Apply sends the whole edited effect.
  openEditor(insert: Insert, index: number, target: string, stripName: string): void {
    this.closeEditor();
    const kind = effectKind(insert.type);
    if (!kind) return;
    const values = insert as unknown as Record<string, unknown>;
    const readers: (() => [string, unknown])[] = [];
    const rows = kind.params.map((param: EffectParam) => {
      const stored = values[param.key];
      if (param.toggle) {
        const box = h('input', { attrs: { type: 'checkbox', name: param.key } });
        box.checked = typeof stored === 'boolean' ? stored : (param.default as boolean);
        readers.push(() => [param.key, box.checked]);
        return h('label', { class: 'param-row' }, h('span', null, param.label), box);
      }
      const value = typeof stored === 'number' ? stored : (param.default as number);
      const range = { min: String(param.min), max: String(param.max), step: String(param.step) };
      const slider = h('input', { attrs: { type: 'range', ...range, value: String(value) } });
      const number = h('input', { class: 'input param-number', attrs: { type: 'number', name: param.key, ...range, value: String(value) } });
      slider.addEventListener('input', () => (number.value = slider.value));
      number.addEventListener('input', () => (slider.value = number.value));
      readers.push(() => [param.key, paramValue(param, number.value)]);
      return h('label', { class: 'param-row' }, h('span', null, param.label), slider, number, h('span', { class: 'dim' }, param.unit));
    });
    let key: HTMLInputElement | null = null;
    if (insert.type === 'compressor') {
      key = h('input', { class: 'input', attrs: { type: 'text', name: 'key', placeholder: 'own signal' } });
      key.value = (insert.sidechain ?? []).join(', ');
      rows.push(h('label', { class: 'param-row' }, h('span', null, 'key'), key));
    }
    const apply = () => {
      const effect: Record<string, unknown> = { ...values };
      for (const read of readers) {
        const [k, v] = read();
        effect[k] = v;
      }
      if (key) {
        const ids = key.value.split(',').map((s) => s.trim()).filter((s) => s.length > 0);
        if (ids.length > 0) effect.sidechain = ids;
        else delete effect.sidechain;
      }
      this.closeEditor();
      void this.send({ op: 'update_insert', target, index, effect });
    };
    const panel = h(
      'div',
      { class: 'insert-editor' },
      h('div', { class: 'dialog-title' }, `${kind.label} · ${stripName}`),
      h('div', { class: 'dialog-body' }, ...rows),
      h('div', { class: 'dialog-buttons' }, button('Apply', apply, { class: 'primary' }), button('Cancel', () => this.closeEditor())),
    );
    const backdrop = h('div', { class: 'insert-backdrop' }, panel);
    backdrop.addEventListener('pointerdown', (e) => {
      if (e.target === backdrop) this.closeEditor();
    });
    this.editor = backdrop;
    document.body.appendChild(backdrop);
  }

  private closeEditor(): void {
    this.editor?.remove();
    this.editor = null;
  }
}
