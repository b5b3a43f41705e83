// The panel frame every view draws in: margins, axes, titles, palette and
// colour lookup, theme colours, tooltips, label columns and the rules for
// opacity and for counts shown against their baseline.

import { axisBottom, axisLeft } from 'd3-axis';
import { format } from 'd3-format';
import type { ScaleLinear } from 'd3-scale';
import { interpolateViridis } from 'd3-scale-chromatic';
import { select } from 'd3-selection';
import type { Selection } from 'd3-selection';
import { parseColour, parseCssRgb, type Rgb } from './colours';
import type { Column, FieldSpec, NominalColumn, Theme, ViewContext, ViewSpec } from './types';

export const SVG_NS = 'http://www.w3.org/2000/svg';

// ------------------------------------------------------------- geometry

export interface Margins {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export const MARGINS: Margins = { top: 10, right: 16, bottom: 42, left: 62 };

// The plot area inside a view of the given size, in the view's pixels.
export interface Plot {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function plotArea(width: number, height: number, margins: Margins = MARGINS): Plot {
  return {
    left: margins.left,
    top: margins.top,
    width: Math.max(1, width - margins.left - margins.right),
    height: Math.max(1, height - margins.top - margins.bottom),
  };
}

// ---------------------------------------------------------------- ticks

export const X_PIXELS_PER_TICK = 90;
export const Y_PIXELS_PER_TICK = 45;

export function tickCount(pixels: number, pixelsPerTick: number): number {
  return Math.max(2, Math.round(pixels / pixelsPerTick));
}

const siFormat = format('~s');

// SI labels once a tick reaches 10000 (in size), whole numbers when every
// tick is whole, else the given fallback (a scale's own tick format).
export function tickLabeller(ticks: number[], fallback: (v: number) => string): (v: number) => string {
  if (ticks.some((t) => Math.abs(t) >= 10000)) return (v) => siFormat(v);
  if (ticks.every((t) => Number.isInteger(t))) return (v) => String(Math.round(v));
  return fallback;
}

export function scaleTickLabeller(scale: ScaleLinear<number, number>, count: number): (v: number) => string {
  return tickLabeller(scale.ticks(count), scale.tickFormat(count));
}

// A nice domain around an extent; a single value gets a unit of room. So
// does an extent a millionth of its size wide: values that differ only in
// their last digits (a correlation of 0.9999999995 in every render) would
// get ticks that tell them apart, each a dozen digits long.
export function roundedDomain(extent: [number, number]): [number, number] {
  let [lo, hi] = extent;
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [0, 1];
  if (hi - lo <= 1e-6 * Math.max(Math.abs(lo), Math.abs(hi))) {
    lo = hi = (lo + hi) / 2;
    lo -= 0.5;
    hi += 0.5;
  }
  return [lo, hi];
}

// ---------------------------------------------------------------- theme

export interface ThemeColours {
  text: string;
  grid: string;
  context: string; // the faint baseline behind current counts
  accent: string;
  background: string;
}

const THEMES: Record<Theme, ThemeColours> = {
  light: { text: '#333340', grid: '#dcdce2', context: '#c9c9d2', accent: '#4e79a7', background: '#ffffff' },
  dark: { text: '#d8d8de', grid: '#3a3a44', context: '#4a4a56', accent: '#7aa6d6', background: '#1e1e24' },
  paper: { text: '#000000', grid: '#d0d0d0', context: '#d6d6d6', accent: '#4e79a7', background: '#ffffff' },
};

export function themeColours(theme: Theme): ThemeColours {
  return THEMES[theme];
}

export function resolveTheme(theme: 'auto' | Theme | undefined): Theme {
  if (theme && theme !== 'auto') return theme;
  const dark = typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  return dark ? 'dark' : 'light';
}

// --------------------------------------------------------------- colour

export const DEFAULT_PALETTE = [
  '#4e79a7', '#f28e2c', '#e15759', '#76b7b2', '#59a14f',
  '#edc949', '#af7aa1', '#ff9da7', '#9c755f', '#bab0ab',
];

export const MAX_PALETTE = 32;

// The list palette a view colours categories with: its own, else the
// field's list, else the default.
export function listPalette(field: FieldSpec | undefined, view: ViewSpec): string[] {
  const own = view.palette && view.palette.length > 0 ? view.palette : null;
  const fromField = Array.isArray(field?.palette) && field.palette.length > 0 ? field.palette : null;
  return (own ?? fromField ?? DEFAULT_PALETTE).slice(0, MAX_PALETTE);
}

// One colour per label of a nominal column: the field's named colour when
// it maps that category, else the palette's colour number code modulo the
// palette's length.
export function nominalColours(column: NominalColumn, field: FieldSpec | undefined, view: ViewSpec): string[] {
  const palette = listPalette(field, view);
  const named = field?.palette && !Array.isArray(field.palette) ? field.palette : null;
  return column.labels.map((label, code) => named?.[label] ?? palette[code % palette.length]);
}

export function viridisAt(value: number, extent: [number, number]): string {
  if (!Number.isFinite(value)) return interpolateViridis(0);
  const span = extent[1] - extent[0];
  const t = span > 0 ? (value - extent[0]) / span : 0.5;
  return interpolateViridis(Math.min(1, Math.max(0, t)));
}

// The colour a view draws when it colours by no field.
export function fixedColour(view: ViewSpec): string {
  return view.fill ?? view.palette?.[0] ?? DEFAULT_PALETTE[0];
}

// Red, green and blue per row (three bytes a row) for the point drawers.
export function rowColours(context: Pick<ViewContext, 'table' | 'fields' | 'view'>, colorField: string | undefined): Uint8Array {
  const { table, view } = context;
  const out = new Uint8Array(table.rows * 3);
  const column: Column | undefined = colorField ? table.columns.get(colorField) : undefined;
  if (!column) {
    const rgb = parseColour(fixedColour(view));
    for (let i = 0; i < table.rows; i++) out.set(rgb, i * 3);
    return out;
  }
  if (column.kind === 'nominal') {
    const byCode = nominalColours(column, context.fields[column.name], view).map(parseColour);
    for (let i = 0; i < table.rows; i++) out.set(byCode[column.codes[i]] ?? [0, 0, 0], i * 3);
    return out;
  }
  // 256 levels of the map, looked up per row: parsing a colour text per
  // row would cost seconds at a million rows
  const levels: Rgb[] = Array.from({ length: 256 }, (_, i) => parseCssRgb(interpolateViridis(i / 255)));
  const [lo, hi] = column.extent;
  const span = hi - lo;
  for (let i = 0; i < table.rows; i++) {
    const v = column.values[i];
    const t = !Number.isFinite(v) ? 0 : span > 0 ? (v - lo) / span : 0.5;
    out.set(levels[Math.round(Math.min(1, Math.max(0, t)) * 255)], i * 3);
  }
  return out;
}

// ----------------------------------------------------- opacity and counts

// The opacity for n drawn marks: many marks each draw fainter.
export function markOpacity(n: number): number {
  return Math.min(0.85, Math.max(0.02, 40000 / Math.max(n, 1)));
}

function largest(values: ArrayLike<number>): number {
  let m = 0;
  for (let i = 0; i < values.length; i++) if (values[i] > m) m = values[i];
  return m;
}

// Whether the counts at "ready" are drawn faintly behind the current ones,
// and how far the value axis runs. The context is shown only while it does
// not dwarf the current counts.
export function countsAgainstBaseline(current: ArrayLike<number>, baseline: ArrayLike<number>): { showBaseline: boolean; top: number } {
  const now = largest(current);
  const before = largest(baseline);
  const showBaseline = before <= 1.25 * now;
  return { showBaseline, top: Math.max(1, showBaseline ? Math.max(now, before) : now) };
}

// ---------------------------------------------------------- label column

export const LABEL_CHAR_PIXELS = 7;

export interface LabelColumnRule {
  base: number;
  min?: number;
  max: number;
}

export function labelColumnWidth(labels: string[], rule: LabelColumnRule): number {
  const longest = labels.reduce((m, l) => Math.max(m, displayLabel(l).length), 0);
  return Math.min(rule.max, Math.max(rule.min ?? 0, rule.base + LABEL_CHAR_PIXELS * longest));
}

// A label that fits the column: the tail is kept (names of a kind often
// differ at their end) behind a leading "…".
export function cutLabel(text: string, width: number): string {
  const chars = Math.max(1, Math.floor((width - 8) / LABEL_CHAR_PIXELS));
  if (text.length <= chars) return text;
  return '…' + text.slice(text.length - Math.max(1, chars - 1));
}

export function displayLabel(label: string): string {
  return label === '' ? '(empty)' : label;
}

// ----------------------------------------------------------------- panel

export interface Panel {
  el: HTMLElement; // the whole panel, title included
  body: HTMLElement; // the drawing area, positioned for overlays
  svg: SVGSVGElement;
  plot: Plot;
  colours: ThemeColours;
}

export function createPanel(context: ViewContext, margins: Margins = MARGINS): Panel {
  const el = document.createElement('div');
  el.className = 'vistaro-panel';
  el.dataset.view = context.view.id;
  const colours = themeColours(context.theme);
  const heading = document.createElement('div');
  heading.className = 'vistaro-panel-title';
  heading.textContent = context.view.title ?? context.view.id;
  heading.style.cssText = `font: 600 13px system-ui, sans-serif; color: ${colours.text}; margin: 0 0 4px 4px;`;
  const body = document.createElement('div');
  body.className = 'vistaro-panel-body';
  body.style.cssText = `position: relative; width: ${context.width}px; height: ${context.height}px;`;
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', String(context.width));
  svg.setAttribute('height', String(context.height));
  svg.style.cssText = 'position: absolute; left: 0; top: 0; overflow: visible;';
  body.append(svg);
  el.append(heading, body);
  return { el, body, svg, plot: plotArea(context.width, context.height, margins), colours };
}

export function svgElement<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number> = {}): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

// ------------------------------------------------------------------ axes

export interface AxisOptions {
  xTitle?: string;
  yTitle?: string;
  xTicks?: number; // a fixed count instead of one per 90 px
  yTicks?: number;
}

type GroupSelection = Selection<SVGGElement, unknown, null, undefined>;

// Draws the x axis under the plot and the y axis on its left, with their
// titles; returns the group that holds them so a redraw can replace it.
export function drawAxes(
  panel: Panel,
  x: ScaleLinear<number, number>,
  y: ScaleLinear<number, number> | null,
  options: AxisOptions = {},
): SVGGElement {
  const { plot, colours } = panel;
  const root = select(panel.svg).append('g').attr('class', 'vistaro-axes').attr('color', colours.text) as GroupSelection;
  root.style('font', '11px system-ui, sans-serif');
  const xCount = options.xTicks ?? tickCount(plot.width, X_PIXELS_PER_TICK);
  root
    .append('g')
    .attr('transform', `translate(${plot.left},${plot.top + plot.height})`)
    .call(axisBottom(x).ticks(xCount).tickFormat((v) => scaleTickLabeller(x, xCount)(Number(v))));
  if (y) {
    const yCount = options.yTicks ?? tickCount(plot.height, Y_PIXELS_PER_TICK);
    root
      .append('g')
      .attr('transform', `translate(${plot.left},${plot.top})`)
      .call(axisLeft(y).ticks(yCount).tickFormat((v) => scaleTickLabeller(y, yCount)(Number(v))));
  }
  const width = Number(panel.svg.getAttribute('width')) || plot.left + plot.width;
  const height = Number(panel.svg.getAttribute('height')) || plot.top + plot.height;
  if (options.xTitle) {
    const title = root
      .append('text')
      .attr('y', plot.top + plot.height + 34)
      .attr('text-anchor', 'middle')
      .attr('fill', 'currentColor')
      .text(options.xTitle)
      .node() as SVGTextElement;
    title.setAttribute('x', String(fitTitle(title, plot.left + plot.width / 2, width)));
  }
  if (options.yTitle) {
    const title = root
      .append('text')
      .attr('text-anchor', 'middle')
      .attr('fill', 'currentColor')
      .text(options.yTitle)
      .node() as SVGTextElement;
    const along = fitTitle(title, plot.top + plot.height / 2, height);
    title.setAttribute('transform', `translate(14,${along}) rotate(-90)`);
  }
  return root.node() as SVGGElement;
}

// An axis title longer than its panel's side would run over the next view:
// it is cut to the side with "…" (the whole title stays as its tooltip),
// and its middle is moved off `centre` as far as needed to keep it inside
// 0..`side`. Returns where its middle goes. A title not yet laid out (no
// length to measure) stays as it is.
export function fitTitle(text: SVGTextElement, centre: number, side: number): number {
  const whole = text.textContent ?? '';
  let length = text.getComputedTextLength();
  if (length <= 0) return centre;
  const room = side - 4;
  if (length > room) {
    const tip = document.createElementNS(SVG_NS, 'title');
    tip.textContent = whole;
    let keep = Math.max(1, Math.floor((whole.length * room) / length));
    for (; keep > 1; keep--) {
      text.textContent = `${whole.slice(0, keep).trimEnd()}…`;
      if (text.getComputedTextLength() <= room) break;
    }
    text.append(tip);
    length = text.getComputedTextLength();
  }
  return Math.min(Math.max(centre, length / 2 + 2), side - length / 2 - 2);
}

// The title of a field on an axis: its declared title, else its name.
export function fieldTitle(fields: Record<string, FieldSpec>, name: string | undefined): string {
  if (!name) return '';
  return fields[name]?.title ?? name;
}

// --------------------------------------------------------------- tooltip

export interface Tooltip {
  show(text: string, x: number, y: number): void;
  hide(): void;
}

// A tooltip inside a panel body; the text is set as text, never as markup,
// since labels come from the data.
export function attachTooltip(host: HTMLElement, theme: ThemeColours): Tooltip {
  const tip = document.createElement('div');
  tip.className = 'vistaro-tooltip';
  tip.style.cssText =
    'position: absolute; pointer-events: none; display: none; padding: 3px 6px; border-radius: 3px;' +
    `font: 11px system-ui, sans-serif; white-space: nowrap; z-index: 2; background: ${theme.background};` +
    `color: ${theme.text}; border: 1px solid ${theme.grid};`;
  host.append(tip);
  return {
    show(text, x, y) {
      tip.textContent = text;
      tip.style.display = 'block';
      tip.style.left = `${x + 12}px`;
      tip.style.top = `${y + 12}px`;
    },
    hide() {
      tip.style.display = 'none';
    },
  };
}
