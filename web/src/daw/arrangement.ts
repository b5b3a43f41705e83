// The arrangement: the session over time on a canvas (ruler, sections,
// the reference and render overviews, one row per track), with the row
// heads beside it. A click seeks or points at a clip or a section; the
// pointer is the store's, so the plan template, the loop key and the
// assistant see it. The canvas is as wide as its view: the wheel pans and
// zooms instead of a canvas as long as the song, which at the closest zoom
// would pass the browser's size limit.

import { errorText } from '../api/client';
import type { PatchOp, Repeat, Section, Session, Track } from '../api/types';
import { button, h, isTextInput, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import { barSeconds, counted, minutesSeconds, signed, songSeconds } from '../store/format';
import type { Store } from '../store/store';
import { unheardChanges } from '../store/unheard';
import {
  arrangedText,
  barsText,
  clipEntities,
  gridStep,
  laneAt,
  laneLayout,
  loudnessY,
  peakSpan,
  sectionColour,
  sectionNote,
  pointByKey,
  zoomAround,
  type Lane,
  type PointKey,
} from './lanes';
import { barsOfSpan, type Looper } from './looper';
import type { Player } from './player';

const DEFAULT_RATE = 48000;
const MIN_ZOOM = 0.5;
const MAX_ZOOM = 400;
const FIT_MARGIN = 12;
const QUIET = 0.35;
const DRAG_START = 6;
const PREVIEW_SECONDS = 60;
const TAG_LIMIT = 14;
const WORD_LIMIT = 10;

interface Peaks {
  peaks: [number, number][];
  per: number;
}

interface Curve {
  t: number[];
  short_term: number[];
}

function audible(session: Session, track: Track): boolean {
  const bus = session.buses.find((b) => b.id === track.bus);
  if (track.mute || bus?.mute) return false;
  const anySolo = session.tracks.some((t) => t.solo) || session.buses.some((b) => b.solo);
  return !anySolo || track.solo || (bus?.solo ?? false);
}

function asPeaks(reply: unknown): Peaks | null {
  const r = reply as Partial<Peaks> | null;
  return r && Array.isArray(r.peaks) && typeof r.per === 'number' && r.per > 0 ? (r as Peaks) : null;
}

function asCurve(reply: unknown): Curve | null {
  const r = reply as Partial<Curve> | null;
  return r && Array.isArray(r.t) && Array.isArray(r.short_term) ? (r as Curve) : null;
}

// What a point of the canvas is over.
interface Hit {
  lane: Lane | null;
  at: number; // song seconds
  section?: Section;
  track?: Track;
  clip?: number;
}

export class ArrangementView implements Tab {
  readonly id = 'arrangement';
  readonly title = 'Arrange';
  readonly pinned = true;
  readonly body: HTMLElement;
  private readonly canvas = h('canvas', { class: 'arrangement-canvas' });
  private readonly layer = document.createElement('canvas');
  private readonly heads = h('div', { class: 'row-heads' });
  private readonly status = h('span', { class: 'arrange-status dim' });
  private readonly pointerChip = h('span', { class: 'pointer-chip' });
  private readonly zoomText = h('span', { class: 'zoom dim' });
  private readonly scroller: HTMLElement;
  private zoom = 0; // px per second; 0 until fitted
  private left = 0; // px of the song left of the view
  private unheard: string[] = [];
  // The latest render kept no session: what it holds of the mix is unknown.
  private heardUnknown = false;
  private unheardSerial = 0;
  private readonly peaks = new Map<string, Peaks | null>();
  private readonly curves = new Map<string, Curve | null>();
  private press: { x: number; y: number; dragging: boolean } | null = null;
  private dragged = false;

  constructor(
    private readonly store: Store,
    private readonly player: Player,
    private readonly looper: Looper,
  ) {
    this.scroller = h('div', { class: 'arrangement-scroll' }, this.canvas);
    this.body = h(
      'div',
      { class: 'arrangement' },
      h(
        'div',
        { class: 'arrangement-bar' },
        button('Arrange as the record', () => void this.arrange()),
        this.status,
        this.pointerChip,
        h('span', { class: 'spacer' }),
        button('−', () => this.zoomBy(1 / 1.5), { title: 'Zoom out' }),
        button('+', () => this.zoomBy(1.5), { title: 'Zoom in' }),
        button('Whole song', () => this.fit()),
        this.zoomText,
      ),
      h('div', { class: 'arrangement-main' }, this.heads, this.scroller),
    );
    this.canvas.addEventListener('click', (e) => this.click(e));
    this.canvas.addEventListener('dblclick', (e) => this.doubleClick(e));
    this.canvas.addEventListener('pointerdown', (e) => this.pointerDown(e));
    this.canvas.addEventListener('pointermove', (e) => this.pointerMove(e));
    this.canvas.addEventListener('pointerup', () => (this.press = null));
    this.canvas.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    // The canvas takes the focus: the arrow keys point at clips.
    this.canvas.tabIndex = 0;
    this.canvas.setAttribute('aria-label', 'Arrangement: arrow keys point at clips, Esc stops pointing');
    this.canvas.addEventListener('keydown', (e) => this.key(e));
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !this.body.isConnected || isTextInput(e.target)) return;
      if (document.querySelector('.dialog-backdrop, .insert-backdrop')) return;
      this.store.setPointer(null);
    });
    for (const ev of ['session', 'arrangement', 'pointer', 'reference', 'tags'] as const) store.on(ev, () => this.draw());
    // The playhead moves every frame while something plays: only it is
    // drawn again, over the rest kept from the last full drawing.
    store.on('playhead', () => this.drawPlayhead());
    store.on('renders', () => void this.refreshUnheard());
    store.on('session', () => void this.refreshUnheard());
    store.on('reference', () => this.curves.delete(this.keyed('reference')));
    // Another project: its r0001 and its track ids are not the last one's.
    store.on('project', () => {
      this.peaks.clear();
      this.curves.clear();
      this.unheard = [];
      this.heardUnknown = false;
      // The song is fitted again once the new session is in.
      this.zoom = 0;
      this.draw();
    });
    store.on('session', () => {
      if (this.zoom === 0 && this.scroller.clientWidth > 0) this.fit();
    });
    looper.onChange(() => this.draw());
    new ResizeObserver(() => this.draw()).observe(this.scroller);
    this.draw();
    void this.refreshUnheard();
  }

  shown = (): void => {
    if (this.zoom === 0) this.fit();
    else this.draw();
  };

  private rate(): number {
    const r = this.store.session?.sample_rate ?? 0;
    return r > 0 ? r : DEFAULT_RATE;
  }

  private viewWidth(): number {
    return Math.max(100, this.scroller.clientWidth);
  }

  private fit(): void {
    const seconds = Math.max(1, songSeconds(this.store.session));
    this.left = 0;
    this.setZoom((this.viewWidth() - FIT_MARGIN) / seconds);
  }

  private zoomBy(factor: number): void {
    const z = zoomAround(this.zoom || 10, this.left, this.viewWidth() / 2, factor, MIN_ZOOM, MAX_ZOOM);
    this.left = z.left;
    this.setZoom(z.zoom);
  }

  private setZoom(z: number): void {
    this.zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(z) && z > 0 ? z : 10));
    replace(this.zoomText, `${this.zoom.toFixed(1)} px/s`);
    this.clampLeft();
    this.draw();
  }

  private clampLeft(): void {
    const song = Math.max(1, songSeconds(this.store.session)) * this.zoom + FIT_MARGIN;
    this.left = Math.max(0, Math.min(this.left, song - this.viewWidth()));
  }

  // Ctrl with the wheel zooms around the mouse; Shift, or a mostly
  // sideways wheel, pans.
  private wheel(e: WheelEvent): void {
    if (this.zoom === 0) return;
    const x = e.clientX - this.canvas.getBoundingClientRect().left;
    if (e.ctrlKey) {
      e.preventDefault();
      const z = zoomAround(this.zoom, this.left, x, e.deltaY < 0 ? 1.2 : 1 / 1.2, MIN_ZOOM, MAX_ZOOM);
      this.left = z.left;
      this.setZoom(z.zoom);
      return;
    }
    const sideways = Math.abs(e.deltaX) > Math.abs(e.deltaY);
    if (!e.shiftKey && !sideways) return;
    e.preventDefault();
    this.left += sideways ? e.deltaX : e.deltaY;
    this.clampLeft();
    this.draw();
  }

  private async arrange(): Promise<void> {
    try {
      await this.store.api.arrange();
    } catch (e) {
      this.store.logLine('error', `arrange: ${errorText(e)}`);
    }
  }

  private async refreshUnheard(): Promise<void> {
    const serial = ++this.unheardSerial;
    const latest = this.store.renders[0]?.revision;
    const heard = latest ? await this.store.heardSession(latest) : null;
    // A later look (another render, another project) has the say.
    if (serial !== this.unheardSerial) return;
    this.heardUnknown = Boolean(latest) && heard === null;
    this.unheard = heard && this.store.session ? unheardChanges(heard, this.store.session) : [];
    this.draw();
  }

  // ---- data fetched once per project and file

  private keyed(key: string): string {
    return `${this.store.projectKey()}/${key}`;
  }

  // A reply that arrives after the project changed finds its key gone and
  // is dropped.
  private fetchOnce<T>(cache: Map<string, T | null>, name: string, load: () => Promise<unknown>, read: (r: unknown) => T | null): T | null {
    const key = this.keyed(name);
    if (cache.has(key)) return cache.get(key) ?? null;
    cache.set(key, null);
    load()
      .then((reply) => {
        if (!cache.has(key)) return;
        cache.set(key, read(reply));
        this.draw();
      })
      .catch(() => undefined);
    return null;
  }

  private trackPeaks(t: Track): Peaks | null {
    return this.fetchOnce(this.peaks, `track:${t.id}:${t.file}`, () => this.store.api.peaks({ track: t.id }), asPeaks);
  }

  // ---- drawing

  private drawStatus(): void {
    const progress = this.store.arranging;
    replace(
      this.status,
      progress ? `${progress.what} ${Math.round(progress.fraction * 100)}%` : arrangedText(this.store.arrangement),
    );
    const p = this.store.pointer;
    if (!p) {
      replace(this.pointerChip);
      return;
    }
    replace(
      this.pointerChip,
      `☞ ${p.label}`,
      button('×', () => this.store.setPointer(null), { class: 'icon-button', title: 'Stop pointing (Esc)' }),
    );
  }

  private renderHeadText(latest: string | undefined): string {
    if (!latest) return 'not rendered yet: F5';
    if (this.heardUnknown) return `${latest} · made before renders kept their mix`;
    if (this.unheard.length > 0) return `${latest} · ${this.unheard.length} change(s) not heard: F5 or loop (L)`;
    return latest;
  }

  private drawHeads(session: Session, lanes: Lane[]): void {
    const rows: HTMLElement[] = [];
    const row = (lane: Lane, ...children: (HTMLElement | string)[]) =>
      h('div', { class: `row-head ${lane.kind}`, style: { height: `${lane.height}px` } }, ...children);
    const latest = this.store.renders[0]?.revision;
    for (const lane of lanes) {
      if (lane.kind === 'ruler') rows.push(row(lane, `${session.tempo} BPM · ${minutesSeconds(songSeconds(session))}`));
      else if (lane.kind === 'sections') rows.push(row(lane, counted((session.sections ?? []).length, 'section')));
      else if (lane.kind === 'reference') {
        const ref = session.reference;
        const head = row(lane, '★ Reference', h('div', { class: 'dim reference-name' }, ref ? ref.name : 'none set'));
        if (!ref) head.title = 'No reference: set one from the Explorer';
        rows.push(head);
      } else if (lane.kind === 'render') {
        const head = row(lane, 'Master (render)', h('div', { class: 'dim render-head-state' }, this.renderHeadText(latest)));
        if (this.unheard.length > 0) head.title = this.unheard.slice(0, 30).join('\n');
        rows.push(head);
      } else if (lane.track !== undefined) {
        const t = session.tracks[lane.track];
        const clips = (t.clips ?? []).length;
        const target = `track:${t.id}`;
        const flip = (field: 'mute' | 'solo') => () => void this.patch({ op: 'set', target, field, value: !t[field] });
        rows.push(
          row(
            lane,
            h(
              'div',
              { class: 'track-line' },
              h('span', { class: 'track-name', title: t.name }, t.name),
              button('M', flip('mute'), { class: `toggle mute${t.mute ? ' on' : ''}`, title: 'Mute' }),
              button('S', flip('solo'), { class: `toggle solo${t.solo ? ' on' : ''}`, title: 'Solo' }),
            ),
            h('div', { class: 'track-facts dim' }, `${t.bus} · ${clips} clip(s) · ${signed(t.gain_db, 1)} dB`),
          ),
        );
      }
    }
    replace(this.heads, ...rows);
  }

  private async patch(op: PatchOp): Promise<void> {
    try {
      this.store.session = await this.store.api.patch([op]);
      this.store.emit('session');
    } catch (e) {
      this.store.logLine('error', `mixer: ${errorText(e)}`);
    }
  }

  private x(seconds: number): number {
    return seconds * this.zoom - this.left;
  }

  draw(): void {
    this.drawStatus();
    const session = this.store.session;
    if (!session) {
      replace(this.heads);
      this.canvas.width = 0;
      return;
    }
    const lanes = laneLayout(session.tracks.length);
    this.drawHeads(session, lanes);
    if (this.zoom === 0) return;
    const width = this.viewWidth();
    const last = lanes[lanes.length - 1];
    const height = last.top + last.height;
    const ratio = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    this.layer.width = this.canvas.width;
    this.layer.height = this.canvas.height;
    const g = this.layer.getContext('2d');
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#1e1e1e';
    g.fillRect(0, 0, width, height);
    g.font = '11px system-ui, sans-serif';

    const bar = barSeconds(session);
    for (const lane of lanes) {
      g.fillStyle = lane.kind === 'ruler' ? '#252526' : lane.kind === 'track' ? (lane.track! % 2 ? '#1e1e1e' : '#212121') : '#1a1a1a';
      g.fillRect(0, lane.top, width, lane.height);
    }
    this.drawGrid(g, session, lanes, width, height);
    this.drawSections(g, session, lanes, height);
    this.drawOverviews(g, session, lanes, width);
    this.drawTracks(g, session, lanes, bar);
    this.drawLoop(g, lanes, bar, height);
    // Each lane ends in a one-pixel rule.
    for (const lane of lanes) {
      g.fillStyle = '#2d2d2d';
      g.fillRect(0, lane.top + lane.height - 1, width, 1);
    }
    this.drawPlayhead();
  }

  private drawPlayhead(): void {
    if (this.zoom === 0 || this.canvas.width === 0 || this.layer.width !== this.canvas.width) return;
    const g = this.canvas.getContext('2d');
    if (!g) return;
    const ratio = window.devicePixelRatio || 1;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(this.layer, 0, 0);
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#e7e7e7';
    g.fillRect(Math.round(this.x(this.store.playhead)), 0, 1, this.canvas.height / ratio);
  }

  // A line every u bars (u doubling until they are 44 px apart), every
  // 4u-th stronger, bar numbers from 1.
  private drawGrid(g: CanvasRenderingContext2D, session: Session, lanes: Lane[], width: number, height: number): void {
    const bar = barSeconds(session);
    const step = gridStep(bar * this.zoom);
    const bars = Math.ceil(Math.max(1, songSeconds(session)) / bar);
    const first = Math.max(0, Math.floor(this.left / this.zoom / bar / step) * step);
    for (let b = first; b <= bars; b += step) {
      const x = Math.round(this.x(b * bar)) + 0.5;
      if (x > width) break;
      g.fillStyle = b % (4 * step) === 0 ? '#3c3c3c' : '#2a2a2a';
      g.fillRect(x, lanes[1].top, 1, height - lanes[1].top);
      g.fillStyle = '#8b8b8b';
      g.fillText(String(b + 1), x + 3, 15);
    }
  }

  private drawSections(g: CanvasRenderingContext2D, session: Session, lanes: Lane[], height: number): void {
    const bar = barSeconds(session);
    const lane = lanes[1];
    const tracksTop = lanes[4]?.top ?? height;
    const pointed = new Set(this.store.pointer?.entities ?? []);
    for (const s of session.sections ?? []) {
      const x0 = this.x(s.start_bar * bar);
      const x1 = this.x(s.end_bar * bar);
      const w = Math.max(1, x1 - x0 - 1);
      const referenceOnly = s.source === 'reference';
      g.fillStyle = sectionColour(s.kind);
      g.globalAlpha = referenceOnly ? 0.3 : 1;
      g.fillRect(x0, lane.top + 1, w, lane.height - 3);
      g.globalAlpha = 0.08;
      g.fillRect(x0, tracksTop, x1 - x0, height - tracksTop);
      g.globalAlpha = 1;
      if (referenceOnly) {
        g.setLineDash([4, 3]);
        g.strokeStyle = sectionColour(s.kind);
        g.strokeRect(x0 + 0.5, lane.top + 1.5, w - 1, lane.height - 4);
        g.setLineDash([]);
      }
      if (pointed.has(`section:${s.id}`)) {
        g.strokeStyle = '#ffffff';
        g.strokeRect(x0 + 0.5, lane.top + 1.5, w - 1, lane.height - 4);
      }
      g.fillStyle = '#ffffff';
      const name = s.source === 'repeat' ? `↻ ${s.name}` : s.name;
      g.fillText(name, x0 + 4, lane.top + 15, Math.max(1, x1 - x0 - 8));
    }
  }

  // A waveform of min-max peaks placed at `offset` song seconds, the file
  // at `rate` frames a second.
  private drawPeaks(g: CanvasRenderingContext2D, p: Peaks, offset: number, rate: number, top: number, height: number, fromFrame = 0, toFrame = Infinity): void {
    const mid = top + height / 2;
    const half = height / 2 - 2;
    const start = Math.max(0, Math.floor(this.x(offset + fromFrame / rate)));
    const end = Math.min(this.viewWidth(), Math.ceil(this.x(offset + Math.min(toFrame, p.peaks.length * p.per) / rate)));
    for (let px = start; px < end; px++) {
      const f0 = ((px + this.left) / this.zoom - offset) * rate;
      const f1 = ((px + 1 + this.left) / this.zoom - offset) * rate;
      const span = peakSpan(p.peaks, p.per, Math.max(fromFrame, f0), Math.min(toFrame, f1));
      if (!span) continue;
      const y0 = mid - Math.min(1, span[1]) * half;
      const y1 = mid - Math.max(-1, span[0]) * half;
      g.fillRect(px, y0, 1, Math.max(1, y1 - y0));
    }
  }

  private drawCurve(g: CanvasRenderingContext2D, c: Curve, offset: number, lane: Lane): void {
    g.strokeStyle = '#e5c07b';
    g.beginPath();
    let moved = false;
    for (let i = 0; i < c.t.length; i++) {
      const x = this.x(offset + c.t[i]);
      if (x < -2 || x > this.viewWidth() + 2) continue;
      const y = loudnessY(c.short_term[i], lane.top + 2, lane.height - 4);
      if (moved) g.lineTo(x, y);
      else g.moveTo(x, y);
      moved = true;
    }
    g.stroke();
  }

  private drawOverviews(g: CanvasRenderingContext2D, session: Session, lanes: Lane[], width: number): void {
    const [, , refLane, renderLane] = lanes;
    const api = this.store.api;
    const ref = session.reference;
    if (ref) {
      const offset = ref.offset / this.rate();
      const peaks = this.fetchOnce(this.peaks, `reference:${ref.file}`, () => api.peaks({ reference: true }), asPeaks);
      g.fillStyle = '#4d5a6a';
      if (peaks) this.drawPeaks(g, peaks, offset, ref.sample_rate > 0 ? ref.sample_rate : DEFAULT_RATE, refLane.top, refLane.height);
      const curve = this.fetchOnce(this.curves, 'reference', () => api.referenceFrames(), asCurve);
      if (curve) this.drawCurve(g, curve, offset, refLane);
    }
    const latest = this.store.renders[0];
    if (latest) {
      const peaks = this.fetchOnce(this.peaks, `render:${latest.revision}`, () => api.peaks({ rev: latest.revision, file: 'master.wav' }), asPeaks);
      g.fillStyle = '#4d6a5a';
      if (peaks) this.drawPeaks(g, peaks, 0, latest.sample_rate > 0 ? latest.sample_rate : this.rate(), renderLane.top, renderLane.height);
      const curve = this.fetchOnce(this.curves, `render:${latest.revision}`, () => api.frames(latest.revision), asCurve);
      if (curve) this.drawCurve(g, curve, 0, renderLane);
    }
    g.fillStyle = '#8b8b8b';
    g.fillText(ref ? 'reference · short-term LUFS' : '', 6, refLane.top + 14, width - 12);
    g.fillText(latest ? `render ${latest.revision} · short-term LUFS` : 'render (F5)', 6, renderLane.top + 14, width - 12);
  }

  private drawTracks(g: CanvasRenderingContext2D, session: Session, lanes: Lane[], bar: number): void {
    const rate = this.rate();
    const pointed = new Set(this.store.pointer?.entities ?? []);
    const pointedTracks = new Set(this.store.pointer?.tracks ?? []);
    const repeats: Repeat[] = (this.store.arrangement?.repeats as Repeat[] | undefined) ?? [];
    for (const lane of lanes) {
      if (lane.track === undefined) continue;
      const t = session.tracks[lane.track];
      const ids = clipEntities(t, bar * rate);
      const clips = (t.clips ?? []).length > 0 ? t.clips! : [{ start: t.offset, source: 0, length: t.frames }];
      const peaks = this.trackPeaks(t);
      g.globalAlpha = audible(session, t) ? 1 : QUIET;
      clips.forEach((c, i) => {
        const x0 = this.x(c.start / rate);
        const w = Math.max(1, c.length / rate * this.zoom);
        if (x0 > this.viewWidth() || x0 + w < 0) return;
        g.fillStyle = t.colour || '#4ec9b0';
        g.globalAlpha *= 0.55;
        g.fillRect(x0, lane.top + 3, w, lane.height - 6);
        g.globalAlpha /= 0.55;
        if (peaks) {
          g.fillStyle = t.colour || '#4ec9b0';
          this.drawPeaks(g, peaks, (c.start - c.source) / rate, rate, lane.top + 3, lane.height - 6, c.source, c.source + c.length);
        }
        const { from, to } = barsOfSpan(c.start / rate, (c.start + c.length) / rate, bar);
        const undetermined = repeats.some(
          (r) => r.undetermined.includes(t.id) && r.record_bars[0] < to && from - 1 < r.record_bars[1],
        );
        if (undetermined) {
          g.setLineDash([4, 3]);
          g.strokeStyle = '#cccccc';
          g.strokeRect(x0 + 0.5, lane.top + 3.5, w - 1, lane.height - 7);
          g.setLineDash([]);
        }
        if (pointed.has(ids[i] ?? '') || pointed.has(`track:${t.id}`) || (pointedTracks.has(t.id) && this.inPointedSpan(c.start / rate, (c.start + c.length) / rate))) {
          g.strokeStyle = '#ffffff';
          g.lineWidth = 2;
          g.strokeRect(x0 + 1, lane.top + 4, w - 2, lane.height - 8);
          g.lineWidth = 1;
        }
      });
      g.globalAlpha = 1;
    }
  }

  private inPointedSpan(start: number, end: number): boolean {
    const p = this.store.pointer;
    if (!p || (p.entities ?? []).length > 0) return false;
    return start < (p.end ?? p.start) && end > p.start;
  }

  // The loop's bars shaded over every lane.
  private drawLoop(g: CanvasRenderingContext2D, lanes: Lane[], bar: number, height: number): void {
    const region = this.looper.region;
    if (!region) return;
    const x0 = this.x((region.from - 1) * bar);
    const x1 = this.x(region.to * bar);
    g.fillStyle = 'rgba(78, 201, 176, 0.12)';
    g.fillRect(x0, lanes[0].top, x1 - x0, height);
    g.fillStyle = '#4ec9b0';
    g.fillRect(x0, 0, 1, height);
    g.fillRect(x1 - 1, 0, 1, height);
    g.fillText(this.looper.rendering ? '⟳ rendering…' : '⟳ loop', x0 + 4, lanes[0].top + 15 + 0, Math.max(1, x1 - x0 - 8));
  }

  // ---- pointing

  private hit(e: MouseEvent): Hit | null {
    const session = this.store.session;
    if (!session || this.zoom === 0) return null;
    const rect = this.canvas.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    const at = Math.max(0, (x + this.left) / this.zoom);
    const lane = laneAt(laneLayout(session.tracks.length), y);
    const bar = barSeconds(session);
    const out: Hit = { lane, at };
    if (lane?.kind === 'sections') {
      out.section = (session.sections ?? []).find((s) => at >= s.start_bar * bar && at < s.end_bar * bar);
    }
    if (lane?.kind === 'track' && lane.track !== undefined) {
      const t = session.tracks[lane.track];
      const rate = this.rate();
      out.track = t;
      const i = (t.clips ?? []).findIndex((c) => at >= c.start / rate && at < (c.start + c.length) / rate);
      if (i >= 0) out.clip = i;
    }
    return out;
  }

  // Left and right step along the pointed track's clips, up and down to
  // the track above or below; the playhead goes to what is pointed at.
  private key(e: KeyboardEvent): void {
    const session = this.store.session;
    if (!session || !['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(e.key)) return;
    e.preventDefault();
    const next = pointByKey(session.tracks, this.store.pointer, e.key as PointKey, this.rate(), barSeconds(session));
    if (!next) return;
    this.store.setPointer(next);
    this.player.seek(next.start);
  }

  private pointAtSection(s: Section): void {
    const bar = barSeconds(this.store.session);
    this.store.setPointer({ label: s.name, start: s.start_bar * bar, end: s.end_bar * bar, tracks: [], entities: [`section:${s.id}`] });
  }

  private click(e: MouseEvent): void {
    if (this.dragged) {
      this.dragged = false;
      return;
    }
    const session = this.store.session;
    const hit = this.hit(e);
    if (!session || !hit) return;
    const bar = barSeconds(session);
    const rate = this.rate();
    if (hit.section) {
      this.pointAtSection(hit.section);
      this.player.seek(hit.section.start_bar * bar);
      return;
    }
    if (hit.track && hit.clip !== undefined) {
      const t = hit.track;
      const c = t.clips![hit.clip];
      if (e.altKey) {
        const from = Math.round(hit.at * rate);
        const to = Math.min(from + PREVIEW_SECONDS * rate, Math.round(songSeconds(session) * rate));
        if (to > from) this.player.previewTrackSpan(t.id, from, to);
        return;
      }
      const { from, to } = barsOfSpan(c.start / rate, (c.start + c.length) / rate, bar);
      const ids = clipEntities(t, bar * rate);
      this.store.setPointer({
        label: `${t.name} · ${barsText(from, to)}`,
        start: c.start / rate,
        end: (c.start + c.length) / rate,
        tracks: [t.id],
        entities: [ids[hit.clip]],
      });
      this.player.seek(c.start / rate);
      return;
    }
    const lane = hit.lane;
    if (lane?.kind === 'reference' && session.reference) {
      this.player.seek(hit.at);
      this.player.loadReference(true);
      return;
    }
    if (lane?.kind === 'render' && this.store.renders[0]) {
      this.player.seek(hit.at);
      this.player.loadRender(this.store.renders[0].revision, true);
      return;
    }
    if (lane?.kind !== 'ruler') this.store.setPointer(null);
    this.player.seek(hit.at);
  }

  // On a section: loop it; elsewhere play the render (or the reference in
  // its lane) from there.
  private doubleClick(e: MouseEvent): void {
    const session = this.store.session;
    const hit = this.hit(e);
    if (!session || !hit) return;
    if (hit.section) {
      this.looper.toggle({ from: hit.section.start_bar + 1, to: hit.section.end_bar, label: hit.section.name });
      return;
    }
    this.player.seek(hit.at);
    if (hit.lane?.kind === 'reference' && session.reference) this.player.loadReference(true);
    else if (this.store.renders[0]) this.player.loadRender(this.store.renders[0].revision, true);
  }

  private pointerDown(e: PointerEvent): void {
    const hit = this.hit(e);
    this.press = hit?.lane?.kind === 'track' ? { x: e.clientX, y: e.clientY, dragging: false } : null;
  }

  private pointerMove(e: PointerEvent): void {
    if (this.press && e.buttons & 1) {
      const moved = Math.hypot(e.clientX - this.press.x, e.clientY - this.press.y);
      if (this.press.dragging || moved > DRAG_START) {
        this.press.dragging = true;
        this.dragged = true;
        this.pointAtDrag(this.press.x, this.press.y, e.clientX, e.clientY);
      }
      return;
    }
    this.hover(e);
  }

  // The span across the track rows dragged over, in whole bars.
  private pointAtDrag(x0: number, y0: number, x1: number, y1: number): void {
    const session = this.store.session;
    if (!session) return;
    const rect = this.canvas.getBoundingClientRect();
    const lanes = laneLayout(session.tracks.length).filter((l) => l.kind === 'track');
    const top = Math.min(y0, y1) - rect.top;
    const bottom = Math.max(y0, y1) - rect.top;
    const rows = lanes.filter((l) => l.top + l.height > top && l.top <= bottom).map((l) => session.tracks[l.track!]);
    if (rows.length === 0) return;
    const bar = barSeconds(session);
    const a = (Math.min(x0, x1) - rect.left + this.left) / this.zoom;
    const b = (Math.max(x0, x1) - rect.left + this.left) / this.zoom;
    const { from, to } = barsOfSpan(Math.max(0, a), Math.max(0, b), bar);
    const who = rows.length === 1 ? rows[0].name : `${rows.length} tracks`;
    this.store.setPointer({
      label: `${who} · bars ${from}–${to}`,
      start: (from - 1) * bar,
      end: to * bar,
      tracks: rows.map((t) => t.id),
      entities: [],
    });
  }

  // The tooltip: what is under the mouse, its tags or words, what the
  // producer calls it, and what a click does.
  private hover(e: MouseEvent): void {
    const session = this.store.session;
    const hit = this.hit(e);
    if (!session || !hit) return;
    const lines: string[] = [];
    let entity: string | null = null;
    if (hit.section) {
      const a = this.store.arrangement;
      const own = typeof a?.own_fit_median === 'number' ? a.own_fit_median : null;
      lines.push(hit.section.name, sectionNote(hit.section, (a?.repeats as Repeat[] | undefined) ?? [], own));
      entity = `section:${hit.section.id}`;
    } else if (hit.track && hit.clip !== undefined) {
      const rate = this.rate();
      const bar = barSeconds(session);
      const c = hit.track.clips![hit.clip];
      const { from, to } = barsOfSpan(c.start / rate, (c.start + c.length) / rate, bar);
      lines.push(`${hit.track.name} · ${barsText(from, to)}`);
      entity = clipEntities(hit.track, bar * rate)[hit.clip];
    }
    if (entity) {
      const tagged = this.store.tags?.entities.find((x) => x.id === entity);
      if (tagged) {
        const names = new Map(this.store.tags!.values.map((v) => [v.vid, v.name]));
        const tags = tagged.values.map((v) => names.get(v) ?? v).slice(0, TAG_LIMIT);
        if (tags.length > 0) lines.push(tags.join(', '));
        else if (tagged.words.length > 0) lines.push(tagged.words.slice(0, WORD_LIMIT).join(', '));
        if (tagged.deposits.length > 0) lines.push(`you call it: ${tagged.deposits.join(', ')}`);
      }
      lines.push(hit.section ? 'click to point at it · double-click to loop it' : 'click to point at it · Alt+click to hear the track alone');
    }
    this.canvas.title = lines.join('\n');
  }
}
