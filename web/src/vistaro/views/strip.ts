// "strip": a quantitative x against nominal categories on y, each row a
// point in its category's band, spread vertically by a hash of its row so it
// lands at the same place on every mount. A horizontal brush filters x.

import { brushX, type D3BrushEvent } from 'd3-brush';
import { scaleLinear } from 'd3-scale';
import { select } from 'd3-selection';
import { createPanel, displayLabel, drawAxes, fieldTitle, roundedDomain, rowColours, svgElement } from '../frame';
import { colourLegend } from '../legend';
import { createPointLayer, defaultPointSize } from '../points_gl';
import type { FilterSummary, View, ViewContext } from '../types';
import { jitter, JITTER_SPREAD } from './jitter';
import { bandLabel, bandLabelWidth, nominalColumn, quantitativeValues } from './view_parts';

// The colour field: "color", else the category field when it has its own
// palette and the view sets no fill.
function stripColourField(context: ViewContext): string | undefined {
  const { view, fields } = context;
  if (view.color) return view.color;
  if (view.y && fields[view.y]?.palette && !view.fill) return view.y;
  return undefined;
}

export function stripView(context: ViewContext): View {
  const { view, table, fields } = context;
  const xs = quantitativeValues(table, view.x);
  const categories = nominalColumn(table, view.y);
  const bands = Math.max(1, categories.labels.length);
  const labelWidth = bandLabelWidth(categories.labels.map(displayLabel));
  const panel = createPanel(context, { top: 10, right: 16, bottom: 42, left: labelWidth });
  const { plot, colours, svg } = panel;
  const x = scaleLinear().domain(roundedDomain(xs.extent)).nice().range([plot.left, plot.left + plot.width]);
  const bandHeight = plot.height / bands;

  // Heights in band units, top band highest, so the point drawer's linear
  // y axis over [0, bands] puts band i's centre at its middle.
  const heights = new Float64Array(table.rows);
  for (let row = 0; row < table.rows; row++) {
    heights[row] = bands - categories.codes[row] - 0.5 - JITTER_SPREAD * jitter(row);
  }
  const colourField = stripColourField(context);
  const layer = createPointLayer(
    plot.width,
    plot.height,
    { x: xs.values, y: heights, xDomain: x.domain() as [number, number], yDomain: [0, bands], colours: rowColours(context, colourField) },
    { size: defaultPointSize(table.rows, view.pointSize) },
  );
  layer.canvas.style.cssText += `position: absolute; left: ${plot.left}px; top: ${plot.top}px;`;
  panel.body.insertBefore(layer.canvas, svg);

  for (let i = 1; i < bands; i++) {
    const y = plot.top + i * bandHeight;
    svg.append(svgElement('line', { x1: plot.left, x2: plot.left + plot.width, y1: y, y2: y, stroke: colours.grid, 'stroke-width': 1 }));
  }
  categories.labels.forEach((label, i) => bandLabel(svg, label, plot.left - 6, plot.top + (i + 0.5) * bandHeight, labelWidth - 6, colours.text));
  // The axes are drawn in a group already moved to the plot's corner.
  drawAxes(panel, x.copy().range([0, plot.width]), null, { xTitle: fieldTitle(fields, view.x) });
  const colourColumn = colourField ? table.columns.get(colourField) : undefined;
  if (colourColumn) panel.el.append(colourLegend(colourColumn, fields[colourColumn.name], view, colours));

  let range: [number, number] | null = null;
  const dim = context.dims[0];
  const brushing = view.brush !== 'none' && dim !== undefined;
  const brushLayer = svgElement('g', { class: 'vistaro-brush' });
  const brush = brushX<unknown>();
  if (brushing) {
    svg.append(brushLayer);
    brush
      .extent([
        [plot.left, plot.top],
        [plot.left + plot.width, plot.top + plot.height],
      ])
      .on('end', (event: D3BrushEvent<unknown>) => {
        if (!event.sourceEvent) return; // moved by code, not by the user
        const pixels = event.selection as [number, number] | null;
        range = pixels ? [x.invert(pixels[0]), x.invert(pixels[1])] : null;
        context.filter(range ? { dim: dim.index, range } : { dim: dim.index, clear: true });
      });
    select(brushLayer).call(brush);
  }

  return {
    el: panel.el,
    update(state) {
      layer.setSelection(state.mask, state.selectedCount);
      layer.draw();
    },
    filters(): FilterSummary[] {
      return range && view.x ? [{ view: view.id, field: view.x, range }] : [];
    },
    reset() {
      range = null;
      if (brushing) select(brushLayer).call(brush.move, null);
    },
    destroy() {
      layer.destroy();
      panel.el.remove();
    },
  };
}
