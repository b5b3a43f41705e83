// A 2-D density: the grid group's counts as a canvas of cells stretched
// over the plot, coloured by the log of the count.

import { scaleLinear } from 'd3-scale';
import { interpolateMagma } from 'd3-scale-chromatic';
import { parseCssRgb } from '../colours';
import { createPanel, drawAxes, fieldTitle } from '../frame';
import { densityLegend } from '../legend';
import type { ChartState, View, ViewContext } from '../types';

// The cells as RGBA, rows from the top; the counts run x fastest from the
// lowest y. An empty cell stays transparent.
let magma: Array<[number, number, number]> | null = null;

function magmaLevel(level: number): [number, number, number] {
  magma ??= Array.from({ length: 256 }, (_, i) => parseCssRgb(interpolateMagma(i / 255)));
  return magma[level];
}

export function densityPixels(counts: ArrayLike<number>, xBins: number, yBins: number): Uint8ClampedArray<ArrayBuffer> {
  const pixels = new Uint8ClampedArray(xBins * yBins * 4);
  let largest = 0;
  for (let i = 0; i < counts.length; i++) if (counts[i] > largest) largest = counts[i];
  const scale = largest > 0 ? 255 / Math.log1p(largest) : 0;
  for (let yb = 0; yb < yBins; yb++) {
    for (let xb = 0; xb < xBins; xb++) {
      const count = counts[yb * xBins + xb] ?? 0;
      if (count <= 0) continue;
      const level = Math.round(scale * Math.log1p(count));
      const [r, g, b] = magmaLevel(level);
      const at = ((yBins - 1 - yb) * xBins + xb) * 4;
      pixels[at] = r;
      pixels[at + 1] = g;
      pixels[at + 2] = b;
      pixels[at + 3] = 255;
    }
  }
  return pixels;
}

export function densityView(context: ViewContext): View {
  const { view, fields } = context;
  const panel = createPanel(context);
  const { plot } = panel;
  const group = context.group as number;
  const canvas = document.createElement('canvas');
  canvas.style.cssText = `position: absolute; left: ${plot.left}px; top: ${plot.top}px; width: ${plot.width}px; height: ${plot.height}px; image-rendering: pixelated;`;
  panel.body.insertBefore(canvas, panel.svg);
  let axes: SVGGElement | null = null;
  let legend: HTMLElement | null = null;

  function draw(state: ChartState) {
    const [xLow, xWidth, xBins, yLow, yWidth, yBins] = state.binnings[group];
    if (!axes) {
      const xs = scaleLinear().domain([xLow, xLow + xWidth * xBins]).range([0, plot.width]);
      const ys = scaleLinear().domain([yLow, yLow + yWidth * yBins]).range([plot.height, 0]);
      axes = drawAxes(panel, xs, ys, { xTitle: fieldTitle(fields, view.x), yTitle: fieldTitle(fields, view.y) });
    }
    const counts = state.counts[group];
    canvas.width = xBins;
    canvas.height = yBins;
    const g = canvas.getContext('2d');
    if (g) g.putImageData(new ImageData(densityPixels(counts, xBins, yBins), xBins, yBins), 0, 0);
    let largest = 0;
    for (let i = 0; i < counts.length; i++) if (counts[i] > largest) largest = counts[i];
    const next = densityLegend(largest, interpolateMagma, panel.colours);
    if (legend) legend.replaceWith(next);
    else panel.el.append(next);
    legend = next;
  }

  return {
    el: panel.el,
    update: draw,
    filters: () => [],
    destroy() {
      panel.el.remove();
    },
  };
}
