// "layers": a layered flow diagram of the source → target network. Bars
// keep their baseline size and place; the flows on them follow the current
// counts. A pair that closes a cycle is drawn dashed, looping under the plot.

import { attachTooltip, createPanel, listPalette, svgElement } from '../frame';
import type { ChartState, View, ViewContext } from '../types';
import { flowPath, loopPath, stackFlows, type FlowBar, type FlowIn } from './flows';
import { layeredLayout } from './layered_layout';
import { cutLabel, nodeTotals, pairName, pairsTouching, pairView } from './network_pairs';
import { fieldPaletteColour } from './sankey';
import { layersNodeTooltip, pairTooltip } from './view_texts';
import { createChooser, pointerIn } from './view_parts';

export function layersView(context: ViewContext): View {
  const { view, fields } = context;
  const { sourceColumn, targetColumn, net, everyRow } = pairView(context);
  // Room under the plot for the loops of the back edges.
  const panel = createPanel(context, { top: 10, right: 8, bottom: 34, left: 8 });
  const { plot, colours, svg } = panel;
  const tooltip = attachTooltip(panel.body, colours);
  const fallback = listPalette(undefined, view)[0];
  const baseline = nodeTotals(net, everyRow);
  const layout = layeredLayout(net, baseline.out, baseline.in, plot.width, plot.height);
  const colourOf = (node: number) => {
    const name = net.nodes[node];
    return (
      fieldPaletteColour(fields[view.source ?? ''], name, sourceColumn.labels.indexOf(name)) ??
      fieldPaletteColour(fields[view.target ?? ''], name, targetColumn.labels.indexOf(name)) ??
      fallback
    );
  };
  const bars = new Map<number, FlowBar>();
  for (const [node, placed] of layout.nodes) bars.set(node, { y: placed.y, height: placed.height, rank: placed.y });
  let last: ChartState | null = null;
  const chooser = createChooser(context, `${view.source} → ${view.target}`, (code) => pairName(net, code), () => last && draw(last));
  const cursor = chooser.clickable ? 'pointer' : 'default';
  let current = baseline;

  const root = svgElement('g', { transform: `translate(${plot.left},${plot.top})` });
  const flowLayer = svgElement('g', { fill: 'none' });
  root.append(flowLayer);
  svg.append(root);

  function hover(target: SVGElement, text: () => string): void {
    target.addEventListener('mousemove', (event) => {
      const [px, py] = pointerIn(panel.body, event);
      tooltip.show(text(), px, py);
    });
    target.addEventListener('mouseleave', () => tooltip.hide());
  }

  for (const [node, placed] of layout.nodes) {
    const rect = svgElement('rect', { x: placed.x, y: placed.y, width: layout.barWidth, height: placed.height, fill: colourOf(node) });
    rect.style.cursor = cursor;
    const touching = pairsTouching(net, node);
    rect.addEventListener('click', () => chooser.toggle(touching));
    hover(rect, () => layersNodeTooltip(net.nodes[node], current.in[node], current.out[node]));
    const label = svgElement('text', { x: placed.x, y: placed.y - 5, fill: colours.text });
    label.style.font = '10px system-ui, sans-serif';
    label.textContent = cutLabel(net.nodes[node], 21);
    root.append(rect, label);
  }

  function draw(state: ChartState): void {
    if (context.group === null) return;
    const counts = state.counts[context.group];
    current = nodeTotals(net, counts);
    const flowsIn: FlowIn[] = [];
    net.source.forEach((s, code) => {
      const t = net.target[code];
      const from = bars.get(s);
      const to = bars.get(t);
      const count = counts[code] ?? 0;
      if (s !== t && count > 0 && from && to) flowsIn.push({ code, from, to, count });
    });
    const chosen = chooser.chosen();
    flowLayer.replaceChildren();
    for (const flow of stackFlows(flowsIn, layout.scale)) {
      const s = layout.nodes.get(net.source[flow.code])!;
      const t = layout.nodes.get(net.target[flow.code])!;
      const back = layout.back[flow.code];
      const x0 = s.x + layout.barWidth;
      const d = back ? loopPath(x0, flow.y0, t.x, flow.y1, plot.height) : flowPath(x0, flow.y0, t.x, flow.y1);
      const path = svgElement('path', {
        d,
        stroke: chosen.has(flow.code) ? colours.accent : colourOf(net.source[flow.code]),
        'stroke-width': Math.max(0.5, flow.thickness),
        'stroke-opacity': chooser.shown(flow.code) ? 0.45 : 0.12,
      });
      if (back) path.setAttribute('stroke-dasharray', '4 3');
      path.style.cursor = cursor;
      path.addEventListener('click', () => chooser.toggle([flow.code]));
      hover(path, () => pairTooltip(pairName(net, flow.code), counts[flow.code] ?? 0, everyRow[flow.code]));
      flowLayer.append(path);
    }
  }

  return {
    el: panel.el,
    update(state) {
      last = state;
      draw(state);
    },
    filters: () => chooser.summary(),
    reset: () => chooser.reset(),
    destroy() {
      panel.el.remove();
    },
  };
}
