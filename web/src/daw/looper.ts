// The looper: a few bars of the song rendered with the current mix and
// looped on the Web Audio API. Every change to the session renders a new
// take, which replaces the one playing with a short cross-fade at the same
// place in the loop, so a mute or a fader move is heard a moment later
// without a gap.

import { errorText } from '../api/client';
import { barSeconds } from '../store/format';
import type { Store } from '../store/store';
import type { Sounder } from './audio_out';

// Bars counted from 1, both ends included.
export interface LoopRegion {
  from: number;
  to: number;
  label: string;
}

// What the looper needs of the Web Audio API (a stand-in in unit tests).
export interface LoopParam {
  setValueAtTime(value: number, time: number): unknown;
  linearRampToValueAtTime(value: number, time: number): unknown;
}
export interface LoopGain {
  gain: LoopParam;
  connect(to: unknown): unknown;
  disconnect(): void;
}
export interface LoopSource {
  buffer: LoopBuffer | null;
  loop: boolean;
  connect(to: unknown): unknown;
  start(when: number, offset: number): void;
  stop(when?: number): void;
}
export interface LoopBuffer {
  readonly duration: number;
}
export interface LoopContext {
  readonly currentTime: number;
  readonly destination: unknown;
  decodeAudioData(data: ArrayBuffer): Promise<LoopBuffer>;
  createBufferSource(): LoopSource;
  createGain(): LoopGain;
  resume?(): Promise<void>;
}

// What the looper and the plan player play through: the page's one audio
// output (audio_out.ts), its fetch and its timers.
export interface AudioHost {
  store: Store;
  // Made on the first use: browsers allow audio only after a gesture.
  context(): LoopContext;
  // Starting to sound stops whatever player sounded; falling silent lets
  // the context rest.
  claim(who: Sounder): void;
  release(who: Sounder): void;
  // Called with the token in the headers (Api.authorized).
  fetch(url: string, init: RequestInit): Promise<Response>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  frame(fn: () => void): void;
}

export const CROSS_FADE = 0.025;
export const SCHEDULE_AHEAD = 0.03;
export const TAKE_DELAY_MS = 250;

// The plan the studio renders for a loop (five lines).
export function loopPlan(region: LoopRegion): string {
  return `plan loop\nrange bars ${region.from}-${region.to}\npreroll 2s\npass loop\n  play loop\n`;
}

// The bars a span of song seconds covers, from 1.
export function barsOfSpan(start: number, end: number, bar: number): { from: number; to: number } {
  const from = Math.floor(start / bar + 0.000001) + 1;
  const to = Math.max(from, Math.ceil(end / bar - 0.000001));
  return { from, to };
}

// The region the loop key loops: the pointer's bars (its end, or one bar
// from its start), else the section under the playhead, else four bars from
// the playhead's bar.
export function loopRegionFor(store: Store): LoopRegion {
  const bar = barSeconds(store.session);
  const pointer = store.pointer;
  if (pointer) {
    const end = pointer.end ?? pointer.start + bar;
    return { ...barsOfSpan(pointer.start, end, bar), label: pointer.label };
  }
  const at = store.playhead;
  const section = (store.session?.sections ?? []).find((s) => at >= s.start_bar * bar && at < s.end_bar * bar);
  if (section) return { from: section.start_bar + 1, to: section.end_bar, label: section.name };
  const from = Math.floor(at / bar + 0.000001) + 1;
  return { from, to: from + 3, label: `bars ${from}–${from + 3}` };
}

export function loopChipText(region: LoopRegion, rendering: boolean): string {
  return `⟳ ${region.label} · bars ${region.from}–${region.to}${rendering ? ' · rendering…' : ''}`;
}

interface Playing {
  source: LoopSource;
  gain: LoopGain;
  // Context time at which the loop's first frame played (or would have).
  origin: number;
  duration: number;
}

interface Pass {
  url?: unknown;
  start?: unknown;
}

export class Looper implements Sounder {
  region: LoopRegion | null = null;
  rendering = false;
  private playing: Playing | null = null;
  private wanted = false;
  private timer: unknown = null;
  private ticking = false;
  // The next take starts the loop from its beginning (a new region).
  private fresh = true;
  // Bumped on every start and stop: a take of an older loop is dropped.
  private generation = 0;
  // Song seconds at the loop audio's first frame.
  private firstSecond = 0;
  private listeners: (() => void)[] = [];

  constructor(private readonly host: AudioHost) {
    host.store.on('session', () => this.sessionChanged());
    // Another project's bars are not these: its take in flight is dropped.
    host.store.on('project', () => this.stop());
  }

  onChange(fn: () => void): void {
    this.listeners.push(fn);
  }

  running(): boolean {
    return this.region !== null;
  }

  // Something plays (not only a take being rendered).
  sounding(): boolean {
    return this.playing !== null;
  }

  chip(): string | null {
    return this.region ? loopChipText(this.region, this.rendering) : null;
  }

  // The same region again stops the loop; another one starts it.
  toggle(region: LoopRegion): void {
    if (this.region && this.region.from === region.from && this.region.to === region.to) {
      this.stop();
      return;
    }
    this.start(region);
  }

  // The loop playing before goes on until the new region's first take
  // replaces it.
  start(region: LoopRegion): void {
    this.generation++;
    this.fresh = true;
    this.region = region;
    this.host.claim(this);
    this.changed();
    void this.take();
  }

  stop(): void {
    if (!this.region) return;
    this.generation++;
    this.stopSound();
    this.region = null;
    this.rendering = false;
    this.wanted = false;
    if (this.timer !== null) this.host.clearTimeout(this.timer);
    this.timer = null;
    this.host.release(this);
    const { store } = this.host;
    store.playing = false;
    store.emit('playhead');
    this.changed();
  }

  private stopSound(): void {
    if (!this.playing) return;
    try {
      this.playing.source.stop();
    } catch {
      // A source that never started has nothing to stop.
    }
    this.playing.gain.disconnect();
    this.playing = null;
  }

  private sessionChanged(): void {
    if (!this.region) return;
    if (this.timer !== null) this.host.clearTimeout(this.timer);
    this.timer = this.host.setTimeout(() => {
      this.timer = null;
      void this.take();
    }, TAKE_DELAY_MS);
  }

  // Renders a take of the loop as the session is now; one asked for while
  // another renders is made once after it.
  private async take(): Promise<void> {
    if (!this.region) return;
    if (this.rendering) {
      this.wanted = true;
      return;
    }
    const generation = this.generation;
    const region = this.region;
    this.rendering = true;
    this.changed();
    try {
      const audio = await this.renderTake(region, generation);
      if (generation === this.generation) {
        this.install(audio.buffer, audio.start ?? (region.from - 1) * barSeconds(this.host.store.session));
      }
    } catch (e) {
      if (generation === this.generation) {
        this.host.store.logLine('warn', `loop: ${errorText(e)}`);
        // Nothing of this region plays yet: the looper stops.
        if (this.fresh) this.stop();
      }
    } finally {
      if (generation === this.generation) {
        this.rendering = false;
        this.changed();
        if (this.wanted) {
          this.wanted = false;
          void this.take();
        }
      }
    }
  }

  private async renderTake(region: LoopRegion, generation: number): Promise<{ buffer: LoopBuffer; start: number | null }> {
    const { store } = this.host;
    const reply = (await store.api.renderPlan(loopPlan(region))) as { passes?: Pass[] } | null;
    // Stopped meanwhile, or another project opened: its audio is not
    // fetched (the address would now be the other project's, or gone).
    if (generation !== this.generation) throw new Error('dropped');
    const pass = Array.isArray(reply?.passes) ? reply.passes[0] : undefined;
    if (!pass || typeof pass.url !== 'string') throw new Error('nothing rendered');
    const fetched = await this.host.fetch(pass.url, { headers: store.api.authorized() });
    if (!fetched.ok) throw new Error(`the loop's audio: ${fetched.status}`);
    const buffer = await this.host.context().decodeAudioData(await fetched.arrayBuffer());
    return { buffer, start: typeof pass.start === 'number' && Number.isFinite(pass.start) ? pass.start : null };
  }

  // The new take plays from the same place in the loop as the old one, the
  // two cross-faded, a little ahead of now so the start is not clipped.
  private install(buffer: LoopBuffer, firstSecond: number): void {
    const ctx = this.host.context();
    this.firstSecond = firstSecond;
    const at = ctx.currentTime + SCHEDULE_AHEAD;
    const old = this.playing;
    const offset =
      old && !this.fresh && buffer.duration > 0 ? ((at - old.origin) % old.duration) % buffer.duration : 0;
    this.fresh = false;
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    const gain = ctx.createGain();
    source.connect(gain);
    gain.connect(ctx.destination);
    if (old) {
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(1, at + CROSS_FADE);
      old.gain.gain.setValueAtTime(1, at);
      old.gain.gain.linearRampToValueAtTime(0, at + CROSS_FADE);
      old.source.stop(at + CROSS_FADE);
    } else {
      gain.gain.setValueAtTime(1, at);
    }
    source.start(at, offset);
    this.playing = { source, gain, origin: at - offset, duration: buffer.duration };
    this.startTicking();
  }

  // Song seconds now: the loop's first second plus the place in the loop.
  position(): number | null {
    const p = this.playing;
    if (!p || p.duration <= 0) return null;
    const into = Math.max(0, this.host.context().currentTime - p.origin);
    return this.firstSecond + (into % p.duration);
  }

  private startTicking(): void {
    if (this.ticking) return;
    this.ticking = true;
    const tick = () => {
      const at = this.position();
      if (at === null) {
        this.ticking = false;
        return;
      }
      const { store } = this.host;
      store.playhead = at;
      store.playing = true;
      store.emit('playhead');
      this.host.frame(tick);
    };
    this.host.frame(tick);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }
}
