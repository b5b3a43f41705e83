// A 2-D scatter: points on the GPU, a rectangle brush filtering x and y.

import { brush as d3brush, type D3BrushEvent } from 'd3-brush';
import { scaleLinear, type ScaleLinear } from 'd3-scale';
import { select } from 'd3-selection';
import { createPanel, drawAxes, fieldTitle, markOpacity, roundedDomain, rowColours, svgElement, SVG_NS } from '../frame';
import { colourLegend } from '../legend';
import { createPointLayer, defaultPointSize, passStyle } from '../points_gl';
import { registerVectorCanvas } from '../svg_export';
import { brushOf } from '../check';
import type { ChartState, FilterSummary, NumericDimension, QuantitativeColumn, View, ViewContext } from '../types';

export const VECTOR_EXPORT_ROWS = 50000;
export const UNSELECTED_EXPORT_FILL = 'rgb(140, 140, 153)';

function linear(column: QuantitativeColumn, range: [number, number]): ScaleLinear<number, number> {
  return scaleLinear().domain(roundedDomain(column.extent)).nice().range(range);
}

// The points as circles grouped by fill, unselected first in grey.
function vectorPoints(
  x: QuantitativeColumn,
  y: QuantitativeColumn,
  xs: ScaleLinear<number, number>,
  ys: ScaleLinear<number, number>,
  colours: Uint8Array,
  size: number,
  state: ChartState,
): SVGElement {
  const root = document.createElementNS(SVG_NS, 'g');
  const style = passStyle(state.rows, state.selectedCount, { size });
  const groups = new Map<string, SVGGElement>();
  const groupFor = (fill: string, opacity: number) => {
    let g = groups.get(fill);
    if (!g) {
      g = svgElement('g', { fill, 'fill-opacity': opacity });
      groups.set(fill, g);
      root.append(g);
    }
    return g;
  };
  const pass = (selected: number, r: number, fillOf: (i: number) => string, opacity: number) => {
    for (let i = 0; i < state.rows; i++) {
      if (state.mask[i] !== selected) continue;
      const cx = xs(x.values[i]);
      const cy = ys(y.values[i]);
      if (!Number.isFinite(cx) || !Number.isFinite(cy)) continue;
      groupFor(fillOf(i), opacity).append(svgElement('circle', { cx: cx.toFixed(2), cy: cy.toFixed(2), r }));
    }
  };
  pass(0, style.unselected.size / 2, () => UNSELECTED_EXPORT_FILL, style.unselected.opacity);
  const rgb = (i: number) => `rgb(${colours[i * 3]}, ${colours[i * 3 + 1]}, ${colours[i * 3 + 2]})`;
  pass(1, style.selected.size / 2, rgb, markOpacity(state.selectedCount));
  return root;
}

export function scatterView(context: ViewContext): View {
  const { view, table, fields } = context;
  const panel = createPanel(context);
  const { plot } = panel;
  const x = table.columns.get(view.x as string) as QuantitativeColumn;
  const y = table.columns.get(view.y as string) as QuantitativeColumn;
  const xs = linear(x, [0, plot.width]);
  const ys = linear(y, [plot.height, 0]);
  drawAxes(panel, xs, ys, { xTitle: fieldTitle(fields, view.x), yTitle: fieldTitle(fields, view.y) });

  const colours = rowColours(context, view.color);
  const size = defaultPointSize(table.rows, view.pointSize);
  const layer = createPointLayer(
    plot.width,
    plot.height,
    { x: x.values, y: y.values, xDomain: xs.domain() as [number, number], yDomain: ys.domain() as [number, number], colours },
    { size },
  );
  layer.canvas.style.cssText += `position: absolute; left: ${plot.left}px; top: ${plot.top}px;`;
  panel.body.insertBefore(layer.canvas, panel.svg);
  registerVectorCanvas(layer.canvas, (state) =>
    table.rows <= VECTOR_EXPORT_ROWS ? vectorPoints(x, y, xs, ys, colours, size, state) : null,
  );

  const colorColumn = view.color ? table.columns.get(view.color) : undefined;
  if (colorColumn) panel.el.append(colourLegend(colorColumn, fields[colorColumn.name], view, panel.colours));

  let ranges: { x: [number, number]; y: [number, number] } | null = null;
  const [xDim, yDim] = context.dims as NumericDimension[];
  const brushing = brushOf(view) === 'xy' && xDim && yDim;
  const brushGroup = select(panel.svg).append('g').attr('class', 'brush').attr('transform', `translate(${plot.left},${plot.top})`);
  const brush = d3brush<unknown>()
    .extent([[0, 0], [plot.width, plot.height]])
    .on('brush end', (event: D3BrushEvent<unknown>) => {
      if (!event.sourceEvent) return; // moved by code, not by the producer
      const s = event.selection as [[number, number], [number, number]] | null;
      if (!s) {
        if (event.type === 'end' && ranges) {
          ranges = null;
          context.filter({ dim: xDim.index, clear: true });
          context.filter({ dim: yDim.index, clear: true });
        }
        return;
      }
      ranges = {
        x: [xs.invert(s[0][0]), xs.invert(s[1][0])],
        y: [ys.invert(s[1][1]), ys.invert(s[0][1])],
      };
      context.filter({ dim: xDim.index, range: ranges.x });
      context.filter({ dim: yDim.index, range: ranges.y });
    });
  if (brushing) brushGroup.call(brush);

  return {
    el: panel.el,
    update(state) {
      layer.setSelection(state.mask, state.selectedCount);
      layer.draw();
    },
    filters(): FilterSummary[] {
      if (!ranges) return [];
      return [
        { view: view.id, field: view.x as string, range: ranges.x },
        { view: view.id, field: view.y as string, range: ranges.y },
      ];
    },
    reset() {
      ranges = null;
      if (brushing) brushGroup.call(brush.move, null);
    },
    destroy() {
      layer.destroy();
      panel.el.remove();
    },
  };
}
