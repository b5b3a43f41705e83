// "interval": one horizontal line per row from its low to its high value,
// in bands per label. Up to 50000 rows the lines are SVG lines (so the
// vector export keeps them as lines); beyond that a canvas draws them.
// A horizontal brush keeps the rows that overlap the brushed range.

import { brushX, type D3BrushEvent } from 'd3-brush';
import { format } from 'd3-format';
import { scaleLinear, type ScaleLinear } from 'd3-scale';
import { select } from 'd3-selection';
import { rgbText } from '../colours';
import { createPanel, displayLabel, drawAxes, fieldTitle, markOpacity, MARGINS, rowColours, svgElement } from '../frame';
import type { ChartState, FilterSummary, NominalColumn, View, ViewContext } from '../types';
import { intervalLayout, intervalThickness, overlapRanges, type Band } from './interval_layout';
import { intervalAxisTitle } from './view_texts';
import { bandLabel, bandLabelWidth, nominalColumn, quantitativeValues } from './view_parts';

const MOST_SVG_LINES = 50000;
const UNSELECTED = 'rgb(140, 140, 153)';
const UNSELECTED_OPACITY = 0.25;
const endText = format('~g');

export function intervalView(context: ViewContext): View {
  const { view, table, fields } = context;
  const lows = quantitativeValues(table, view.low).values;
  const highs = quantitativeValues(table, view.high).values;
  const label: NominalColumn | undefined = view.label ? nominalColumn(table, view.label) : undefined;
  const layout = intervalLayout(lows, highs, label);
  const perLabel = view.scale === 'label';
  const bandNames = layout.bands.map((b) => (label ? displayLabel(label.labels[b.label]) : ''));
  const labelWidth = label ? bandLabelWidth(bandNames) : MARGINS.left;
  const panel = createPanel(context, { ...MARGINS, left: labelWidth });
  const { plot, colours, svg } = panel;
  const count = layout.order.length;
  const step = plot.height / Math.max(1, count);
  const thickness = intervalThickness(plot.height, count);
  const yAt = (k: number) => plot.top + (k + 0.5) * step;
  const shared = scaleLinear().domain(layout.shared).range([plot.left, plot.left + plot.width]);
  const bandOf = new Uint32Array(count);
  const scales: Array<ScaleLinear<number, number>> = layout.bands.map((band, i) => {
    bandOf.fill(i, band.first, band.first + band.count);
    return perLabel ? scaleLinear().domain(band.domain).range([plot.left, plot.left + plot.width]) : shared;
  });
  const rgb = rowColours(context, view.color);
  const colourOf = (row: number) => rgbText([rgb[row * 3], rgb[row * 3 + 1], rgb[row * 3 + 2]]);

  drawBands(layout.bands);
  if (perLabel) {
    const title = svgElement('text', { x: plot.left + plot.width / 2, y: plot.top + plot.height + 34, 'text-anchor': 'middle', fill: colours.text });
    title.style.font = '11px system-ui, sans-serif';
    title.textContent = intervalAxisTitle(fieldTitle(fields, view.low), fieldTitle(fields, view.high), true);
    svg.append(title);
  } else {
    // The axes are drawn in a group already moved to the plot's corner.
    drawAxes(panel, shared.copy().range([0, plot.width]), null, { xTitle: intervalAxisTitle(fieldTitle(fields, view.low), fieldTitle(fields, view.high), false) });
  }

  function drawBands(bands: Band[]): void {
    bands.forEach((band, i) => {
      const top = plot.top + band.first * step;
      const bottom = plot.top + (band.first + band.count) * step;
      if (i > 0) svg.append(svgElement('line', { x1: plot.left, x2: plot.left + plot.width, y1: top, y2: top, stroke: colours.grid }));
      if (label) bandLabel(svg, label.labels[band.label], plot.left - 6, (top + bottom) / 2, labelWidth - 6, colours.text);
      if (!perLabel) return;
      for (const [at, value, anchor] of [
        [plot.left + 2, band.domain[0], 'start'],
        [plot.left + plot.width - 2, band.domain[1], 'end'],
      ] as const) {
        const end = svgElement('text', { x: at, y: bottom - 2, 'text-anchor': anchor, fill: colours.text, opacity: 0.7 });
        end.style.font = '9px system-ui, sans-serif';
        end.textContent = endText(value);
        svg.append(end);
      }
    });
  }

  const draw = count <= MOST_SVG_LINES ? svgLines() : canvasLines();

  // Two groups, unselected rows first; a row's line moves between them.
  function svgLines(): (state: ChartState) => void {
    const lines = svgElement('g', { 'stroke-linecap': 'round', 'stroke-width': thickness });
    const unselected = svgElement('g', { 'stroke-opacity': UNSELECTED_OPACITY });
    const selected = svgElement('g');
    lines.append(unselected, selected);
    svg.append(lines);
    const marks = layout.order.map((row, k) => {
      const x = scales[bandOf[k]];
      return svgElement('line', { x1: x(lows[row]), x2: x(highs[row]), y1: yAt(k), y2: yAt(k) });
    });
    return (state) => {
      const chosen: SVGLineElement[] = [];
      const rest: SVGLineElement[] = [];
      layout.order.forEach((row, k) => {
        const line = marks[k];
        const on = state.mask[row] === 1;
        line.setAttribute('stroke', on ? colourOf(row) : UNSELECTED);
        (on ? chosen : rest).push(line);
      });
      unselected.replaceChildren(...rest);
      selected.replaceChildren(...chosen);
      selected.setAttribute('stroke-opacity', String(Math.max(0.35, markOpacity(state.selectedCount))));
    };
  }

  function canvasLines(): (state: ChartState) => void {
    const canvas = document.createElement('canvas');
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(context.width * ratio);
    canvas.height = Math.round(context.height * ratio);
    canvas.style.cssText = `position: absolute; left: 0; top: 0; width: ${context.width}px; height: ${context.height}px;`;
    panel.body.insertBefore(canvas, svg);
    const g = canvas.getContext('2d');
    return (state) => {
      if (!g) return;
      g.setTransform(ratio, 0, 0, ratio, 0, 0);
      g.clearRect(0, 0, context.width, context.height);
      g.lineCap = 'round';
      g.lineWidth = thickness;
      const pass = (on: boolean, opacity: number) => {
        g.globalAlpha = opacity;
        layout.order.forEach((row, k) => {
          if ((state.mask[row] === 1) !== on) return;
          const x = scales[bandOf[k]];
          g.strokeStyle = on ? colourOf(row) : UNSELECTED;
          g.beginPath();
          g.moveTo(x(lows[row]), yAt(k));
          g.lineTo(x(highs[row]), yAt(k));
          g.stroke();
        });
      };
      pass(false, UNSELECTED_OPACITY);
      pass(true, Math.max(0.35, markOpacity(state.selectedCount)));
    };
  }

  let overlaps: [number, number] | null = null;
  const [lowDim, highDim] = context.dims;
  const brushing = view.brush !== 'none' && !perLabel && lowDim !== undefined && highDim !== undefined;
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
        if (!event.sourceEvent) return;
        const pixels = event.selection as [number, number] | null;
        overlaps = pixels ? [shared.invert(pixels[0]), shared.invert(pixels[1])] : null;
        if (!overlaps) {
          context.filter({ dim: lowDim.index, clear: true });
          context.filter({ dim: highDim.index, clear: true });
          return;
        }
        const ranges = overlapRanges(overlaps[0], overlaps[1]);
        context.filter({ dim: lowDim.index, range: ranges.low });
        context.filter({ dim: highDim.index, range: ranges.high });
      });
    select(brushLayer).call(brush);
  }

  return {
    el: panel.el,
    update: (state) => draw(state),
    filters(): FilterSummary[] {
      if (!overlaps || !view.low || !view.high) return [];
      return [{ view: view.id, field: view.low, to: view.high, overlaps }];
    },
    reset() {
      overlaps = null;
      if (brushing) select(brushLayer).call(brush.move, null);
    },
    destroy() {
      panel.el.remove();
    },
  };
}

