// One mixer strip, made once and then updated in place from each session
// the studio sends: a fader or pan being dragged, or stepped with the
// arrow keys, keeps the focus and the drag through every redraw, and the
// studio's value reaches a control only once the producer has let go of it
// and the studio has answered every change it made.

import type { Insert, PatchOp, Strip } from '../api/types';
import { button, h, keepChildren, replace } from '../shell/dom';
import { EFFECTS, effectKind, gainText, panText } from './effects';
import { FADER_MAX, FADER_MIN, FADER_STEP, taperedFader } from './fader';

export interface StripHost {
  // Settles when the studio has answered (taken or refused) the change.
  send(op: PatchOp): Promise<void>;
  openEditor(insert: Insert, index: number, target: string, stripName: string): void;
}

// A range input and its read-out. Changes go to the studio; the studio's
// value is shown only while the producer is not holding the control and
// no change of it is unanswered. The pointer holds it through `grip` (the
// input itself, or the fader's box around it).
class HeldRange {
  readonly input: HTMLInputElement;
  readonly label: HTMLSpanElement;
  private held = false;
  private unanswered = 0;
  private stored = 0;
  // Draws a value where the input's own thumb does not show it.
  drawn: (value: number) => void = () => undefined;

  constructor(
    className: string,
    labelClass: string,
    attrs: Record<string, string>,
    private readonly text: (value: number) => string,
    private readonly send: (value: number) => Promise<void>,
    reset: number,
  ) {
    this.label = h('span', { class: labelClass });
    this.input = h('input', { class: className, attrs: { type: 'range', ...attrs } });
    this.input.addEventListener('input', () => replace(this.label, this.text(Number(this.input.value))));
    this.input.addEventListener('change', () => this.change(Number(this.input.value)));
    this.grip(this.input, reset);
  }

  grip(el: HTMLElement, reset: number): void {
    el.addEventListener('dblclick', () => this.change(reset));
    el.addEventListener('pointerdown', () => {
      this.held = true;
      const release = () => {
        window.removeEventListener('pointerup', release, true);
        window.removeEventListener('pointercancel', release, true);
        this.held = false;
        // After the release's own change event, which sends what was set.
        window.setTimeout(() => this.sync(), 0);
      };
      window.addEventListener('pointerup', release, true);
      window.addEventListener('pointercancel', release, true);
    });
  }

  show(value: number): void {
    this.stored = value;
    this.sync();
  }

  private change(value: number): void {
    this.unanswered++;
    void this.send(value).finally(() => {
      this.unanswered--;
      this.sync();
    });
  }

  private sync(): void {
    if (this.held || this.unanswered > 0) return;
    if (Number(this.input.value) !== this.stored) this.input.value = String(this.stored);
    replace(this.label, this.text(this.stored));
    this.drawn(this.stored);
  }
}

export class StripView {
  readonly el: HTMLElement;
  private readonly colour = h('div', { class: 'strip-colour' });
  private readonly name = h('div', { class: 'strip-name' });
  private readonly slots = h('div', { class: 'inserts' });
  private readonly slotList: HTMLElement[] = [];
  private readonly add = h('select', { class: 'input add-insert', attrs: { title: 'Add an insert' } });
  private readonly pan: HeldRange;
  private readonly fader: HeldRange;
  private readonly faderBox: HTMLElement;
  private readonly mute: HTMLButtonElement;
  private readonly solo: HTMLButtonElement | null;
  readonly figures = h('div', { class: 'strip-figures' });
  private strip: Strip | null = null;
  private stripName = '';
  private shownInserts = '';

  constructor(
    private readonly host: StripHost,
    readonly target: string,
    withSolo: boolean,
  ) {
    const set = (field: string, value: unknown) => host.send({ op: 'set', target, field, value });
    this.pan = new HeldRange('pan', 'pan-value', { min: '-1', max: '1', step: '0.01', title: 'Pan (double-click centres)' }, panText, (v) => set('pan', v), 0);
    this.fader = new HeldRange(
      'fader',
      'gain-value',
      { min: String(FADER_MIN), max: String(FADER_MAX), step: String(FADER_STEP), title: 'Gain (double-click sets 0 dB)' },
      gainText,
      (v) => set('gain_db', v),
      0,
    );
    const cap = h('span', { class: 'fader-cap' });
    this.faderBox = h(
      'div',
      { class: 'fader-box', attrs: { title: 'Gain: drag (Shift for fine), arrow keys step 0.1 dB, double-click sets 0 dB' } },
      this.fader.input,
      h('span', { class: 'fader-track' }, h('span', { class: 'fader-zero' })),
      cap,
    );
    this.fader.drawn = taperedFader(this.faderBox, this.fader.input, cap);
    this.fader.grip(this.faderBox, 0);
    const toggle = (field: 'mute' | 'solo', label: string) =>
      button(label, () => void (this.strip && set(field, !this.strip[field])), {
        class: `toggle ${field}`,
        title: field === 'mute' ? 'Mute' : 'Solo',
      });
    this.mute = toggle('mute', 'M');
    this.solo = withSolo ? toggle('solo', 'S') : null;
    this.add.appendChild(h('option', { attrs: { value: '' } }, '+ insert'));
    for (const e of EFFECTS) this.add.appendChild(h('option', { attrs: { value: e.type } }, e.label));
    this.add.addEventListener('change', () => {
      if (this.add.value) void host.send({ op: 'insert', target, effect: { type: this.add.value } });
      this.add.value = '';
    });
    this.slots.appendChild(this.add);
    this.el = h(
      'div',
      { class: 'strip', dataset: { target } },
      this.colour,
      this.name,
      this.slots,
      h('div', { class: 'strip-pan' }, this.pan.input, this.pan.label),
      h('div', { class: 'strip-fader' }, this.faderBox, this.fader.label),
      h('div', { class: 'strip-buttons' }, this.mute, this.solo),
      this.figures,
    );
  }

  update(strip: Strip, name: string, colour: string): void {
    this.strip = strip;
    this.stripName = name;
    this.colour.style.background = colour || '#555';
    if (this.name.textContent !== name) this.name.textContent = name;
    this.name.title = name;
    this.pan.show(strip.pan);
    this.fader.show(strip.gain_db);
    this.mute.classList.toggle('on', strip.mute);
    this.solo?.classList.toggle('on', strip.solo);
    this.drawSlots(strip.inserts);
  }

  // Slots are kept and relabelled: the one that has the focus keeps it.
  private drawSlots(inserts: Insert[]): void {
    const shown = JSON.stringify(inserts);
    if (shown === this.shownInserts) return;
    this.shownInserts = shown;
    while (this.slotList.length > inserts.length) this.slotList.pop();
    inserts.forEach((insert, i) => {
      const slot = this.slotList[i] ?? this.newSlot(i);
      this.slotList[i] = slot;
      drawSlot(slot, insert);
    });
    keepChildren(this.slots, [...this.slotList, this.add]);
  }

  private newSlot(index: number): HTMLElement {
    const current = () => this.strip?.inserts[index];
    const target = this.target;
    return h(
      'div',
      { class: 'insert-slot' },
      button('', () => {
        const insert = current();
        if (insert) void this.host.send({ op: 'update_insert', target, index, effect: { ...insert, bypass: !insert.bypass } });
      }, { class: 'icon-button bypass' }),
      button('', () => {
        const insert = current();
        if (insert) this.host.openEditor(insert, index, target, this.stripName);
      }, { class: 'insert-name' }),
      button('×', () => void this.host.send({ op: 'remove_insert', target, index }), { class: 'icon-button remove', title: 'Remove' }),
    );
  }
}

function drawSlot(slot: HTMLElement, insert: Insert): void {
  const [bypass, name] = [...slot.children] as HTMLElement[];
  const kind = effectKind(insert.type);
  const sidechain = insert.type === 'compressor' && (insert.sidechain ?? []).length > 0;
  slot.classList.toggle('bypassed', Boolean(insert.bypass));
  bypass.textContent = insert.bypass ? '○' : '●';
  bypass.title = insert.bypass ? 'Bypassed: click to engage' : 'Click to bypass';
  name.textContent = `${kind?.label ?? insert.type}${sidechain ? ' ⇠' : ''}`;
  name.title = sidechain ? `Sidechain: ducks under ${(insert.sidechain ?? []).join(', ')}. Click to edit` : 'Click to edit';
}
