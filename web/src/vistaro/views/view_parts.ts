// Pieces the strip, interval, matrix and network views share: the y label
// column, pointer positions, count texts, the legend ramp and the chosen
// set of a click-to-filter view.

import { format } from 'd3-format';
import { cutLabel, displayLabel, labelColumnWidth, svgElement, type Panel } from '../frame';
import type { Column, FilterSummary, NominalColumn, Table, ViewContext } from '../types';
import { choiceFilter, isShown, toggleChoice } from './choice';

// The label column of the strip, interval and matrix views.
export function bandLabelWidth(labels: string[]): number {
  return labelColumnWidth(labels, { base: 14, min: 60, max: 160 });
}

export const countText = format('~s');

export function nominalColumn(table: Table, name: string | undefined): NominalColumn {
  const column: Column | undefined = name ? table.columns.get(name) : undefined;
  if (!column || column.kind !== 'nominal') throw new Error(`vistaro: no nominal column "${name ?? ''}"`);
  return column;
}

export function quantitativeValues(table: Table, name: string | undefined): { values: Float64Array; extent: [number, number] } {
  const column: Column | undefined = name ? table.columns.get(name) : undefined;
  if (!column || column.kind !== 'quantitative') throw new Error(`vistaro: no quantitative column "${name ?? ''}"`);
  return column;
}

// Where the pointer is inside an element, in its CSS pixels.
export function pointerIn(host: Element, event: MouseEvent): [number, number] {
  const box = host.getBoundingClientRect();
  return [event.clientX - box.left, event.clientY - box.top];
}

// A label at the left of a band, cut to the column from its tail; the full
// text is its hover title.
export function bandLabel(parent: SVGElement, text: string, x: number, y: number, width: number, colour: string): SVGTextElement {
  const shown = displayLabel(text);
  const label = svgElement('text', { x, y, 'text-anchor': 'end', 'dominant-baseline': 'middle', fill: colour });
  label.style.font = '11px system-ui, sans-serif';
  label.textContent = cutLabel(shown, width);
  const title = svgElement('title');
  title.textContent = shown;
  label.append(title);
  parent.append(label);
  return label;
}

// A ramp legend drawn as SVG rectangles (no gradient definitions), so the
// vector export copies it like every other shape.
export function rampLegend(panel: Panel, colourAt: (t: number) => string, title: string, from: string, to: string): SVGGElement {
  const steps = 24;
  const width = 96;
  // Right-aligned under the x axis title, clear of it on a narrow plot.
  const x = panel.plot.left + panel.plot.width - width - 24;
  const y = panel.plot.top + panel.plot.height + 40;
  const group = svgElement('g', { class: 'vistaro-legend' });
  group.style.font = '10px system-ui, sans-serif';
  const text = (value: string, at: number, anchor: string) => {
    const t = svgElement('text', { x: at, y: y + 8, 'text-anchor': anchor, fill: panel.colours.text });
    t.textContent = value;
    group.append(t);
  };
  text(title, x - 28, 'end');
  text(from, x - 4, 'end');
  for (let i = 0; i < steps; i++) {
    group.append(svgElement('rect', { x: x + (i * width) / steps, y, width: width / steps + 0.5, height: 10, fill: colourAt((i + 0.5) / steps) }));
  }
  text(to, x + width + 4, 'start');
  panel.svg.append(group);
  return group;
}

// The chosen categories of a click-to-filter view and the filter they make.
export interface Chooser {
  readonly clickable: boolean;
  chosen(): ReadonlySet<number>;
  shown(code: number): boolean;
  toggle(codes: readonly number[]): void;
  summary(): FilterSummary[];
  reset(): void;
}

export function createChooser(context: ViewContext, field: string, name: (code: number) => string, redraw: () => void): Chooser {
  const dim = context.dims[0];
  const clickable = context.view.brush !== 'none' && dim !== undefined;
  let chosen: ReadonlySet<number> = new Set<number>();
  return {
    clickable,
    chosen: () => chosen,
    shown: (code) => isShown(chosen, code),
    toggle(codes) {
      if (!clickable) return;
      chosen = toggleChoice(chosen, codes);
      context.filter(choiceFilter(dim.index, chosen));
      redraw();
    },
    summary() {
      if (chosen.size === 0) return [];
      return [{ view: context.view.id, field, values: [...chosen].sort((a, b) => a - b).map(name) }];
    },
    reset() {
      chosen = new Set();
      redraw();
    },
  };
}

export function largestOf(values: ArrayLike<number>): number {
  let m = 0;
  for (let i = 0; i < values.length; i++) if (values[i] > m) m = values[i];
  return m;
}
