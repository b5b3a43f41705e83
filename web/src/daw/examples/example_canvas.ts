// The example's canvas: time ruler, waveform, regions and hits, one lane
// under the other. It draws what it is given and turns presses, drags and
// wheel turns into calls on its host; it keeps no marks of its own.

import type { Hit, Region } from '../../api/types';
import {
  DRAG_PX,
  LANES,
  type Peaks,
  hitColour,
  hitNear,
  peakSpan,
  regionAt,
  regionColour,
  rulerLabel,
  rulerStep,
} from './example_marks';

export type LaneName = 'ruler' | 'wave' | 'regions' | 'hits';

export const CANVAS_HEIGHT = LANES.ruler + LANES.wave + LANES.regions + LANES.hits;

export function laneAt(y: number): LaneName {
  if (y < LANES.ruler) return 'ruler';
  if (y < LANES.ruler + LANES.wave) return 'wave';
  if (y < LANES.ruler + LANES.wave + LANES.regions) return 'regions';
  return 'hits';
}

export interface CanvasPicture {
  seconds: number;
  sampleRate: number;
  regions: Region[];
  hits: Hit[];
  peaks: Peaks | null;
  selectedRegion: string | null;
  selectedHit: number;
  cursor: number;
  playhead: number | null;
}

export interface CanvasHost {
  picture(): CanvasPicture | null;
  markRegion(from: number, to: number): void;
  selectHit(index: number): void;
  selectRegion(region: Region | null): void;
  playFrom(seconds: number): void;
  zoomBy(factor: number, atSeconds: number): void;
  panBy(px: number): void;
}

export class ExampleCanvas {
  readonly el: HTMLCanvasElement;
  // Pixels a second, and the time at the left edge.
  zoom = 100;
  left = 0;
  private press: { x: number; lane: LaneName; t: number } | null = null;
  private dragTo: number | null = null;

  constructor(private readonly host: CanvasHost) {
    this.el = document.createElement('canvas');
    this.el.className = 'example-canvas';
    this.el.tabIndex = 0;
    this.el.style.height = `${CANVAS_HEIGHT}px`;
    this.el.addEventListener('pointerdown', (e) => this.down(e));
    this.el.addEventListener('pointermove', (e) => this.move(e));
    this.el.addEventListener('pointerup', (e) => this.up(e));
    this.el.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
  }

  width(): number {
    return Math.max(1, this.el.parentElement?.clientWidth ?? this.el.clientWidth ?? 1);
  }

  timeAt(x: number): number {
    return this.left + x / this.zoom;
  }

  x(seconds: number): number {
    return (seconds - this.left) * this.zoom;
  }

  // ---- input

  private local(e: MouseEvent): { x: number; y: number } {
    const box = this.el.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  }

  private down(e: PointerEvent): void {
    if (e.button !== 0) return;
    const p = this.local(e);
    this.press = { x: p.x, lane: laneAt(p.y), t: this.timeAt(p.x) };
    this.dragTo = null;
    this.el.setPointerCapture?.(e.pointerId);
    this.el.focus();
  }

  private move(e: PointerEvent): void {
    if (!this.press) return;
    const p = this.local(e);
    const marks = this.press.lane === 'wave' || this.press.lane === 'regions';
    if (marks && (this.dragTo !== null || Math.abs(p.x - this.press.x) > DRAG_PX)) {
      this.dragTo = this.timeAt(p.x);
      this.draw();
    }
  }

  private up(e: PointerEvent): void {
    const press = this.press;
    this.press = null;
    if (!press) return;
    const picture = this.host.picture();
    if (!picture) return;
    const t = Math.min(picture.seconds, Math.max(0, this.timeAt(this.local(e).x)));
    if (this.dragTo !== null) {
      this.dragTo = null;
      const from = Math.min(picture.seconds, Math.max(0, press.t));
      if (from !== t) this.host.markRegion(from, t);
      else this.draw();
      return;
    }
    if (press.lane === 'hits') this.host.selectHit(hitNear(picture.hits, t, this.zoom));
    else if (press.lane === 'regions') this.host.selectRegion(regionAt(picture.regions, t));
    else if (press.lane === 'wave') this.host.playFrom(t);
  }

  private wheel(e: WheelEvent): void {
    if (e.ctrlKey) {
      e.preventDefault();
      this.host.zoomBy(e.deltaY < 0 ? 1.25 : 0.8, this.timeAt(this.local(e).x));
    } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      e.preventDefault();
      this.host.panBy(e.shiftKey && e.deltaX === 0 ? e.deltaY : e.deltaX);
    }
  }

  // ---- drawing

  draw(): void {
    const picture = this.host.picture();
    const width = this.width();
    const ratio = window.devicePixelRatio || 1;
    if (this.el.width !== Math.round(width * ratio)) this.el.width = Math.round(width * ratio);
    if (this.el.height !== Math.round(CANVAS_HEIGHT * ratio)) this.el.height = Math.round(CANVAS_HEIGHT * ratio);
    this.el.style.width = `${width}px`;
    const g = this.el.getContext('2d');
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#1b1b1b';
    g.fillRect(0, 0, width, CANVAS_HEIGHT);
    if (!picture) return;
    this.drawRuler(g, width, picture.seconds);
    this.drawWave(g, width, picture);
    this.drawRegions(g, width, picture);
    this.drawHits(g, picture);
    this.drawDrag(g);
    const line = (t: number, colour: string) => {
      g.fillStyle = colour;
      g.fillRect(Math.round(this.x(t)), 0, 1, CANVAS_HEIGHT);
    };
    line(picture.cursor, '#6b6b6b');
    if (picture.playhead !== null) line(picture.playhead, '#e7e7e7');
  }

  private drawRuler(g: CanvasRenderingContext2D, width: number, seconds: number): void {
    g.fillStyle = '#252526';
    g.fillRect(0, 0, width, LANES.ruler);
    const step = rulerStep(this.zoom);
    g.fillStyle = '#8b8b8b';
    g.font = '10px system-ui, sans-serif';
    const first = Math.max(0, Math.floor(this.left / step) * step);
    const last = Math.min(seconds, this.timeAt(width));
    for (let t = first; t <= last + 1e-9; t += step) {
      const x = Math.round(this.x(t));
      g.fillRect(x, LANES.ruler - 5, 1, 5);
      g.fillText(rulerLabel(t, step), x + 3, 11);
    }
  }

  private drawWave(g: CanvasRenderingContext2D, width: number, p: CanvasPicture): void {
    const top = LANES.ruler;
    const mid = top + LANES.wave / 2;
    const half = LANES.wave / 2 - 2;
    g.fillStyle = '#2a2a2a';
    g.fillRect(0, mid, width, 1);
    if (!p.peaks) return;
    g.fillStyle = '#6fa8dc';
    const end = Math.min(width, Math.ceil(this.x(p.seconds)));
    for (let px = Math.max(0, Math.floor(this.x(0))); px < end; px++) {
      const span = peakSpan(p.peaks, this.timeAt(px) * p.sampleRate, this.timeAt(px + 1) * p.sampleRate);
      if (!span) continue;
      const y0 = mid - Math.min(1, span[1]) * half;
      const y1 = mid - Math.max(-1, span[0]) * half;
      g.fillRect(px, y0, 1, Math.max(1, y1 - y0));
    }
  }

  private drawRegions(g: CanvasRenderingContext2D, width: number, p: CanvasPicture): void {
    const top = LANES.ruler + LANES.wave;
    g.fillStyle = '#222222';
    g.fillRect(0, top, width, LANES.regions);
    g.font = '11px system-ui, sans-serif';
    p.regions.forEach((r, i) => {
      const x0 = this.x(r.start);
      const x1 = this.x(r.end);
      if (x1 < 0 || x0 > width) return;
      const colour = regionColour(i);
      // The span shows faintly over the waveform too.
      g.globalAlpha = 0.12;
      g.fillStyle = colour;
      g.fillRect(x0, LANES.ruler, x1 - x0, LANES.wave);
      g.globalAlpha = 1;
      g.fillRect(x0, top + 2, Math.max(1, x1 - x0), LANES.regions - 4);
      if (r.id === p.selectedRegion) {
        g.strokeStyle = '#ffffff';
        g.strokeRect(x0 + 0.5, top + 1.5, Math.max(1, x1 - x0) - 1, LANES.regions - 3);
      }
      g.fillStyle = '#ffffff';
      g.fillText(r.label, x0 + 4, top + 16, Math.max(1, x1 - x0 - 8));
    });
  }

  private drawHits(g: CanvasRenderingContext2D, p: CanvasPicture): void {
    const top = LANES.ruler + LANES.wave + LANES.regions;
    p.hits.forEach((hit, i) => {
      const x = Math.round(this.x(hit.t));
      g.fillStyle = hitColour(hit.label);
      g.globalAlpha = hit.suggested ? 0.55 : 1;
      if (hit.suggested) g.fillRect(x - 2, top + 6, 5, LANES.hits - 8);
      else g.fillRect(x - 2, top + 3, 5, LANES.hits - 5);
      g.globalAlpha = 1;
      if (i === p.selectedHit) {
        g.strokeStyle = '#ffffff';
        g.strokeRect(x - 3.5, top + 1.5, 7, LANES.hits - 3);
      }
    });
  }

  private drawDrag(g: CanvasRenderingContext2D): void {
    if (!this.press || this.dragTo === null) return;
    const x0 = this.x(this.press.t);
    const x1 = this.x(this.dragTo);
    g.fillStyle = 'rgba(255,255,255,0.15)';
    g.fillRect(Math.min(x0, x1), LANES.ruler, Math.abs(x1 - x0), LANES.wave + LANES.regions);
  }
}
