// A histogram over the group's bins: current counts over the faint counts
// at "ready", and a brush along x that filters the field by a range.

import { brushX, type D3BrushEvent } from 'd3-brush';
import { scaleLinear } from 'd3-scale';
import { select } from 'd3-selection';
import { countsAgainstBaseline, createPanel, drawAxes, fieldTitle, fixedColour, svgElement } from '../frame';
import { brushOf } from '../check';
import type { ChartState, FilterSummary, View, ViewContext } from '../types';

// Bars a pixel apart, touching from 80 bins on.
export function histogramBarWidth(plotWidth: number, bins: number): number {
  const step = plotWidth / Math.max(1, bins);
  return bins >= 80 ? Math.max(1, step) : Math.max(1, step - 1);
}

export function histogramView(context: ViewContext): View {
  const { view, fields } = context;
  const panel = createPanel(context);
  const { plot, colours } = panel;
  const dim = context.dims[0];
  const group = context.group as number;
  const fill = fixedColour(view);
  const layers = svgElement('g', { transform: `translate(${plot.left},${plot.top})` });
  panel.svg.append(layers);
  let axes: SVGGElement | null = null;
  let range: [number, number] | null = null;
  const xs = scaleLinear().range([0, plot.width]);

  function draw(state: ChartState) {
    const [low, width, bins] = state.binnings[group];
    xs.domain([low, low + width * bins]);
    const current = state.counts[group];
    const baseline = state.baseline[group];
    const { showBaseline, top } = countsAgainstBaseline(current, baseline);
    const ys = scaleLinear().domain([0, top]).range([plot.height, 0]);
    axes?.remove();
    axes = drawAxes(panel, xs, ys, { xTitle: fieldTitle(fields, view.field), yTitle: 'count', yTicks: 4 });
    panel.svg.insertBefore(axes, layers);
    const barWidth = histogramBarWidth(plot.width, bins);
    const step = plot.width / Math.max(1, bins);
    const bars: SVGElement[] = [];
    const bar = (i: number, count: number, colour: string) =>
      svgElement('rect', { x: i * step, y: ys(count), width: barWidth, height: Math.max(0, plot.height - ys(count)), fill: colour });
    if (showBaseline) for (let i = 0; i < bins; i++) if (baseline[i] > 0) bars.push(bar(i, baseline[i], colours.context));
    for (let i = 0; i < bins; i++) if (current[i] > 0) bars.push(bar(i, current[i], fill));
    layers.replaceChildren(...bars);
  }

  const brushGroup = select(panel.svg).append('g').attr('class', 'brush').attr('transform', `translate(${plot.left},${plot.top})`);
  const brush = brushX<unknown>()
    .extent([[0, 0], [plot.width, plot.height]])
    .on('brush end', (event: D3BrushEvent<unknown>) => {
      if (!event.sourceEvent) return;
      const s = event.selection as [number, number] | null;
      if (!s) {
        if (event.type === 'end' && range) {
          range = null;
          context.filter({ dim: dim.index, clear: true });
        }
        return;
      }
      range = [xs.invert(s[0]), xs.invert(s[1])];
      context.filter({ dim: dim.index, range });
    });
  const brushing = brushOf(view) === 'x';
  if (brushing) brushGroup.call(brush);

  return {
    el: panel.el,
    update: draw,
    filters(): FilterSummary[] {
      return range ? [{ view: view.id, field: view.field as string, range }] : [];
    },
    reset() {
      range = null;
      if (brushing) brushGroup.call(brush.move, null);
    },
    destroy() {
      panel.el.remove();
    },
  };
}
