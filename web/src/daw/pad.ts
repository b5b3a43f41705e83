// The effect pad: a track's bars loop through the live pad worklet (with
// the rest of the song under them), the surface, the touchpad or the
// pointer plays the pad, a pass over the loop is recorded as a take that
// then plays the pad by itself, and the take (or a held setting) is printed
// into the track by the studio, which renders it; the last print can be
// undone.

import { errorText } from '../api/client';
import type { Session } from '../api/types';
import { button, h, isTextInput, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import type { Store } from '../store/store';
import type { AudioOut, Sounder } from './audio_out';
import { barSeconds } from '../store/format';
import { makeVizer, padParams, prepareVizer, type PadParams } from './pad_audio';
import {
  PAD_PROGRAMS,
  PassRecorder,
  adoptPointer,
  defaultBars,
  readouts,
  relativeMove,
  takeEvents,
  touchpadText,
  type PadMove,
  type PadSetting,
} from './pad_logic';
import { openTouchpad } from './touchpad';

export { PAD_PROGRAMS, type PadMove } from './pad_logic';

const GRID = 16;
const MAX_SURFACE = 640;
const MIN_SURFACE = 120;
const START_AHEAD = 0.08;
const BED_GAIN = 0.8;
// A pointer that stops moving releases the pad after this long.
const POINTER_RELEASE_MS = 220;
const PARAMS = ['x', 'y', 'touch', 'program'] as const;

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

// What plays: the context, the worklet, and where and how long the loop is
// on the context's clock.
interface Playing {
  context: AudioContext;
  vizer: AudioWorkletNode;
  sources: AudioScheduledSourceNode[];
  loopStart: number;
  loopLength: number;
}

// The touchpad or pointer driving the pad after "Grab touchpad".
interface Grab {
  mode: 'opening' | 'touchpad' | 'pointer';
  close: () => void;
}

export class PadView implements Tab {
  readonly id = 'pad';
  readonly title = 'Pad';
  readonly body: HTMLElement;
  private readonly trackSelect = h('select', { class: 'input pad-track', attrs: { name: 'track' } });
  private readonly fromBar = h('input', { class: 'input pad-bar', attrs: { type: 'number', name: 'from', min: '1', value: '1' } });
  private readonly toBar = h('input', { class: 'input pad-bar', attrs: { type: 'number', name: 'to', min: '1', value: '4' } });
  private readonly songUnder = h('input', { attrs: { type: 'checkbox', name: 'song-under' } });
  private readonly surface = h('canvas', { class: 'pad-surface', attrs: { tabindex: '0' } });
  // The room the surface may take: what the rows around it leave, so
  // Play loop, Hold and Print stay on screen in a short window.
  private readonly surfaceBox = h('div', { class: 'pad-surface-box' }, this.surface);
  private readonly readout = h('span', { class: 'pad-readout dim' });
  private readonly status = h('div', { class: 'pad-status dim' });
  private readonly programs = h('div', { class: 'pad-programs' });
  private readonly playButton: HTMLButtonElement;
  private readonly holdButton: HTMLButtonElement;
  private readonly grabButton: HTMLButtonElement;
  private readonly recButton: HTMLButtonElement;
  private readonly takeButton: HTMLButtonElement;
  private program = 0;
  private x = 0.5;
  private y = 0.5;
  private touch = 0;
  private hold = false;
  private playing: Playing | null = null;
  // The start under way (its context and the reads it waits for).
  private starting: { context: AudioContext } | null = null;
  private readonly sounder: Sounder = { stop: () => this.stop() };
  private recorder: PassRecorder | null = null;
  private recTimer: ReturnType<typeof setTimeout> | null = null;
  private take: PadMove[] | null = null;
  private takePlaying = false;
  private takeUntil = 0;
  private takeTimer: ReturnType<typeof setTimeout> | null = null;
  private grab: Grab | null = null;
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;
  private params: PadParams | null = null;
  private lastTrack = '';
  // Whether the surface held the pointer lock at the last change of it.
  private hadLock = false;

  constructor(
    private readonly store: Store,
    private readonly out: AudioOut,
  ) {
    this.songUnder.checked = true;
    this.playButton = button('Play loop', () => void this.togglePlay(), { class: 'pad-play', title: 'Play or stop the loop (Space)' });
    this.holdButton = button('Hold', () => this.setHold(!this.hold), { class: 'pad-hold', title: 'Keep the effect engaged after release (H)' });
    this.grabButton = button('Grab touchpad', () => this.toggleGrab(), { class: 'pad-grab' });
    this.recButton = button('Rec a pass', () => void this.recordPass(), { class: 'pad-rec', title: 'Record one pass over the loop (R)' });
    this.takeButton = button('Play take', () => this.toggleTake(), { class: 'pad-take' });
    this.body = h(
      'div',
      { class: 'pad' },
      h(
        'div',
        { class: 'pad-bar-row' },
        this.trackSelect,
        h('label', null, 'bars ', this.fromBar, ' – ', this.toBar),
        button('☞', () => this.adoptPointed(), { class: 'pad-adopt', title: 'Take the track and bars pointed at in the arrangement' }),
        h('label', null, this.songUnder, ' song under it'),
      ),
      this.programs,
      this.surfaceBox,
      h('div', { class: 'pad-bar-row' }, this.readout),
      h(
        'div',
        { class: 'pad-bar-row' },
        this.playButton,
        this.holdButton,
        this.grabButton,
        this.recButton,
        this.takeButton,
        button('Clear', () => this.clearTake(), { class: 'pad-clear' }),
        button('Print into track', () => void this.print(), { class: 'primary' }),
        button('Undo last print', () => void this.undo()),
      ),
      this.status,
    );
    this.fromBar.addEventListener('change', () => this.keepBarsInOrder());
    this.toBar.addEventListener('change', () => this.keepBarsInOrder());
    this.trackSelect.addEventListener('change', () => this.trackChosen());
    this.installSurface();
    this.installKeys();
    document.addEventListener('pointerlockchange', () => {
      // The browser gives the pointer back on Esc, without the key: that
      // lets go as Esc does.
      if (this.grab && document.pointerLockElement !== this.surface && this.hadLock) this.letGo();
      this.hadLock = document.pointerLockElement === this.surface;
    });
    store.on('session', () => this.drawTracks());
    // The track looping is the last project's: it stops, and the next
    // project's track is chosen afresh.
    store.on('project', () => {
      this.stop();
      this.lastTrack = '';
      replace(this.trackSelect);
    });
    this.drawTracks();
    this.drawPrograms();
    this.drawSurface();
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.drawSurface()).observe(this.surfaceBox);
    void padParams()
      .then((p) => {
        this.params = p;
        this.drawSurface();
      })
      .catch(() => undefined);
  }

  shown = (): void => this.drawSurface();

  closed = (): void => {
    this.letGo();
    this.stop();
  };

  // ---- track and bars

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
    if (this.trackSelect.value !== this.lastTrack) this.trackChosen();
  }

  // A newly chosen track starts at four bars from its first clip.
  private trackChosen(): void {
    this.lastTrack = this.trackSelect.value;
    const session = this.store.session;
    const track = session?.tracks.find((t) => t.id === this.trackSelect.value);
    if (!session || !track) return;
    const [from, to] = defaultBars(track, this.rate(session), barSeconds(session));
    this.fromBar.value = String(from);
    this.toBar.value = String(to);
  }

  private adoptPointed(): void {
    const session = this.store.session;
    const span = adoptPointer(this.store.pointer, session, session ? barSeconds(session) : 0);
    if (!span) {
      this.say('warn', 'point at a clip, or drag across a track, in the arrangement first');
      return;
    }
    this.trackSelect.value = span.track;
    this.lastTrack = span.track;
    this.fromBar.value = String(span.from);
    this.toBar.value = String(span.to);
  }

  private keepBarsInOrder(): void {
    const from = Math.max(1, Math.floor(Number(this.fromBar.value) || 1));
    this.fromBar.value = String(from);
    if (!(Number(this.toBar.value) >= from)) this.toBar.value = String(from);
  }

  private bars(): [number, number] {
    const from = Math.max(1, Math.floor(Number(this.fromBar.value) || 1));
    return [from, Math.max(from, Math.floor(Number(this.toBar.value) || from))];
  }

  private rate(session: Session): number {
    return session.sample_rate > 0 ? session.sample_rate : 48000;
  }

  // ---- the pad's setting

  private drawPrograms(): void {
    replace(
      this.programs,
      ...PAD_PROGRAMS.map((name, i) =>
        button(`${(i + 1) % 10} ${name}`, () => this.change({ program: i }), {
          class: `pad-program${i === this.program ? ' active' : ''}`,
          dataset: { program: String(i) },
        }),
      ),
    );
  }

  private setting(): PadSetting {
    return { x: this.x, y: this.y, touch: this.touch, program: this.program };
  }

  // Every change of the pad goes through here: the worklet hears it, a
  // pass being recorded keeps it, the surface shows it.
  private change(to: Partial<PadSetting>): void {
    const programBefore = this.program;
    if (to.x !== undefined) this.x = to.x;
    if (to.y !== undefined) this.y = to.y;
    if (to.touch !== undefined) this.touch = to.touch;
    if (to.program !== undefined) this.program = to.program;
    if (this.recorder && this.playing) this.recorder.note(this.setting(), this.playing.context.currentTime);
    if (this.program !== programBefore) this.drawPrograms();
    this.pushParams();
    this.drawSurface();
  }

  // Playing the pad by hand stops a playing take.
  private touched(to: Partial<PadSetting>): void {
    if (this.takePlaying) this.stopTake();
    this.change(to);
  }

  private setHold(on: boolean): void {
    this.hold = on;
    this.holdButton.classList.toggle('on', on);
    this.change(on ? {} : { touch: 0 });
  }

  private release(): void {
    if (!this.hold) this.change({ touch: 0 });
  }

  private installSurface(): void {
    const place = (e: PointerEvent) => {
      const r = this.surface.getBoundingClientRect();
      this.touched({
        x: Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)),
        y: Math.min(1, Math.max(0, 1 - (e.clientY - r.top) / r.height)),
        touch: 1,
      });
    };
    this.surface.addEventListener('pointerdown', (e) => {
      if (this.grab) return;
      this.surface.setPointerCapture(e.pointerId);
      place(e);
    });
    this.surface.addEventListener('pointermove', (e) => {
      if (!this.grab && this.touch > 0 && this.surface.hasPointerCapture(e.pointerId)) place(e);
    });
    this.surface.addEventListener('pointerup', () => {
      // Releasing with Hold on keeps the effect engaged.
      if (!this.grab) this.release();
    });
  }

  private installKeys(): void {
    this.body.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey || isTextInput(e.target)) return;
      const key = e.key.toLowerCase();
      if (/^[0-9]$/.test(key)) this.change({ program: (Number(key) + 9) % 10 });
      else if (key === ' ') void this.togglePlay();
      else if (key === 'h') this.setHold(!this.hold);
      else if (key === 'r') void this.recordPass();
      else if (key === 'escape') {
        this.letGo();
        this.setHold(false);
      } else return;
      // The pad's keys are its own while it has focus, Space included.
      e.preventDefault();
      e.stopPropagation();
    });
  }

  private drawSurface(): void {
    const room = Math.min(this.surfaceBox.clientWidth || 400, this.surfaceBox.clientHeight || 400);
    // The canvas's border takes a pixel on each side.
    const size = Math.max(MIN_SURFACE, Math.min(MAX_SURFACE, room - 2));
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
    replace(this.readout, `${PAD_PROGRAMS[this.program]} · ${this.readoutText()}${this.hold ? ' · held' : ''}`);
  }

  // The program's values at x and y as the module computes them; the bare
  // position until the module is here.
  private readoutText(): string {
    const session = this.store.session;
    if (!this.params || !session) return `X ${Math.round(this.x * 100)}% · Y ${Math.round(this.y * 100)}%`;
    const framesPerBeat = (60 * this.rate(session)) / (session.tempo > 0 ? session.tempo : 120);
    const a = this.params(this.program, this.x, this.y, framesPerBeat, 0);
    const b = this.params(this.program, this.x, this.y, framesPerBeat, 1);
    const [xText, yText] = readouts(this.program, a, b);
    return `X ${xText} · Y ${yText}`;
  }

  private pushParams(): void {
    const p = this.playing;
    if (!p || this.takePlaying) return;
    const at = p.context.currentTime;
    const values = this.setting();
    for (const name of PARAMS) {
      const param = p.vizer.parameters.get(name);
      param?.cancelScheduledValues(at);
      param?.setValueAtTime(values[name], at);
    }
  }

  // ---- playing

  // The track's bars through the pad, looping with the rest of the song
  // under them, on the page's context at the session's rate.
  private async togglePlay(): Promise<boolean> {
    if (this.playing || this.starting) {
      this.stop();
      return false;
    }
    const session = this.store.session;
    const track = session?.tracks.find((t) => t.id === this.trackSelect.value);
    if (!session || !track) {
      this.say('warn', 'could not play: choose a track first');
      return false;
    }
    const rate = this.rate(session);
    const bar = barSeconds(session);
    const [from, to] = this.bars();
    const start = Math.round((from - 1) * bar * rate);
    const end = Math.round(to * bar * rate);
    const span = `track=${encodeURIComponent(track.id)}&from=${start}&to=${end}`;
    this.say('info', 'reading the track…');
    this.out.claim(this.sounder);
    const context = this.out.context();
    const attempt = { context };
    this.starting = attempt;
    this.playButton.classList.add('on');
    try {
      const audio = await context.decodeAudioData(await this.fetchAudio(`/api/app/pad/source?${span}`));
      let bed: AudioBuffer | null = null;
      if (this.songUnder.checked) {
        if (this.starting !== attempt) return false;
        this.say('info', 'rendering the song under it…');
        bed = await context.decodeAudioData(await this.fetchAudio(`/api/app/pad/bed?${span}`));
      }
      const module = await prepareVizer(context);
      if (this.starting !== attempt) return false;
      // The node is made at once, so its start frame is the frame the
      // sources start at.
      const loopStart = context.currentTime + START_AHEAD;
      const vizer = makeVizer(context, module, {
        tempo: session.tempo > 0 ? session.tempo : 120,
        songFrame0: start,
        loopLength: end - start,
        startFrame: Math.round(loopStart * context.sampleRate),
      });
      vizer.connect(context.destination);
      const sources: AudioScheduledSourceNode[] = [];
      for (const [buffer, into] of [
        [audio, vizer],
        [bed, null],
      ] as const) {
        if (!buffer) continue;
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.loop = true;
        if (into) source.connect(into);
        else {
          const gain = context.createGain();
          gain.gain.value = BED_GAIN;
          source.connect(gain).connect(context.destination);
        }
        source.start(loopStart);
        sources.push(source);
      }
      this.starting = null;
      this.playing = { context, vizer, sources, loopStart, loopLength: (end - start) / rate };
      this.pushParams();
      // A take left playing goes on over the new loop's clock.
      this.takeUntil = 0;
      if (this.takePlaying) this.scheduleTake();
      this.say('info', `looping ${((end - start) / rate).toFixed(1)} s`);
      return true;
    } catch (e) {
      if (this.starting === attempt) {
        this.stop();
        this.say('error', `could not play: ${errorText(e)}`);
      }
      return false;
    }
  }

  private async fetchAudio(url: string): Promise<ArrayBuffer> {
    const reply = await fetch(url, { headers: this.store.api.authorized() });
    if (!reply.ok) {
      const text = await reply.text().catch(() => '');
      let message = reply.statusText || `HTTP ${reply.status}`;
      try {
        const error = (JSON.parse(text) as { error?: unknown }).error;
        if (typeof error === 'string' && error) message = error;
      } catch {
        // Not a JSON error: the status says it.
      }
      throw new Error(message);
    }
    return reply.arrayBuffer();
  }

  private stop(): void {
    const p = this.playing;
    for (const source of p?.sources ?? []) {
      try {
        source.stop();
      } catch {
        // Never started.
      }
    }
    p?.vizer.disconnect();
    this.playing = null;
    this.starting = null;
    this.out.release(this.sounder);
    this.endPass();
    if (this.takeTimer) clearTimeout(this.takeTimer);
    this.takeTimer = null;
    this.playButton.classList.remove('on');
  }

  // ---- passes and takes

  // One pass over the loop from now on, the loop started first when it is
  // not playing.
  private async recordPass(): Promise<void> {
    if (this.recorder) {
      this.endPass();
      return;
    }
    if (!this.playing && !(await this.togglePlay())) return;
    const p = this.playing;
    if (!p) return;
    if (this.takePlaying) this.stopTake();
    const recorder = new PassRecorder(p.context.currentTime, p.loopStart, p.loopLength, this.setting());
    this.recorder = recorder;
    this.recButton.classList.add('on');
    this.say('info', `recording a pass of ${p.loopLength.toFixed(1)} s`);
    this.recTimer = setTimeout(() => this.finishPass(recorder), p.loopLength * 1000);
  }

  private finishPass(recorder: PassRecorder): void {
    if (this.recorder !== recorder) return;
    this.endPass();
    this.take = recorder.take();
    this.say('info', `take recorded: ${this.take.length} move(s); it plays the pad now`);
    this.startTake();
  }

  private endPass(): void {
    if (this.recTimer) clearTimeout(this.recTimer);
    this.recTimer = null;
    this.recorder = null;
    this.recButton.classList.remove('on');
  }

  private toggleTake(): void {
    if (this.takePlaying) this.stopTake();
    else if (!this.take) this.say('warn', 'record a pass first (Rec)');
    else this.startTake();
  }

  private startTake(): void {
    this.takePlaying = true;
    this.takeUntil = 0;
    this.takeButton.classList.add('on');
    this.scheduleTake();
  }

  // The take's moves as parameter changes for the current and the next
  // loop, renewed every half loop so there is always a loop ahead.
  private scheduleTake(): void {
    const p = this.playing;
    if (this.takeTimer) clearTimeout(this.takeTimer);
    this.takeTimer = null;
    if (!this.take || !this.takePlaying || !p) return;
    const now = p.context.currentTime;
    const from = Math.max(this.takeUntil, now + 0.02);
    const to = p.loopStart + (Math.floor((now - p.loopStart) / p.loopLength) + 2) * p.loopLength;
    for (const event of takeEvents(this.take, p.loopStart, p.loopLength, from, to)) {
      for (const name of PARAMS) p.vizer.parameters.get(name)?.setValueAtTime(event[name], event.at);
    }
    this.takeUntil = Math.max(this.takeUntil, to);
    this.takeTimer = setTimeout(() => this.scheduleTake(), (p.loopLength * 1000) / 2);
  }

  private stopTake(): void {
    this.takePlaying = false;
    this.takeButton.classList.remove('on');
    if (this.takeTimer) clearTimeout(this.takeTimer);
    this.takeTimer = null;
    this.pushParams();
  }

  private clearTake(): void {
    this.endPass();
    this.stopTake();
    this.take = null;
  }

  // ---- touchpad and pointer

  private toggleGrab(): void {
    if (this.grab) {
      this.letGo();
      return;
    }
    this.lockPointer();
    const grab: Grab = { mode: 'opening', close: () => undefined };
    this.grab = grab;
    this.grabButton.classList.add('on');
    grab.close = openTouchpad(this.store.api.token, {
      info: (info) => {
        if (this.grab !== grab) return;
        grab.mode = 'touchpad';
        this.say('info', touchpadText(info));
      },
      frame: (contacts) => {
        if (this.grab !== grab || grab.mode !== 'touchpad') return;
        const finger = contacts[0];
        if (finger) this.touched({ x: Math.min(1, Math.max(0, finger.x)), y: Math.min(1, Math.max(0, 1 - finger.y)), touch: 1 });
        else this.release();
      },
      failed: () => {
        if (this.grab !== grab) return;
        grab.mode = 'pointer';
        this.say('info', 'no precision touchpad to read: the pad follows the pointer (move to play, Esc lets go)');
      },
    });
    document.addEventListener('pointermove', this.followPointer);
  }

  // Relative movement plays the pad; stillness releases it.
  private readonly followPointer = (e: PointerEvent): void => {
    if (this.grab?.mode !== 'pointer' || (e.movementX === 0 && e.movementY === 0)) return;
    const [x, y] = relativeMove(this.x, this.y, e.movementX, e.movementY, this.surface.getBoundingClientRect().width);
    this.touched({ x, y, touch: 1 });
    if (this.releaseTimer) clearTimeout(this.releaseTimer);
    this.releaseTimer = setTimeout(() => {
      this.releaseTimer = null;
      this.release();
    }, POINTER_RELEASE_MS);
  };

  private lockPointer(): void {
    try {
      // A refusal (no pointer to lock, as in a headless browser) leaves the
      // pad following the pointer unlocked.
      const locking = this.surface.requestPointerLock() as unknown as Promise<void> | undefined;
      locking?.catch?.(() => undefined);
    } catch {
      // As above.
    }
  }

  private letGo(): void {
    const grab = this.grab;
    if (!grab) return;
    this.grab = null;
    grab.close();
    document.removeEventListener('pointermove', this.followPointer);
    if (this.releaseTimer) clearTimeout(this.releaseTimer);
    this.releaseTimer = null;
    if (document.pointerLockElement === this.surface) document.exitPointerLock();
    this.grabButton.classList.remove('on');
    this.release();
  }

  // ---- print and undo

  private say(level: 'info' | 'warn' | 'error', text: string): void {
    replace(this.status, text);
    this.store.logLine(level, text);
  }

  private async print(): Promise<void> {
    const track = this.store.session?.tracks.find((t) => t.id === this.trackSelect.value);
    if (!track) return;
    const moves: PadMove[] | null = this.take ?? (this.hold && this.touch > 0 ? [{ p: 0, ...this.setting() }] : null);
    if (!moves) {
      this.say('warn', 'record a pass first (Rec), or hold a setting on the pad, then print');
      return;
    }
    const [from, to] = this.bars();
    try {
      const reply = await this.store.api.post<PrintReply>('/api/app/pad/take', { track: track.id, from_bar: from, to_bar: to, moves });
      if (reply.session) {
        this.store.session = reply.session;
        this.store.emit('session');
      }
      this.say('info', printReport(moves, track.name, from, to, reply));
    } catch (e) {
      this.say('error', `print failed: ${errorText(e)}`);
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
      this.say('info', `undid the ${reply.undone?.note || 'last'} print on ${name}`);
    } catch (e) {
      this.say('error', `undo: ${errorText(e)}`);
    }
  }
}
