// The Set tab's "MIDI out" row: the output port, the three switches of the
// MIDI map the producer turns on and off, and what the output is doing.
// The Set tab tells the studio when its bounce plays and stops, so an
// external MIDI device plays along with it.

import { errorText, isMissingRoute, NOT_IN_BUILD, type Api } from '../api/client';
import type { Timers } from '../api/socket';
import { h, replace } from '../shell/dom';

export const MIDI_RELOAD_MS = 2000;

export type MidiSwitch = 'controls' | 'notes' | 'clock';

export const MIDI_SWITCHES: [MidiSwitch, string][] = [
  ['controls', 'Gain and EQ as control changes, one channel per deck'],
  ['notes', 'A note held while a deck plays or holds a loop; a note at each section'],
  ['clock', 'MIDI clock at the set tempo, with start, stop and song position'],
];

// GET /api/app/midi. The map's other numbers pass through untouched.
export interface MidiStatus {
  port: string | null;
  ports: string[];
  ports_error: string | null;
  map: Record<string, unknown> & Partial<Record<MidiSwitch, boolean>>;
  open: string | null;
  playing: boolean;
  sent: number;
  error: string | null;
}

export function midiInfoLine(status: MidiStatus): string {
  const parts: string[] = [];
  if (status.ports_error) parts.push(`no MIDI here: ${status.ports_error}`);
  else if (status.ports.length === 0) parts.push('no MIDI outputs on this machine');
  parts.push(status.open ? 'open' : 'not open');
  if (status.playing) parts.push('playing');
  parts.push(`${status.sent} sent`);
  if (status.error) parts.push(status.error);
  return parts.join(' · ');
}

// The ports to choose from after "off": those on the machine, plus the
// configured one when it is not among them.
export function midiPortChoices(status: MidiStatus): string[] {
  const ports = [...status.ports];
  if (status.port !== null && !ports.includes(status.port)) ports.push(status.port);
  return ports;
}

// What the panel shows, apart from the page: the status, a failure and
// whether the studio has the routes at all.
export class MidiControl {
  status: MidiStatus | null = null;
  missing = false;
  failure: string | null = null;
  private timer: unknown = null;
  private serial = 0;
  private disposed = false;
  private listeners: (() => void)[] = [];

  constructor(
    private readonly api: Api,
    private readonly timers: Timers,
  ) {}

  onChange(fn: () => void): void {
    this.listeners.push(fn);
  }

  async load(): Promise<void> {
    const serial = ++this.serial;
    try {
      const status = await this.api.get<MidiStatus>('/api/app/midi');
      if (serial === this.serial) this.take(status);
    } catch (e) {
      if (serial !== this.serial) return;
      if (isMissingRoute(e)) this.missing = true;
      else this.failure = `MIDI: ${errorText(e)}`;
      this.changed();
    }
  }

  // The port (null: off) and the switches as they are on the page.
  async change(port: string | null, switches: Record<MidiSwitch, boolean>): Promise<void> {
    const map = { ...(this.status?.map ?? {}), ...switches };
    const serial = ++this.serial;
    try {
      const status = await this.api.put<MidiStatus>('/api/app/midi', { port, map });
      this.failure = null;
      if (serial === this.serial) this.take(status);
    } catch (e) {
      this.failure = `MIDI: ${errorText(e)}`;
      this.changed();
      await this.load();
    }
  }

  // The Set tab's bounce: playing from its first bar at a wall-clock moment,
  // or stopped. Told only while a port is chosen.
  async transport(body: { playing: true; bar: number; at_ms: number } | { playing: false }): Promise<void> {
    if (!this.status?.port) return;
    const serial = ++this.serial;
    try {
      const status = await this.api.post<MidiStatus>('/api/app/midi/transport', body);
      if (serial === this.serial) this.take(status);
    } catch (e) {
      this.failure = `MIDI: ${errorText(e)}`;
      this.changed();
    }
  }

  // The Set tab closed: a tab opened later has a row of its own.
  dispose(): void {
    this.disposed = true;
    this.serial++;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private take(status: MidiStatus): void {
    this.status = status;
    this.changed();
    this.scheduleReload();
  }

  // The sent count and the open port move while the output plays or is open.
  private scheduleReload(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    const s = this.status;
    if (this.disposed || !s || !(s.playing || s.open)) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.load();
    }, MIDI_RELOAD_MS);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }
}

export class MidiPanel {
  readonly control: MidiControl;
  private readonly chooser = h('select', { class: 'input midi-port', title: 'MIDI output' });
  private readonly switches = new Map<MidiSwitch, HTMLInputElement>();
  private readonly info = h('span', { class: 'midi-info dim' });
  private readonly failure = h('span', { class: 'midi-failure error' });

  constructor(
    private readonly el: HTMLElement,
    api: Api,
    timers: Timers,
  ) {
    this.control = new MidiControl(api, timers);
    this.control.onChange(() => this.draw());
    this.chooser.addEventListener('change', () => this.changed());
    for (const [name] of MIDI_SWITCHES) {
      const box = h('input', { attrs: { type: 'checkbox' }, dataset: { switch: name } });
      box.addEventListener('change', () => this.changed());
      this.switches.set(name, box);
    }
    this.draw();
  }

  private changed(): void {
    const switches = Object.fromEntries(
      MIDI_SWITCHES.map(([name]) => [name, this.switches.get(name)!.checked]),
    ) as Record<MidiSwitch, boolean>;
    void this.control.change(this.chooser.value === '' ? null : this.chooser.value, switches);
  }

  private draw(): void {
    const { status, missing, failure } = this.control;
    const title = h('span', { class: 'set-panel-title' }, 'MIDI out');
    if (missing) {
      replace(this.el, title, ' ', h('span', { class: 'dim' }, NOT_IN_BUILD));
      return;
    }
    replace(this.failure, failure ?? '');
    if (!status) {
      replace(this.el, title, ' ', this.failure);
      return;
    }
    replace(
      this.chooser,
      h('option', { attrs: { value: '' } }, 'off'),
      ...midiPortChoices(status).map((p) => h('option', { attrs: { value: p } }, p)),
    );
    this.chooser.value = status.port ?? '';
    const labels = MIDI_SWITCHES.map(([name, tooltip]) => {
      const box = this.switches.get(name)!;
      box.checked = status.map[name] === true;
      box.disabled = status.port === null;
      return h('label', { class: 'midi-switch', title: tooltip }, box, ` ${name}`);
    });
    replace(this.info, midiInfoLine(status));
    replace(this.el, title, ' ', this.chooser, ...labels, ' ', this.info, ' ', this.failure);
  }
}
