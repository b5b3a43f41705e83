// A bar per category, counted by the view's group; a click toggles the
// category in the chosen set, which filters the others. With a colour
// field each bar is stacked from its (category, colour) pairs.

import { scaleBand, scaleLinear } from 'd3-scale';
import {
  attachTooltip,
  countsAgainstBaseline,
  createPanel,
  cutLabel,
  displayLabel,
  drawAxes,
  fixedColour,
  labelColumnWidth,
  MARGINS,
  nominalColours,
  svgElement,
} from '../frame';
import { colourLegend } from '../legend';
import { brushOf } from '../check';
import type { CategoricalDimension, ChartState, FilterSummary, NominalColumn, View, ViewContext } from '../types';
import { counted } from '../../store/format';

export const DIMMED_OPACITY = 0.25;

// Per category: its total and its segments (pair code, colour code, count)
// in colour order. Without pairs each category is one segment.
export function stackSegments(categories: number, dim: CategoricalDimension, counts: ArrayLike<number>) {
  const rows = Array.from({ length: categories }, () => ({ total: 0, segments: [] as Array<{ code: number; colour: number; count: number }> }));
  if (!dim.pairs) {
    for (let c = 0; c < categories; c++) {
      rows[c].total = counts[c] ?? 0;
      rows[c].segments.push({ code: c, colour: 0, count: rows[c].total });
    }
    return rows;
  }
  dim.pairs.forEach(([category, colour], code) => {
    const count = counts[code] ?? 0;
    rows[category].total += count;
    rows[category].segments.push({ code, colour, count });
  });
  for (const row of rows) row.segments.sort((a, b) => a.colour - b.colour);
  return rows;
}

// The codes a set of chosen categories filters by: the categories
// themselves, or every pair that belongs to one of them.
export function chosenCodes(chosen: ReadonlySet<number>, dim: CategoricalDimension): number[] {
  if (!dim.pairs) return [...chosen].sort((a, b) => a - b);
  const codes: number[] = [];
  dim.pairs.forEach(([category], code) => {
    if (chosen.has(category)) codes.push(code);
  });
  return codes;
}

export function barsView(context: ViewContext): View {
  const { view, table, fields } = context;
  const field = table.columns.get(view.field as string) as NominalColumn;
  const colourColumn = view.color ? (table.columns.get(view.color) as NominalColumn) : null;
  const labels = field.labels.map(displayLabel);
  const labelWidth = labelColumnWidth(field.labels, { base: 8, max: 160 });
  const panel = createPanel(context, { ...MARGINS, left: labelWidth });
  const { plot, colours } = panel;
  const dim = context.dims[0] as CategoricalDimension;
  const group = context.group as number;
  const clickable = brushOf(view) === 'select';
  const tooltip = attachTooltip(panel.body, colours);
  const plain = fixedColour(view);
  const pairColours = colourColumn ? nominalColours(colourColumn, fields[colourColumn.name], view) : [];
  if (colourColumn) panel.el.append(colourLegend(colourColumn, fields[colourColumn.name], view, colours));

  const band = scaleBand<number>()
    .domain(labels.map((_, i) => i))
    .range([0, plot.height])
    .paddingInner(0.15)
    .paddingOuter(0.15);
  const chosen = new Set<number>();
  const marks = svgElement('g', { transform: `translate(${plot.left},${plot.top})` });
  const names = svgElement('g', { transform: `translate(0,${plot.top})`, fill: colours.text, 'font-size': 11, 'font-family': 'system-ui, sans-serif' });
  panel.svg.append(marks, names);
  let axes: SVGGElement | null = null;
  let last: ChartState | null = null;

  labels.forEach((label, i) => {
    const text = svgElement('text', { x: labelWidth - 6, y: (band(i) ?? 0) + band.bandwidth() / 2, 'text-anchor': 'end', 'dominant-baseline': 'middle' });
    text.textContent = cutLabel(label, labelWidth);
    text.addEventListener('mousemove', (e) => tooltip.show(label, e.offsetX, e.offsetY));
    text.addEventListener('mouseleave', () => tooltip.hide());
    names.append(text);
  });

  function toggle(category: number) {
    if (chosen.has(category)) chosen.delete(category);
    else chosen.add(category);
    if (chosen.size === 0) context.filter({ dim: dim.index, clear: true });
    else context.filter({ dim: dim.index, codes: chosenCodes(chosen, dim) });
    if (last) draw(last);
  }

  function draw(state: ChartState) {
    last = state;
    tooltip.hide(); // the marks under the pointer are about to be replaced
    const now = stackSegments(labels.length, dim, state.counts[group]);
    const before = stackSegments(labels.length, dim, state.baseline[group]);
    const { showBaseline, top } = countsAgainstBaseline(
      now.map((r) => r.total),
      before.map((r) => r.total),
    );
    const xs = scaleLinear().domain([0, top]).range([0, plot.width]);
    axes?.remove();
    axes = drawAxes(panel, xs, null, { xTitle: 'count', xTicks: 4 });
    panel.svg.insertBefore(axes, marks);
    const h = band.bandwidth();
    const drawn: SVGElement[] = [];
    now.forEach((row, category) => {
      const y = band(category) ?? 0;
      const g = svgElement('g', { class: 'vistaro-bar-row', opacity: chosen.size > 0 && !chosen.has(category) ? DIMMED_OPACITY : 1 });
      if (showBaseline) g.append(svgElement('rect', { x: 0, y, width: xs(before[category].total), height: h, fill: colours.context }));
      let at = 0;
      for (const seg of row.segments) {
        if (seg.count <= 0) continue;
        const rect = svgElement('rect', { x: xs(at), y, width: Math.max(0, xs(at + seg.count) - xs(at)), height: h, fill: colourColumn ? pairColours[seg.colour] : plain });
        if (colourColumn) {
          const tip = `${labels[category]} · ${displayLabel(colourColumn.labels[seg.colour])}: ${counted(seg.count, 'row', 'rows', seg.count.toLocaleString())}`;
          rect.addEventListener('mousemove', (e) => tooltip.show(tip, e.offsetX, e.offsetY));
          rect.addEventListener('mouseleave', () => tooltip.hide());
        }
        g.append(rect);
        at += seg.count;
      }
      // the whole row, bar and gap, takes the click
      const hit = svgElement('rect', { x: 0, y, width: plot.width, height: h, fill: 'transparent' });
      if (clickable) {
        g.style.cursor = 'pointer';
        g.addEventListener('click', () => toggle(category));
      }
      g.prepend(hit);
      drawn.push(g);
    });
    marks.replaceChildren(...drawn);
  }

  return {
    el: panel.el,
    update: draw,
    filters(): FilterSummary[] {
      if (chosen.size === 0) return [];
      return [{ view: view.id, field: view.field as string, values: [...chosen].sort((a, b) => a - b).map((c) => field.labels[c]) }];
    },
    reset() {
      chosen.clear();
      if (last) draw(last);
    },
    destroy() {
      panel.el.remove();
    },
  };
}
