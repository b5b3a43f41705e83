// The Charts tab: a render's per-frame measurements (with the reference's
// beside them), or the history of every render, drawn by the chart engine
// as linked views. Brushing in one view filters the others; the status
// line follows the selection, "Play selection" plays the render from the
// selected moment and "Export SVG" saves the drawing.

import './charts.css';

import { errorText } from '../api/client';
import type { RenderReport } from '../api/types';
import { button, h, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import type { Store } from '../store/store';
import { type ChartData, columnsFor, framesChart, historyChart, readFrameCurves, type FrameCurves } from './chart_definitions';
import {
  EVERY_RENDER_MODE,
  NOTHING_RENDERED,
  ONE_RENDER_MODE,
  NOT_FRAMES,
  drawFailureLines,
  framesFailure,
  playStart,
  statusText,
  svgFileName,
} from './charts_text';
import { GAP } from '../vistaro/layout';
import { loadMount, type ChartHandle } from './engine';

export type ChartsMode = 'render' | 'history';

// The host's padding on both sides (charts.css).
const HOST_PADDING = 16;

// What "Play selection" needs of the player.
export interface ChartsPlayer {
  loadRender(revision: string, play: boolean): void;
  seek(seconds: number): void;
  play(): void;
}

export interface ChartsHost {
  store: Store;
  player: ChartsPlayer;
}

interface Drawn {
  handle: ChartHandle;
  chart: ChartData;
  columns: number; // the layout's columns at the tab's width when drawn
  revision: string | null; // null for the history
  times: number[] | null; // each row's song time, in the one-render mode
  stopUpdates: () => void;
}

function rendersKey(renders: RenderReport[]): string {
  return renders.map((r) => r.revision).join(' ');
}

export class ChartsView implements Tab {
  readonly id = 'charts';
  readonly title = 'Charts';
  readonly body: HTMLElement;
  private mode: ChartsMode = 'render';
  // The revision the producer chose; null follows the newest render.
  private chosen: string | null;
  private drawn: Drawn | null = null;
  // Each draw takes a number; a draw that finds a newer one has started
  // gives up, so a slow fetch never puts an old chart over a newer one.
  private drawing = 0;
  private started = false;
  // The renders the chart was drawn with: the list is read again on
  // occasions other than a new render (a reconnect), which must not cost
  // the producer a brush.
  private drawnWith = '';
  private readonly unsubscribe: () => void;
  private readonly renderMode = button(ONE_RENDER_MODE, () => this.setMode('render'), { class: 'charts-mode' });
  private readonly historyMode = button(EVERY_RENDER_MODE, () => this.setMode('history'), { class: 'charts-mode' });
  private readonly chooser = h('select', { class: 'input charts-revision', title: 'revision' });
  private readonly status = h('span', { class: 'charts-status dim' });
  private readonly playButton = button('Play selection', () => this.playSelection(), { class: 'charts-play' });
  private readonly exportButton = button('Export SVG', () => this.exportSvg(), { class: 'charts-export' });
  private readonly message = h('div', { class: 'charts-message empty-state' });
  private readonly host = h('div', { class: 'charts-host' });

  constructor(
    private readonly ctx: ChartsHost,
    revision: string | null = null,
  ) {
    this.chosen = revision;
    this.chooser.addEventListener('change', () => {
      this.chosen = this.chooser.value || null;
      void this.draw();
    });
    this.body = h(
      'div',
      { class: 'charts-view' },
      h('div', { class: 'charts-toolbar' }, this.renderMode, this.historyMode, this.chooser, this.status, this.playButton, this.exportButton),
      this.message,
      this.host,
    );
    const unsubscribe = [
      ctx.store.on('renders', () => this.rendersChanged()),
      // A revision chosen in the last project is not this one's.
      ctx.store.on('project', () => {
        this.chosen = null;
        this.drawnWith = '';
      }),
    ];
    this.unsubscribe = () => unsubscribe.forEach((off) => off());
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.resized()).observe(this.host);
    this.showControls();
  }

  // A width that takes another number of columns draws the chart again.
  private resized(): void {
    const drawn = this.drawn;
    if (!drawn || this.columns(drawn.chart) === drawn.columns) return;
    const ticket = ++this.drawing;
    this.clearDrawn();
    void this.mount(ticket, drawn.chart, drawn.revision, drawn.times);
  }

  private columns(chart: ChartData): number {
    return columnsFor(chart.spec, this.host.clientWidth - HOST_PADDING, GAP);
  }

  shown(): void {
    if (this.started) return;
    this.started = true;
    void this.draw();
  }

  closed(): void {
    this.unsubscribe();
    this.drawing++;
    this.clearDrawn();
  }

  // The Renders view opens the tab on one render.
  openOn(revision: string): void {
    this.mode = 'render';
    this.chosen = revision;
    this.started = true;
    void this.draw();
  }

  private setMode(mode: ChartsMode): void {
    if (this.mode === mode) return;
    this.mode = mode;
    void this.draw();
  }

  // A new render redraws the history, or the one-render chart while it
  // follows the newest render; a chart of a chosen revision stays.
  private rendersChanged(): void {
    const follows = this.mode === 'history' || this.chosen === null;
    if (this.started && follows && rendersKey(this.ctx.store.renders) !== this.drawnWith) void this.draw();
    else this.showControls();
  }

  private shownRevision(): string | null {
    return this.chosen ?? this.ctx.store.renders[0]?.revision ?? null;
  }

  private showControls(): void {
    const renders = this.ctx.store.renders;
    const shown = this.shownRevision();
    replace(
      this.chooser,
      ...renders.map((r) => {
        const option = h('option', { attrs: { value: r.revision } }, r.revision);
        option.selected = r.revision === shown;
        return option;
      }),
    );
    this.chooser.hidden = this.mode !== 'render';
    this.renderMode.classList.toggle('on', this.mode === 'render');
    this.historyMode.classList.toggle('on', this.mode === 'history');
    this.renderMode.setAttribute('aria-pressed', String(this.mode === 'render'));
    this.historyMode.setAttribute('aria-pressed', String(this.mode === 'history'));
    const drawn = this.drawn !== null;
    this.playButton.disabled = renders.length === 0;
    this.exportButton.disabled = !drawn;
  }

  private say(...lines: string[]): void {
    replace(this.message, ...lines.map((line) => h('div', null, line)));
    this.message.hidden = lines.length === 0;
  }

  // Also empties the host of a chart still being mounted for an older draw.
  private clearDrawn(): void {
    replace(this.host);
    if (!this.drawn) return;
    this.drawn.stopUpdates();
    this.drawn.handle.destroy();
    this.drawn = null;
  }

  private async draw(): Promise<void> {
    const ticket = ++this.drawing;
    this.drawnWith = rendersKey(this.ctx.store.renders);
    this.clearDrawn();
    this.status.textContent = '';
    this.showControls();
    const { store } = this.ctx;
    if (store.renders.length === 0) {
      this.say(NOTHING_RENDERED);
      return;
    }
    if (this.mode === 'history') {
      const chart = historyChart(store.renders);
      if (typeof chart === 'string') this.say(chart);
      else await this.mount(ticket, chart, null, null);
      return;
    }
    const revision = this.shownRevision() as string;
    this.say('reading the frames…');
    let chart: ChartData;
    try {
      chart = await this.framesChart(revision);
    } catch (e) {
      if (ticket === this.drawing) this.say(framesFailure(revision, errorText(e)));
      return;
    }
    if (ticket !== this.drawing) return;
    await this.mount(ticket, chart, revision, chart.columns.t as number[]);
  }

  private async framesChart(revision: string): Promise<ChartData> {
    const { store } = this.ctx;
    const session = store.session;
    const [renderReply, referenceReply] = await Promise.all([
      store.api.frames(revision),
      // Without its reference the render's own chart still says much.
      session?.reference ? store.api.referenceFrames().catch(() => null) : Promise.resolve(null),
    ]);
    const render = readFrameCurves(renderReply);
    if (!render) throw new Error(NOT_FRAMES);
    const reference: FrameCurves | null = referenceReply === null ? null : readFrameCurves(referenceReply);
    return framesChart({ session, revision, render, reference });
  }

  private async mount(ticket: number, chart: ChartData, revision: string | null, times: number[] | null): Promise<void> {
    this.say('drawing…');
    const host = h('div', { class: 'charts-chart' });
    replace(this.host, host);
    let handle: ChartHandle;
    let columns = 0;
    try {
      const mount = await loadMount();
      if (ticket !== this.drawing) return;
      columns = this.columns(chart);
      const spec = { ...chart.spec, layout: { ...chart.spec.layout, columns } };
      // The interface is dark whatever the system prefers.
      handle = await mount(host, spec, { columns: chart.columns, theme: 'dark' });
    } catch (e) {
      if (ticket !== this.drawing) return;
      replace(this.host);
      this.say(...drawFailureLines(e));
      return;
    }
    if (ticket !== this.drawing) {
      handle.destroy();
      return;
    }
    const rows = Object.values(chart.columns)[0]?.length ?? 0;
    const stopUpdates = handle.onUpdate((update) => {
      const filtered = handle.selection().filters.length > 0;
      this.status.textContent = statusText(update.rows, update.selectedCount, filtered);
    });
    this.drawn = { handle, chart, columns, revision, times, stopUpdates };
    this.status.textContent = statusText(rows, rows, false);
    this.say();
    this.showControls();
    // The tab may have changed its width while the chart was drawn.
    this.resized();
  }

  private playSelection(): void {
    const { player } = this.ctx;
    const drawn = this.drawn;
    const revision = drawn?.revision ?? null;
    if (!drawn || revision === null || drawn.times === null) {
      player.play();
      return;
    }
    const from = playStart(drawn.handle.selectedRows(), drawn.times);
    if (from === null) {
      player.loadRender(revision, true);
      return;
    }
    player.loadRender(revision, false);
    player.seek(from);
    player.play();
  }

  private exportSvg(): void {
    const drawn = this.drawn;
    if (!drawn) return;
    let text: string;
    try {
      text = drawn.handle.toSVG();
    } catch (e) {
      this.ctx.store.logLine('error', `Export SVG: ${errorText(e)}`);
      return;
    }
    const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
    const link = h('a', { attrs: { href: url, download: svgFileName(drawn.revision) } });
    document.body.appendChild(link);
    link.click();
    link.remove();
    // The download has taken its copy once the click has been handled.
    window.setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
}
