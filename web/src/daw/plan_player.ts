// The plan player: a plan's passes, rendered by the studio, played one
// after the other on the Web Audio API. A pass plays its count of times;
// a pass that plays 0 times loops until stopped, so the passes after it
// never start.

import { errorText } from '../api/client';
import type { PlanPass, PlanReport } from '../api/types';
import type { Sounder } from './audio_out';
import type { AudioHost, LoopBuffer } from './looper';
import { counted } from '../store/format';

export const PLAN_AHEAD = 0.12;

// The file player and the looper fall silent while a plan renders or
// plays: the plan claims the output.
export type PlanPlayerHost = AudioHost;

// One pass placed on the context's clock: its first copy starts at `at`,
// each copy is `length` seconds; `count` 0 loops without end.
export interface PassSlot {
  pass: number;
  at: number;
  length: number;
  count: number;
}

export interface PlanSchedule {
  slots: PassSlot[];
  // When the last copy ends (Infinity when a pass loops without end).
  end: number;
}

// The passes back to back from `at`; those after an endless pass are left out.
export function schedulePasses(passes: { length: number; play: number }[], at: number): PlanSchedule {
  const slots: PassSlot[] = [];
  let t = at;
  for (let i = 0; i < passes.length; i++) {
    const { length, play } = passes[i];
    const count = play === 0 ? 0 : Math.max(1, Math.round(Number.isFinite(play) ? play : 1));
    slots.push({ pass: i, at: t, length, count });
    if (count === 0) return { slots, end: Infinity };
    t += length * count;
  }
  return { slots, end: t };
}

export interface NowPlaying {
  pass: number;
  // From 1.
  loop: number;
  count: number;
  // Seconds since the pass's first copy started.
  into: number;
}

// What plays at context time `t`: before the start the first pass's first
// copy, after the end nothing.
export function nowPlaying(schedule: PlanSchedule, t: number): NowPlaying | null {
  const { slots } = schedule;
  if (slots.length === 0 || t >= schedule.end) return null;
  let slot = slots[0];
  for (const s of slots) if (s.at <= t) slot = s;
  const into = Math.max(0, t - slot.at);
  let loop = slot.length > 0 ? Math.floor(into / slot.length) + 1 : 1;
  if (slot.count > 0) loop = Math.min(loop, slot.count);
  return { pass: slot.pass, loop, count: slot.count, into };
}

// Song seconds for a time into a pass: its start plus the time modulo its length.
export function passPlayhead(pass: { start: number; end: number }, into: number): number {
  const length = pass.end - pass.start;
  return pass.start + (length > 0 ? into % length : 0);
}

export function planChipText(plan: string, now: NowPlaying, passes: number, passName: string): string {
  const loop = now.count === 0 ? `loop ${now.loop}` : `${now.loop}/${now.count}`;
  return `▶ ${plan} · pass ${now.pass + 1}/${passes} “${passName}” · ${loop}`;
}

export function fileName(path: string): string {
  return path.split('/').pop() || path;
}

export interface PlanChip {
  text: string;
  tooltip: string;
}

interface Sounding {
  report: PlanReport;
  schedule: PlanSchedule;
  stops: (() => void)[];
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export class PlanPlayer implements Sounder {
  // The file name of the plan being rendered.
  rendering: string | null = null;
  private sounding: Sounding | null = null;
  private loading = false;
  private now: NowPlaying | null = null;
  // Bumped on every render, play and stop: work of an older one is dropped.
  private generation = 0;
  private endTimer: unknown = null;
  private ticking = false;
  private listeners: (() => void)[] = [];

  constructor(private readonly host: PlanPlayerHost) {
    // A plan of the project left (or its render in flight) plays no more.
    host.store.on('project', () => this.stop());
  }

  onChange(fn: () => void): void {
    this.listeners.push(fn);
  }

  // Rendering, fetching or playing.
  active(): boolean {
    return this.rendering !== null || this.loading || this.sounding !== null;
  }

  chip(): PlanChip | null {
    const s = this.sounding;
    if (s && this.now) {
      const pass = s.report.passes[this.now.pass];
      return {
        text: planChipText(s.report.name, this.now, s.report.passes.length, String(pass?.name ?? '')),
        tooltip: String(pass?.summary ?? ''),
      };
    }
    if (this.rendering !== null) return { text: `rendering ${this.rendering}…`, tooltip: '' };
    return null;
  }

  async renderAndPlay(source: string, path: string): Promise<void> {
    this.host.claim(this);
    this.silence();
    const generation = ++this.generation;
    this.rendering = fileName(path);
    this.changed();
    let report: PlanReport;
    try {
      report = (await this.host.store.api.renderPlan(source)) as PlanReport;
    } catch (e) {
      if (generation !== this.generation) return;
      this.rendering = null;
      this.host.release(this);
      this.changed();
      this.host.store.logLine('error', `plan: ${errorText(e)}`);
      return;
    }
    if (generation !== this.generation) return;
    const passes = Array.isArray(report?.passes) ? report.passes : [];
    const seconds = numberOr(report?.seconds, 0).toFixed(1);
    this.host.store.logLine('info', `plan ${report.name}: ${counted(passes.length, 'pass', 'passes')} rendered in ${seconds} s`);
    this.rendering = null;
    await this.play(report);
  }

  async play(report: PlanReport): Promise<void> {
    this.host.claim(this);
    this.silence();
    const generation = ++this.generation;
    const passes = Array.isArray(report.passes) ? report.passes : [];
    if (passes.length === 0) {
      this.host.release(this);
      this.changed();
      return;
    }
    this.loading = true;
    this.changed();
    let buffers: LoopBuffer[];
    try {
      buffers = await Promise.all(passes.map((pass, i) => this.fetchPass(pass, i, generation)));
    } catch (e) {
      if (generation !== this.generation) return;
      this.loading = false;
      this.host.release(this);
      this.changed();
      this.host.store.logLine('warn', errorText(e));
      return;
    }
    if (generation !== this.generation) return;
    this.loading = false;
    this.start(report, passes, buffers);
  }

  private async fetchPass(pass: PlanPass, index: number, generation: number): Promise<LoopBuffer> {
    const { store } = this.host;
    // Stopped meanwhile, or another project opened: not fetched.
    if (generation !== this.generation) throw new Error('dropped');
    const reply = await this.host.fetch(String(pass.url), { headers: store.api.authorized() });
    if (!reply.ok) throw new Error(`pass ${index + 1}: ${reply.status}`);
    return this.host.context().decodeAudioData(await reply.arrayBuffer());
  }

  private start(report: PlanReport, passes: PlanPass[], buffers: LoopBuffer[]): void {
    const ctx = this.host.context();
    const schedule = schedulePasses(
      passes.map((p, i) => ({ length: buffers[i].duration, play: numberOr(p.play, 1) })),
      ctx.currentTime + PLAN_AHEAD,
    );
    const stops: (() => void)[] = [];
    for (const slot of schedule.slots) {
      const source = ctx.createBufferSource();
      source.buffer = buffers[slot.pass];
      source.loop = slot.count !== 1;
      const gain = ctx.createGain();
      source.connect(gain);
      gain.connect(ctx.destination);
      source.start(slot.at, 0);
      if (slot.count > 1) source.stop(slot.at + slot.length * slot.count);
      stops.push(() => {
        try {
          source.stop();
        } catch {
          // Already stopped.
        }
        gain.disconnect();
      });
    }
    this.sounding = { report, schedule, stops };
    this.now = nowPlaying(schedule, ctx.currentTime);
    this.watchEnd();
    this.startTicking();
    this.changed();
  }

  // The player stops when the last copy has played; the context's clock,
  // not the timer's, says when that is.
  private watchEnd(): void {
    const s = this.sounding;
    if (!s || !Number.isFinite(s.schedule.end)) return;
    const left = s.schedule.end - this.host.context().currentTime;
    if (left <= 0) {
      this.stop();
      return;
    }
    this.endTimer = this.host.setTimeout(() => {
      this.endTimer = null;
      this.watchEnd();
    }, Math.ceil(left * 1000) + 20);
  }

  stop(): void {
    const was = this.active();
    this.generation++;
    this.silence();
    this.rendering = null;
    this.loading = false;
    this.host.release(this);
    if (!was) return;
    const { store } = this.host;
    store.playing = false;
    store.emit('playhead');
    this.changed();
  }

  private silence(): void {
    if (this.endTimer !== null) this.host.clearTimeout(this.endTimer);
    this.endTimer = null;
    for (const stop of this.sounding?.stops ?? []) stop();
    this.sounding = null;
    this.now = null;
  }

  // Song seconds now, or null while nothing plays.
  position(): number | null {
    const s = this.sounding;
    if (!s) return null;
    const now = nowPlaying(s.schedule, this.host.context().currentTime);
    if (!now) return null;
    const pass = s.report.passes[now.pass];
    return passPlayhead({ start: numberOr(pass.start, 0), end: numberOr(pass.end, 0) }, now.into);
  }

  private startTicking(): void {
    if (this.ticking) return;
    this.ticking = true;
    const tick = () => {
      const s = this.sounding;
      if (!s) {
        this.ticking = false;
        return;
      }
      const now = nowPlaying(s.schedule, this.host.context().currentTime);
      if (now && (now.pass !== this.now?.pass || now.loop !== this.now?.loop)) {
        this.now = now;
        this.changed();
      }
      const at = this.position();
      const { store } = this.host;
      if (at !== null) {
        store.playhead = at;
        store.playing = true;
        store.emit('playhead');
      }
      this.host.frame(tick);
    };
    this.host.frame(tick);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }
}
