// Listening to a live set: while the shared clock plays, the studio renders
// the set two bars at a time and this page starts each piece of audio at
// the local moment its first bar is struck. The scheduling is kept here,
// free of the page: the audio, the wall clock and the chunk request come in
// as interfaces, so it runs under test with a fake clock and fake audio.

import { barAt, localTimeOfBar, type LiveClock } from './live_text';

export const TICK_MS = 250;
export const CHUNK_BARS = 2;
// Far enough ahead: the next chunk waits while it would start this many bars on.
export const AHEAD_BARS = 6;

export interface ChunkSound {
  duration: number; // seconds
}

export interface ChunkVoice {
  // At once, or at the audio time `when`.
  stop(when?: number): void;
}

export interface ChunkAudio {
  now(): number; // the audio clock, seconds
  decode(bytes: ArrayBuffer): Promise<ChunkSound>;
  // Starts `sound` at the audio time `when`, `offset` seconds into it.
  play(sound: ChunkSound, when: number, offset: number): ChunkVoice;
}

export interface ChunkSource {
  audio: ChunkAudio;
  wallNow(): number; // local Unix milliseconds
  // The WAV of bars [from, to) of the set; throws with the studio's words.
  fetchChunk(fromBar: number, toBar: number): Promise<ArrayBuffer>;
  report(text: string): void;
}

interface Scheduled {
  from: number;
  to: number;
  startAt: number; // audio time of `from` (before now when joined late)
  voice: ChunkVoice;
}

function sameClock(a: LiveClock | null, b: LiveClock | null): boolean {
  if (!a || !b) return a === b;
  return a.playing === b.playing && a.bar === b.bar && a.atMs === b.atMs && a.barMs === b.barMs;
}

export class ChunkPlayer {
  private clock: LiveClock | null = null;
  private listening = false;
  private rendering = false;
  private chunks: Scheduled[] = [];
  // Bumped whenever scheduled audio is thrown away: the reply of a request
  // made before then would play what is no longer the set.
  private generation = 0;

  constructor(private readonly source: ChunkSource) {}

  get isListening(): boolean {
    return this.listening;
  }

  // The spans scheduled, for the page and for tests.
  get scheduled(): { from: number; to: number }[] {
    return this.chunks.map((c) => ({ from: c.from, to: c.to }));
  }

  setListening(on: boolean): void {
    if (this.listening === on) return;
    this.listening = on;
    if (!on) this.stopAll();
  }

  // A new start, a stop or another set: what was scheduled no longer fits.
  setClock(clock: LiveClock | null): void {
    const changed = !sameClock(this.clock, clock);
    this.clock = clock;
    if (changed) this.stopAll();
  }

  stopAll(): void {
    this.generation++;
    for (const c of this.chunks) c.voice.stop();
    this.chunks = [];
  }

  // The set changed from `bar` on: audio of later bars goes, the chunk that
  // spans the bar ends there, and chunks on their way are dropped.
  invalidate(bar: number): void {
    this.generation++;
    const barSeconds = (this.clock?.barMs ?? 0) / 1000;
    const kept: Scheduled[] = [];
    for (const c of this.chunks) {
      if (c.from >= bar) {
        c.voice.stop();
      } else if (c.to > bar) {
        c.voice.stop(c.startAt + (bar - c.from) * barSeconds);
        kept.push({ ...c, to: bar });
      } else {
        kept.push(c);
      }
    }
    this.chunks = kept;
  }

  // One step of the schedule; the page calls it every TICK_MS.
  async tick(): Promise<void> {
    const clock = this.clock;
    if (!this.listening || !clock?.playing || this.rendering) return;
    const now = this.source.wallNow();
    const current = barAt(clock, now);
    this.chunks = this.chunks.filter((c) => c.to >= current - 1);
    const scheduledEnd = this.chunks.reduce<number | null>((end, c) => (end === null || c.to > end ? c.to : end), null);
    const from = Math.max(scheduledEnd ?? Math.floor(current) + 1, clock.bar);
    if (from - current >= AHEAD_BARS) return;
    const to = Math.floor(from) + CHUNK_BARS;
    const generation = this.generation;
    this.rendering = true;
    try {
      const bytes = await this.source.fetchChunk(from, to);
      if (generation !== this.generation) return;
      const sound = await this.source.audio.decode(bytes);
      if (generation !== this.generation) return;
      this.start(clock, from, to, sound);
    } catch (e) {
      if (generation === this.generation) this.source.report(`live play: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      this.rendering = false;
    }
  }

  // At the local time of its first bar; joined late when that has passed,
  // skipped when the chunk is already over.
  private start(clock: LiveClock, from: number, to: number, sound: ChunkSound): void {
    const audioNow = this.source.audio.now();
    const startAt = audioNow + (localTimeOfBar(clock, from) - this.source.wallNow()) / 1000;
    const late = Math.max(0, audioNow - startAt);
    if (late >= sound.duration) return;
    const voice = this.source.audio.play(sound, Math.max(startAt, audioNow), late);
    this.chunks.push({ from, to, startAt, voice });
  }
}
