// The arrangement: the session over time on a canvas (ruler, sections,
// the reference and render overviews, one row per track), with the row
// heads beside it. A click seeks or points at a clip or a section; the
// pointer is the store's, so the plan template and the assistant see it.

import { errorText } from '../api/client';
import type { PatchOp, Session, Track } from '../api/types';
import { button, h, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import { barSeconds, minutesSeconds, signed, songSeconds } from '../store/format';
import type { Store } from '../store/store';
import { unheardChanges } from '../store/unheard';
import { clipEntities, gridStep, laneAt, laneLayout, sectionColour, type Lane } from './lanes';
import type { Player } from './player';

const DEFAULT_RATE = 48000;
const MIN_ZOOM = 0.5;
const MAX_ZOOM = 400;
const FIT_MARGIN = 12;
const QUIET = 0.35;

function audible(session: Session, track: Track): boolean {
  const bus = session.buses.find((b) => b.id === track.bus);
  if (track.mute || bus?.mute) return false;
  const anySolo = session.tracks.some((t) => t.solo) || session.buses.some((b) => b.solo);
  return !anySolo || track.solo || (bus?.solo ?? false);
}

export class ArrangementView implements Tab {
  readonly id = 'arrangement';
  readonly title = 'Arrange';
  readonly pinned = true;
  readonly body: HTMLElement;
  private readonly canvas = h('canvas', { class: 'arrangement-canvas' });
  private readonly heads = h('div', { class: 'row-heads' });
  private readonly status = h('span', { class: 'arrange-status dim' });
  private readonly zoomText = h('span', { class: 'zoom dim' });
  private readonly scroller: HTMLElement;
  private zoom = 0; // px per second; 0 until fitted
  private unheard: string[] = [];

  constructor(
    private readonly store: Store,
    private readonly player: Player,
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
        h('span', { class: 'spacer' }),
        button('−', () => this.setZoom(this.zoom / 1.5), { title: 'Zoom out' }),
        button('+', () => this.setZoom(this.zoom * 1.5), { title: 'Zoom in' }),
        button('Whole song', () => this.fit()),
        this.zoomText,
      ),
      h('div', { class: 'arrangement-main' }, this.heads, this.scroller),
    );
    this.canvas.addEventListener('click', (e) => this.click(e));
    for (const ev of ['session', 'arrangement', 'pointer', 'playhead', 'reference'] as const) store.on(ev, () => this.draw());
    store.on('renders', () => void this.refreshUnheard());
    store.on('session', () => void this.refreshUnheard());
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

  private fit(): void {
    const seconds = Math.max(1, songSeconds(this.store.session));
    const width = Math.max(100, this.scroller.clientWidth - FIT_MARGIN);
    this.setZoom(width / seconds);
  }

  private setZoom(z: number): void {
    this.zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(z) && z > 0 ? z : 10));
    replace(this.zoomText, `${this.zoom.toFixed(1)} px/s`);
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
    const latest = this.store.renders[0]?.revision;
    const heard = latest ? await this.store.heardSession(latest) : null;
    this.unheard = heard && this.store.session ? unheardChanges(heard, this.store.session) : [];
    this.draw();
  }

  private drawStatus(): void {
    const a = this.store.arrangement as { song_bars?: number; stem_bars?: number; repeats?: unknown[] } | null;
    replace(
      this.status,
      a ? `${a.song_bars ?? 0} bars · stems ${a.stem_bars ?? 0} · ${(a.repeats ?? []).length} repeat(s)` : 'not arranged yet',
    );
  }

  private drawHeads(session: Session, lanes: Lane[]): void {
    const rows: HTMLElement[] = [];
    const row = (lane: Lane, ...children: (HTMLElement | string)[]) =>
      h('div', { class: `row-head ${lane.kind}`, style: { height: `${lane.height}px` } }, ...children);
    const latest = this.store.renders[0]?.revision;
    for (const lane of lanes) {
      if (lane.kind === 'ruler') rows.push(row(lane, `${session.tempo} BPM · ${minutesSeconds(songSeconds(session))}`));
      else if (lane.kind === 'sections') rows.push(row(lane, `${(session.sections ?? []).length} sections`));
      else if (lane.kind === 'reference') {
        const ref = session.reference;
        const head = row(lane, '★ Reference', h('div', { class: 'dim' }, ref ? ref.name : 'none set'));
        if (!ref) head.title = 'No reference: set one from the Explorer';
        rows.push(head);
      } else if (lane.kind === 'render') {
        const text = !latest
          ? 'not rendered yet: F5'
          : this.unheard.length > 0
            ? `${latest} · ${this.unheard.length} change(s) not heard: F5 or loop (L)`
            : latest;
        const head = row(lane, 'Master (render)', h('div', { class: 'dim render-head-state' }, text));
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
    return seconds * this.zoom;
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
    const seconds = Math.max(1, songSeconds(session));
    const width = Math.max(this.scroller.clientWidth, Math.ceil(this.x(seconds)) + FIT_MARGIN);
    const last = lanes[lanes.length - 1];
    const height = last.top + last.height;
    const ratio = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    const g = this.canvas.getContext('2d');
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#1e1e1e';
    g.fillRect(0, 0, width, height);

    const bar = barSeconds(session);
    const pointed = new Set(this.store.pointer?.entities ?? []);
    const rate = this.rate();
    const barFrames = bar * rate;
    for (const lane of lanes) {
      g.fillStyle = lane.kind === 'ruler' ? '#252526' : lane.kind === 'track' ? (lane.track! % 2 ? '#1e1e1e' : '#212121') : '#1a1a1a';
      g.fillRect(0, lane.top, width, lane.height);
      g.fillStyle = '#2d2d2d';
      g.fillRect(0, lane.top + lane.height - 1, width, 1);
    }

    // Bar grid and numbers.
    const step = gridStep(this.x(bar));
    const bars = Math.ceil(seconds / bar);
    g.font = '11px system-ui, sans-serif';
    for (let b = 0; b <= bars; b += step) {
      const x = Math.round(this.x(b * bar)) + 0.5;
      g.fillStyle = b % (4 * step) === 0 ? '#3c3c3c' : '#2a2a2a';
      g.fillRect(x, lanes[1].top, 1, height - lanes[1].top);
      g.fillStyle = '#8b8b8b';
      g.fillText(String(b + 1), x + 3, 15);
    }

    // Sections, tinting their columns over the tracks.
    const sectionsLane = lanes[1];
    const tracksTop = lanes[4]?.top ?? height;
    for (const s of session.sections ?? []) {
      const x0 = this.x(s.start_bar * bar);
      const x1 = this.x(s.end_bar * bar);
      g.fillStyle = sectionColour(s.kind);
      g.fillRect(x0, sectionsLane.top + 1, Math.max(1, x1 - x0 - 1), sectionsLane.height - 2);
      g.globalAlpha = 0.08;
      g.fillRect(x0, tracksTop, x1 - x0, height - tracksTop);
      g.globalAlpha = 1;
      if (pointed.has(`section:${s.id}`)) {
        g.strokeStyle = '#ffffff';
        g.strokeRect(x0 + 0.5, sectionsLane.top + 1.5, x1 - x0 - 2, sectionsLane.height - 3);
      }
      g.fillStyle = '#ffffff';
      g.fillText(s.name, x0 + 4, sectionsLane.top + 15, Math.max(0, x1 - x0 - 8));
    }

    // The overview lanes' captions.
    g.fillStyle = '#8b8b8b';
    g.fillText(session.reference ? 'reference · short-term LUFS' : '', 6, lanes[2].top + 14);
    const latest = this.store.renders[0]?.revision;
    g.fillText(latest ? `render ${latest} · short-term LUFS` : 'render (F5)', 6, lanes[3].top + 14);

    // Tracks and their clips.
    for (const lane of lanes) {
      if (lane.track === undefined) continue;
      const t = session.tracks[lane.track];
      const ids = clipEntities(t, barFrames);
      const clips = (t.clips ?? []).length > 0 ? t.clips! : [{ start: t.offset, source: 0, length: t.frames }];
      g.globalAlpha = audible(session, t) ? 1 : QUIET;
      clips.forEach((c, i) => {
        const x0 = this.x(c.start / rate);
        const w = Math.max(1, this.x(c.length / rate));
        g.fillStyle = t.colour || '#4ec9b0';
        g.fillRect(x0, lane.top + 3, w, lane.height - 6);
        if (pointed.has(ids[i] ?? '') || pointed.has(`track:${t.id}`)) {
          g.strokeStyle = '#ffffff';
          g.lineWidth = 2;
          g.strokeRect(x0 + 1, lane.top + 4, w - 2, lane.height - 8);
          g.lineWidth = 1;
        }
      });
      g.globalAlpha = 1;
    }

    // The playhead.
    g.fillStyle = '#e7e7e7';
    g.fillRect(Math.round(this.x(this.store.playhead)), 0, 1, height);
  }

  private click(e: MouseEvent): void {
    const session = this.store.session;
    if (!session || this.zoom === 0) return;
    const rect = this.canvas.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    const at = x / this.zoom;
    const lanes = laneLayout(session.tracks.length);
    const lane = laneAt(lanes, y);
    const bar = barSeconds(session);
    const rate = this.rate();
    if (lane?.kind === 'sections') {
      const s = (session.sections ?? []).find((s) => at >= s.start_bar * bar && at < s.end_bar * bar);
      if (s) {
        this.store.setPointer({ label: s.name, start: s.start_bar * bar, end: s.end_bar * bar, tracks: [], entities: [`section:${s.id}`] });
        this.player.seek(s.start_bar * bar);
        return;
      }
    }
    if (lane?.kind === 'track' && lane.track !== undefined) {
      const t = session.tracks[lane.track];
      const ids = clipEntities(t, bar * rate);
      const clips = t.clips ?? [];
      const i = clips.findIndex((c) => at >= c.start / rate && at < (c.start + c.length) / rate);
      if (i >= 0) {
        const c = clips[i];
        const first = Math.floor(c.start / rate / bar + 1e-6) + 1;
        const lastBar = Math.max(first, Math.ceil((c.start + c.length) / rate / bar - 1e-6));
        const label = first === lastBar ? `${t.name} · bar ${first}` : `${t.name} · bars ${first}–${lastBar}`;
        this.store.setPointer({ label, start: c.start / rate, end: (c.start + c.length) / rate, tracks: [t.id], entities: [ids[i]] });
        this.player.seek(c.start / rate);
        return;
      }
    }
    if (lane?.kind === 'reference' && session.reference) {
      this.player.seek(at);
      this.player.loadReference(true);
      return;
    }
    if (lane?.kind === 'render' && this.store.renders[0]) {
      this.player.seek(at);
      this.player.loadRender(this.store.renders[0].revision, true);
      return;
    }
    if (lane?.kind !== 'ruler') this.store.setPointer(null);
    this.player.seek(at);
  }
}
