// The effect pad's print side: choose a track and its bars, set a program
// and a place on the surface (held with Hold), print that setting into the
// track as a take, and undo the last print. The studio renders the print;
// the pad only says what to print.

import { errorText } from '../api/client';
import type { Session } from '../api/types';
import { button, h, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import type { Store } from '../store/store';
import { barSeconds } from '../store/format';
import { vizerNode } from './pad_audio';

export const PAD_PROGRAMS = ['Low-pass', 'High-pass', 'Band-pass', 'Delay', 'Reverb', 'Flanger', 'Repeat', 'Slicer', 'Crush', 'Ring mod'];
const GRID = 16;
const MAX_SURFACE = 640;

export interface PadMove {
  p: number;
  x: number;
  y: number;
  touch: number;
  program: number;
}

interface PrintReply {
  file?: string;
  print?: { peak?: number | null };
  session?: Session;
}

// "printed <programs> into <track>, bars <a>–<b>, from <file>", the peak
// when it is over full scale, and the hint to render.
export function printReport(moves: PadMove[], track: string, from: number, to: number, reply: PrintReply): string {
  const names = [...new Set(moves.filter((m) => m.touch > 0).map((m) => PAD_PROGRAMS[m.program] ?? `program ${m.program}`))];
  let text = `printed ${names.join(', ') || 'nothing'} into ${track}, bars ${from}–${to}, from ${reply.file ?? ''}`;
  const peak = reply.print?.peak;
  if (typeof peak === 'number' && peak > 1) {
    text += ` (peaks at ${(20 * Math.log10(peak)).toFixed(1)} dBFS: the track's fader and the master take it from here)`;
  }
  return `${text}. Render (F5) to hear it in the song.`;
}

export class PadView implements Tab {
  readonly id = 'pad';
  readonly title = 'Pad';
  readonly body: HTMLElement;
  private readonly trackSelect = h('select', { class: 'input pad-track', attrs: { name: 'track' } });
  private readonly fromBar = h('input', { class: 'input pad-bar', attrs: { type: 'number', name: 'from', min: '1', value: '1' } });
  private readonly toBar = h('input', { class: 'input pad-bar', attrs: { type: 'number', name: 'to', min: '1', value: '4' } });
  private readonly surface = h('canvas', { class: 'pad-surface', attrs: { tabindex: '0' } });
  private readonly readout = h('span', { class: 'pad-readout dim' });
  private readonly programs = h('div', { class: 'pad-programs' });
  private readonly holdButton: HTMLButtonElement;
  private program = 0;
  private x = 0.5;
  private y = 0.5;
  private touch = 0;
  private hold = false;
  private context: AudioContext | null = null;
  private vizer: AudioWorkletNode | null = null;
  private readonly playButton: HTMLButtonElement;

  constructor(private readonly store: Store) {
    this.playButton = button('Play loop', () => void this.togglePlay(), { class: 'pad-play' });
    this.holdButton = button('Hold', () => this.setHold(!this.hold), { class: 'pad-hold', title: 'Keep the effect engaged after release (H)' });
    this.body = h(
      'div',
      { class: 'pad' },
      h(
        'div',
        { class: 'pad-bar-row' },
        this.trackSelect,
        h('label', null, 'bars ', this.fromBar, ' – ', this.toBar),
        button('Print into track', () => void this.print(), { class: 'primary' }),
        button('Undo last print', () => void this.undo()),
      ),
      this.programs,
      this.surface,
      h('div', { class: 'pad-bar-row' }, this.playButton, this.holdButton, this.readout),
    );
    this.toBar.addEventListener('change', () => {
      if (Number(this.toBar.value) < Number(this.fromBar.value)) this.toBar.value = this.fromBar.value;
    });
    this.installSurface();
    store.on('session', () => this.drawTracks());
    this.drawTracks();
    this.drawPrograms();
    this.drawSurface();
  }

  shown = (): void => this.drawSurface();

  closed = (): void => this.stop();

  private drawTracks(): void {
    const session = this.store.session;
    const chosen = this.trackSelect.value;
    const options: HTMLElement[] = [];
    for (const bus of session?.buses ?? []) {
      const tracks = session!.tracks.filter((t) => t.bus === bus.id);
      if (tracks.length === 0) continue;
      options.push(h('optgroup', { attrs: { label: bus.name || bus.id } }, ...tracks.map((t) => h('option', { attrs: { value: t.id } }, t.name))));
    }
    const known = new Set((session?.buses ?? []).map((b) => b.id));
    for (const t of session?.tracks ?? []) if (!known.has(t.bus)) options.push(h('option', { attrs: { value: t.id } }, t.name));
    replace(this.trackSelect, ...options);
    if (chosen && session?.tracks.some((t) => t.id === chosen)) this.trackSelect.value = chosen;
  }

  private drawPrograms(): void {
    replace(
      this.programs,
      ...PAD_PROGRAMS.map((name, i) =>
        button(`${(i + 1) % 10} ${name}`, () => this.setProgram(i), { class: `pad-program${i === this.program ? ' active' : ''}`, dataset: { program: String(i) } }),
      ),
    );
  }

  private setProgram(i: number): void {
    this.program = i;
    this.drawPrograms();
    this.drawSurface();
  }

  private setHold(on: boolean): void {
    this.hold = on;
    this.holdButton.classList.toggle('on', on);
    if (!on) this.touch = 0;
    this.drawSurface();
  }

  private installSurface(): void {
    const place = (e: PointerEvent) => {
      const r = this.surface.getBoundingClientRect();
      this.x = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
      this.y = Math.min(1, Math.max(0, 1 - (e.clientY - r.top) / r.height));
      this.drawSurface();
    };
    this.surface.addEventListener('pointerdown', (e) => {
      this.surface.setPointerCapture(e.pointerId);
      this.touch = 1;
      place(e);
    });
    this.surface.addEventListener('pointermove', (e) => {
      if (this.touch > 0 && this.surface.hasPointerCapture(e.pointerId)) place(e);
    });
    this.surface.addEventListener('pointerup', () => {
      // Releasing with Hold on keeps the effect engaged.
      if (!this.hold) this.touch = 0;
      this.drawSurface();
    });
    this.surface.addEventListener('keydown', (e) => {
      if (/^[0-9]$/.test(e.key)) this.setProgram((Number(e.key) + 9) % 10);
      else if (e.key === 'h' || e.key === 'H') this.setHold(!this.hold);
      else if (e.key === 'Escape') this.setHold(false);
      else return;
      e.preventDefault();
    });
  }

  private drawSurface(): void {
    this.pushParams();
    const size = Math.min(MAX_SURFACE, Math.max(160, (this.body.clientWidth || 400) - 24));
    this.surface.width = size;
    this.surface.height = size;
    const g = this.surface.getContext('2d');
    if (g) {
      g.fillStyle = '#181818';
      g.fillRect(0, 0, size, size);
      g.strokeStyle = '#2d2d2d';
      for (let i = 1; i < GRID; i++) {
        const p = Math.round((i * size) / GRID) + 0.5;
        g.beginPath();
        g.moveTo(p, 0);
        g.lineTo(p, size);
        g.moveTo(0, p);
        g.lineTo(size, p);
        g.stroke();
      }
      g.fillStyle = this.touch > 0 ? '#e05a3c' : '#555';
      g.beginPath();
      g.arc(this.x * size, (1 - this.y) * size, 10, 0, Math.PI * 2);
      g.fill();
    }
    replace(this.readout, `${PAD_PROGRAMS[this.program]} · X ${Math.round(this.x * 100)}% · Y ${Math.round(this.y * 100)}%${this.hold ? ' · held' : ''}`);
  }

  // The track's bars through the pad, looping, on a context at the
  // session's rate; the surface drives the worklet's parameters.
  private async togglePlay(): Promise<void> {
    if (this.context) {
      this.stop();
      return;
    }
    const session = this.store.session;
    const track = session?.tracks.find((t) => t.id === this.trackSelect.value);
    if (!session || !track) return;
    const rate = session.sample_rate > 0 ? session.sample_rate : 48000;
    const bar = barSeconds(session);
    const from = Math.max(1, Math.floor(Number(this.fromBar.value) || 1));
    const to = Math.max(from, Math.floor(Number(this.toBar.value) || from));
    const start = Math.round((from - 1) * bar * rate);
    const end = Math.round(to * bar * rate);
    this.say('info', 'reading the track…');
    const context = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
    this.context = context;
    try {
      const reply = await fetch(`/api/app/pad/source?track=${encodeURIComponent(track.id)}&from=${start}&to=${end}`, {
        headers: { Authorization: `Bearer ${this.store.api.token}` },
      });
      if (!reply.ok) throw new Error(await reply.text().then((t) => JSON.parse(t).error ?? t).catch(() => reply.statusText));
      const audio = await context.decodeAudioData(await reply.arrayBuffer());
      const vizer = await vizerNode(context, { tempo: session.tempo, songFrame0: start, loopLength: end - start, startFrame: 0 });
      if (this.context !== context) return;
      const source = context.createBufferSource();
      source.buffer = audio;
      source.loop = true;
      source.connect(vizer).connect(context.destination);
      source.start(context.currentTime + 0.08);
      this.vizer = vizer;
      this.pushParams();
      this.playButton.classList.add('on');
      this.say('info', `looping ${audio.duration.toFixed(1)} s`);
    } catch (e) {
      this.stop();
      this.say('error', `could not play: ${errorText(e)}`);
    }
  }

  private stop(): void {
    void this.context?.close().catch(() => undefined);
    this.context = null;
    this.vizer = null;
    this.playButton.classList.remove('on');
  }

  private pushParams(): void {
    const v = this.vizer;
    if (!v) return;
    const at = this.context?.currentTime ?? 0;
    const values: Record<string, number> = { x: this.x, y: this.y, touch: this.touch, program: this.program };
    for (const [name, value] of Object.entries(values)) v.parameters.get(name)?.setValueAtTime(value, at);
  }

  private say(level: 'info' | 'error', text: string): void {
    replace(this.readout, text);
    this.store.logLine(level, text);
  }

  private async print(): Promise<void> {
    const track = this.store.session?.tracks.find((t) => t.id === this.trackSelect.value);
    if (!track) return;
    if (!(this.hold && this.touch > 0)) {
      this.store.logLine('warn', 'record a pass first (Rec), or hold a setting on the pad, then print');
      return;
    }
    const from = Math.max(1, Math.floor(Number(this.fromBar.value) || 1));
    const to = Math.max(from, Math.floor(Number(this.toBar.value) || from));
    const moves: PadMove[] = [{ p: 0, x: this.x, y: this.y, touch: this.touch, program: this.program }];
    try {
      const reply = await this.store.api.post<PrintReply>('/api/app/pad/take', { track: track.id, from_bar: from, to_bar: to, moves });
      if (reply.session) {
        this.store.session = reply.session;
        this.store.emit('session');
      }
      this.store.logLine('info', printReport(moves, track.name, from, to, reply));
    } catch (e) {
      this.store.logLine('error', `print failed: ${errorText(e)}`);
    }
  }

  private async undo(): Promise<void> {
    try {
      const reply = await this.store.api.post<{ session?: Session; undone?: { note?: string; track?: string } }>('/api/app/pad/undo', {});
      if (reply.session) {
        this.store.session = reply.session;
        this.store.emit('session');
      }
      const trackId = reply.undone?.track ?? '';
      const name = this.store.session?.tracks.find((t) => t.id === trackId)?.name ?? trackId;
      this.store.logLine('info', `undid the ${reply.undone?.note || 'last'} print on ${name}`);
    } catch (e) {
      this.store.logLine('error', `undo: ${errorText(e)}`);
    }
  }
}
