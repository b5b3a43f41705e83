// The player of whole files: renders, the reference master and stems, on
// one audio element. It is the shell's transport: the title bar, Space and
// A/B drive it, and it publishes the song position (the file's offset plus
// the element's time) to the store while it plays.

import { errorText } from '../api/client';
import type { Transport } from '../shell/transport';
import type { Store } from '../store/store';
import { loopRegionFor, type Looper } from './looper';
import type { Sounder } from './audio_out';
import type { PlanChip, PlanPlayer } from './plan_player';

export type PlayerSource = 'render' | 'reference' | 'stem';

// What the player needs of an audio element (a stand-in in unit tests).
export interface MediaElement {
  src: string;
  currentTime: number;
  readonly paused: boolean;
  preload: string;
  play(): Promise<void>;
  pause(): void;
  // Dropping the file: the element holds none and fetches nothing more.
  removeAttribute(name: 'src'): void;
  load(): void;
  addEventListener(type: 'loadedmetadata' | 'error' | 'ended' | 'pause' | 'play', fn: () => void): void;
}

// The page's output, shared with every other player (audio_out.ts).
export interface PlayerOutput {
  claim(who: Sounder, throughContext?: boolean): void;
  release(who: Sounder): void;
  stopAll(): void;
}

export interface PlayerHost {
  store: Store;
  media: MediaElement;
  out: PlayerOutput;
  // The next animation frame (the playhead is published on each).
  frame(fn: () => void): void;
}

const DEFAULT_RATE = 48000;

// Every project has its own r0001 at the same path: the browser keeps
// media by address, so the address names the project too (the studio
// reads no such member).
export function forProject(url: string, project: string | null): string {
  if (!project) return url;
  return `${url}${url.includes('?') ? '&' : '?'}project=${encodeURIComponent(project)}`;
}

export class Player implements Transport {
  readonly available = true;
  source: PlayerSource | null = null;
  // The render the player is on, or was on before switching to the
  // reference (A/B goes back to it).
  revision: string | null = null;
  stemId: string | null = null;
  // Song seconds at the file's start.
  offset = 0;
  // The project (Store.projectKey) whose file the element holds.
  private loadedFor: string | null = null;
  private listeners: (() => void)[] = [];
  private pendingSeek: { position: number; resume: boolean } | null = null;
  private ticking = false;
  private looper: Looper | null = null;
  private plan: PlanPlayer | null = null;
  // The element plays outside the audio context: another player starting
  // pauses it.
  private readonly sounder: Sounder = { stop: () => this.pause() };

  constructor(private readonly host: PlayerHost) {
    const { media } = host;
    media.preload = 'auto';
    media.addEventListener('loadedmetadata', () => this.metadataLoaded());
    media.addEventListener('error', () => {
      if (!media.src) return;
      this.say('warn', `playback: could not load the ${this.source ?? 'file'}`);
    });
    media.addEventListener('play', () => this.startTicking());
    media.addEventListener('pause', () => this.fellSilent());
    media.addEventListener('ended', () => this.fellSilent());
    host.store.on('project', () => this.drop());
  }

  // Another project is open: its render r0001 is not the one loaded, so
  // nothing is kept and nothing plays until the producer asks again.
  private drop(): void {
    const { media } = this.host;
    this.host.out.stopAll();
    media.pause();
    this.source = null;
    this.revision = null;
    this.stemId = null;
    this.offset = 0;
    this.loadedFor = null;
    this.pendingSeek = null;
    media.removeAttribute('src');
    media.load();
    this.offsetPlayhead(0);
    this.changed();
  }

  // ---- what the shell reads

  abLabel(): string {
    if (this.source === 'reference') return 'reference';
    if (this.source === 'stem') return 'stem';
    if (this.source === 'render' && this.revision) return `render ${this.revision}`;
    // Nothing loaded: Play takes the latest render, the one the status
    // bar names.
    const latest = this.host.store.renders[0]?.revision;
    return latest ? `render ${latest}` : 'render';
  }

  playerRevision(): string | null {
    return this.source === 'render' ? this.revision : null;
  }

  onReference(): boolean {
    return this.source === 'reference';
  }

  looperPlaying(): boolean {
    return this.looper?.running() ?? false;
  }

  // The looper shares the transport: starting the player stops it, and
  // the loop key, Space and Stop reach it through here.
  attachLooper(looper: Looper): void {
    this.looper = looper;
    looper.onChange(() => this.changed());
  }

  loopChip(): string | null {
    return this.looper?.chip() ?? null;
  }

  // The plan player shares the transport too: Space and Stop reach it, and
  // the file player and the loop key stop it.
  attachPlanPlayer(plan: PlanPlayer): void {
    this.plan = plan;
    plan.onChange(() => this.changed());
  }

  planChip(): PlanChip | null {
    return this.plan?.chip() ?? null;
  }

  stopPlan(): void {
    this.plan?.stop();
  }

  onChange(fn: () => void): void {
    this.listeners.push(fn);
  }

  // While a new file loads, the position it will start from: the clock
  // does not fall back to the file's start in between.
  position(): number {
    if (this.pendingSeek) return this.pendingSeek.position;
    return this.offset + (Number.isFinite(this.host.media.currentTime) ? this.host.media.currentTime : 0);
  }

  // A file still loading counts as playing when it will start once loaded.
  playing(): boolean {
    if (this.pendingSeek) return this.pendingSeek.resume;
    return this.source !== null && !this.host.media.paused;
  }

  // ---- loading

  loadRender(revision: string, play: boolean): void {
    const here = this.loadedFor === this.host.store.projectKey();
    if (here && this.source === 'render' && this.revision === revision) {
      if (play) this.play();
      return;
    }
    this.revision = revision;
    this.load('render', `/media/bounce/${encodeURIComponent(revision)}/master.wav`, 0, play);
  }

  loadReference(play = this.playing()): void {
    const session = this.host.store.session;
    const reference = session?.reference;
    if (!reference) {
      this.say('warn', 'this project has no reference master');
      return;
    }
    const rate = session.sample_rate > 0 ? session.sample_rate : DEFAULT_RATE;
    this.load('reference', '/media/reference', reference.offset / rate, play);
  }

  previewStem(id: string, start: number, play = true): void {
    this.stemId = id;
    this.load('stem', `/media/stem/${encodeURIComponent(id)}`, start, play);
  }

  // A track alone over a span of frames (the pad's source route), placed
  // at its own song time.
  previewTrackSpan(trackId: string, from: number, to: number): void {
    const session = this.host.store.session;
    const rate = session && session.sample_rate > 0 ? session.sample_rate : DEFAULT_RATE;
    this.stemId = trackId;
    const url = `/api/app/pad/source?track=${encodeURIComponent(trackId)}&from=${from}&to=${to}`;
    this.load('stem', url, from / rate, true);
    if (this.pendingSeek) this.pendingSeek.position = from / rate;
  }

  // Another file at the same song position: the new file's time is the old
  // position less its own offset, set once its length is known.
  private load(source: PlayerSource, url: string, offset: number, play: boolean): void {
    const { media } = this.host;
    const position = this.source === null ? 0 : this.position();
    const resume = play || this.playing();
    if (play) this.claim();
    media.pause();
    this.source = source;
    this.offset = offset;
    this.loadedFor = this.host.store.projectKey();
    this.pendingSeek = { position, resume };
    media.src = this.host.store.api.media(forProject(url, this.host.store.projectName()));
    this.changed();
  }

  private metadataLoaded(): void {
    const pending = this.pendingSeek;
    if (!pending) return;
    this.pendingSeek = null;
    this.host.media.currentTime = Math.max(0, pending.position - this.offset);
    this.publish();
    if (pending.resume) this.play();
  }

  // ---- transport

  togglePlay(): void {
    if (this.playing()) this.pause();
    else this.play();
  }

  pause(): void {
    this.host.media.pause();
    if (this.pendingSeek) this.pendingSeek.resume = false;
  }

  play(): void {
    this.claim();
    if (this.source === null) {
      const latest = this.latestRender();
      if (latest) this.loadRender(latest, true);
      else if (this.host.store.session?.reference) this.loadReference(true);
      else this.say('warn', 'nothing to play yet: render first (F5)');
      return;
    }
    if (this.pendingSeek) {
      this.pendingSeek.resume = true;
      return;
    }
    this.host.media.play().catch((e: unknown) => this.say('warn', `playback: ${errorText(e)}`));
  }

  // Everything stops, whichever player sounds.
  stop(): void {
    this.host.out.stopAll();
    this.host.media.pause();
    if (this.source !== null && !this.pendingSeek) this.host.media.currentTime = 0;
    if (this.pendingSeek) this.pendingSeek = { position: 0, resume: false };
    this.offsetPlayhead(0);
  }

  seek(seconds: number): void {
    if (this.pendingSeek) this.pendingSeek.position = seconds;
    else if (this.source !== null) this.host.media.currentTime = Math.max(0, seconds - this.offset);
    this.offsetPlayhead(seconds);
  }

  switchAB(): void {
    if (this.source === 'reference') {
      const revision = this.revision ?? this.latestRender();
      if (!revision) {
        this.say('warn', 'nothing rendered yet: render first (F5)');
        return;
      }
      this.loadRender(revision, this.playing());
      return;
    }
    this.loadReference();
  }

  space(): void {
    if (this.looper?.running()) this.looper.stop();
    else if (this.plan?.active()) this.plan.stop();
    else this.togglePlay();
  }

  stopAll(): void {
    this.host.out.stopAll();
    this.pause();
  }

  private claim(): void {
    this.host.out.claim(this.sounder, false);
  }

  private fellSilent(): void {
    if (!this.pendingSeek?.resume) this.host.out.release(this.sounder);
    this.publish();
  }

  // The loop key: with the loop playing and nothing pointed at, it stops;
  // otherwise it loops the pointed bars, the section under the playhead or
  // the four bars from it (the same region again stops it).
  toggleLoop(): void {
    const looper = this.looper;
    if (!looper) return;
    const { store } = this.host;
    if (looper.running() && !store.pointer) {
      looper.stop();
      return;
    }
    if (!store.session) {
      this.say('warn', 'loop: no project open');
      return;
    }
    this.plan?.stop();
    looper.toggle(loopRegionFor(store));
  }

  playFile(path: string): void {
    const bounce = /^bounces\/([^/]+)\/master\.wav$/.exec(path);
    if (bounce) this.loadRender(bounce[1], true);
  }

  playPlan(source: string, path: string): void {
    if (!this.plan) return;
    void this.plan.renderAndPlay(source, path);
  }

  // ---- the store's playhead

  private latestRender(): string | null {
    return this.host.store.renders[0]?.revision ?? null;
  }

  private startTicking(): void {
    if (this.ticking) return;
    this.ticking = true;
    const tick = () => {
      this.publish();
      if (this.playing()) this.host.frame(tick);
      else this.ticking = false;
    };
    this.host.frame(tick);
  }

  private publish(): void {
    const { store } = this.host;
    store.playhead = this.position();
    store.playing = this.playing();
    store.emit('playhead');
  }

  private offsetPlayhead(seconds: number): void {
    const { store } = this.host;
    store.playhead = seconds;
    store.playing = this.playing();
    store.emit('playhead');
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }

  private say(level: 'info' | 'warn', text: string): void {
    this.host.store.logLine(level, text);
  }
}
