// The mixer: one strip per track, bus and the master, grouped by bus. Every
// change is one patch operation sent to the studio, whose reply (the whole
// session) becomes the store's session; nothing is changed locally first,
// so what shows is what the studio holds.

import { errorText } from '../api/client';
import type { Bus, Insert, PatchOp, Session, Strip, Track } from '../api/types';
import { button, h, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import type { Store } from '../store/store';
import { EFFECTS, effectKind, gainText, panText, paramValue, type EffectParam } from './effects';
import { marginCounts, referenceFigures, stripBounce, stripFigures } from './mixer_figures';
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
  private editor: HTMLElement | null = null;

  constructor(private readonly store: Store) {
    for (const ev of ['session', 'renders', 'margins', 'reference'] as const) store.on(ev, () => this.draw());
    this.draw();
  }

  async send(op: PatchOp): Promise<void> {
    try {
      this.store.session = await this.store.api.patch([op]);
      this.store.emit('session');
    } catch (e) {
      this.store.logLine('error', `mixer: ${errorText(e)}`);
      // The controls go back to what the studio holds.
      this.draw();
    }
  }

  private draw(): void {
    const session = this.store.session;
    if (!session) {
      replace(this.body, h('div', { class: 'empty-state' }, 'No project. Import a folder of stems to start.'));
      return;
    }
    const groups = stripGroups(session).map((g) =>
      h(
        'div',
        { class: 'strip-group' },
        ...g.tracks.map((t) => this.strip(t, trackTarget(t.id), t.name, t.colour, true)),
        g.bus ? this.strip(g.bus, busTarget(g.bus.id), g.bus.name || g.bus.id, g.bus.colour, true) : null,
      ),
    );
    const master = h('div', { class: 'strip-group master-group' }, this.strip(session.master, 'master', 'Master', '#e05a3c', false));
    if (session.reference) master.appendChild(this.referenceStrip(session.reference.name));
    replace(this.body, ...groups, master);
  }

  private strip(strip: Strip, target: string, name: string, colour: string, solo: boolean): HTMLElement {
    const panLabel = h('span', { class: 'pan-value' }, panText(strip.pan));
    const pan = h('input', {
      class: 'pan',
      attrs: { type: 'range', min: '-1', max: '1', step: '0.01', value: String(strip.pan), title: 'Pan (double-click centres)' },
    });
    pan.addEventListener('input', () => replace(panLabel, panText(Number(pan.value))));
    pan.addEventListener('change', () => void this.send({ op: 'set', target, field: 'pan', value: Number(pan.value) }));
    pan.addEventListener('dblclick', () => void this.send({ op: 'set', target, field: 'pan', value: 0 }));

    const gainLabel = h('span', { class: 'gain-value' }, gainText(strip.gain_db));
    const fader = h('input', {
      class: 'fader',
      attrs: { type: 'range', min: '-60', max: '12', step: '0.1', value: String(strip.gain_db), title: 'Gain (double-click sets 0 dB)' },
    });
    fader.addEventListener('input', () => replace(gainLabel, gainText(Number(fader.value))));
    fader.addEventListener('change', () => void this.send({ op: 'set', target, field: 'gain_db', value: Number(fader.value) }));
    fader.addEventListener('dblclick', () => void this.send({ op: 'set', target, field: 'gain_db', value: 0 }));

    const toggle = (field: 'mute' | 'solo', label: string) =>
      button(label, () => void this.send({ op: 'set', target, field, value: !strip[field] }), {
        class: `toggle ${field}${strip[field] ? ' on' : ''}`,
        title: field === 'mute' ? 'Mute' : 'Solo',
      });

    const add = h('select', { class: 'input add-insert', attrs: { title: 'Add an insert' } });
    add.appendChild(h('option', { attrs: { value: '' } }, '+ insert'));
    for (const e of EFFECTS) add.appendChild(h('option', { attrs: { value: e.type } }, e.label));
    add.addEventListener('change', () => {
      if (add.value) void this.send({ op: 'insert', target, effect: { type: add.value } });
      add.value = '';
    });

    return h(
      'div',
      { class: 'strip', dataset: { target } },
      h('div', { class: 'strip-colour', style: { background: colour || '#555' } }),
      h('div', { class: 'strip-name', title: name }, name),
      h('div', { class: 'inserts' }, ...strip.inserts.map((insert, i) => this.slot(insert, i, target, name)), add),
      h('div', { class: 'strip-pan' }, pan, panLabel),
      h('div', { class: 'strip-fader' }, fader, gainLabel),
      h('div', { class: 'strip-buttons' }, toggle('mute', 'M'), solo ? toggle('solo', 'S') : null),
      this.figures(target),
    );
  }

  // The strip's loudness in the latest render and, for buses and the
  // master, the margins bound to it.
  private figures(target: string): HTMLElement {
    const bounce = stripBounce(this.store.renders[0], target);
    const lines = bounce ? stripFigures(bounce.measurements ?? []) : [];
    const el = h('div', { class: 'strip-figures' }, ...lines.map((l) => h('div', null, l)));
    if (!target.startsWith('track:')) {
      const margins = marginCounts(this.store.margins, target);
      if (margins.counts.length > 0) {
        const counts = h('div', { class: 'margin-counts', title: margins.lines.join('\n') }, margins.counts.join(' · '));
        el.appendChild(counts);
      }
    }
    return el;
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
      h('div', { class: 'dim' }, name),
      h('div', { class: 'strip-figures' }, ...body),
    );
  }

  private slot(insert: Insert, index: number, target: string, stripName: string): HTMLElement {
    const kind = effectKind(insert.type);
    const sidechain = insert.type === 'compressor' && (insert.sidechain ?? []).length > 0;
    const label = `${kind?.label ?? insert.type}${sidechain ? ' ⇠' : ''}`;
    const title = sidechain ? `Sidechain: ducks under ${(insert.sidechain ?? []).join(', ')}. Click to edit` : 'Click to edit';
    return h(
      'div',
      { class: `insert-slot${insert.bypass ? ' bypassed' : ''}` },
      button(insert.bypass ? '○' : '●', () => void this.send({ op: 'update_insert', target, index, effect: { ...insert, bypass: !insert.bypass } }), {
        class: 'icon-button bypass',
        title: insert.bypass ? 'Bypassed: click to engage' : 'Click to bypass',
      }),
      button(label, () => this.openEditor(insert, index, target, stripName), { class: 'insert-name', title }),
      button('×', () => void this.send({ op: 'remove_insert', target, index }), { class: 'icon-button remove', title: 'Remove' }),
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
