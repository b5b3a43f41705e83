// "arc": the source → target network on one line, each pair an arc above
// it. Clicking an arc chooses its pair, clicking a node every pair that
// touches it.

import { attachTooltip, createPanel, listPalette, svgElement } from '../frame';
import type { ChartState, View, ViewContext } from '../types';
import { arcLineY, arcNodeOrder, arcNodeRadius, arcPath, arcPositions, arcStrokeWidth } from './arc_layout';
import { cutLabel, nodeTotals, pairName, pairsTouching, pairView } from './network_pairs';
import { nodeTooltip, pairTooltip } from './view_texts';
import { createChooser, largestOf, pointerIn } from './view_parts';

export function arcView(context: ViewContext): View {
  const { view } = context;
  const { net, everyRow: baselineCounts } = pairView(context);
  const panel = createPanel(context, { top: 10, right: 16, bottom: 10, left: 16 });
  const { plot, colours, svg } = panel;
  const tooltip = attachTooltip(panel.body, colours);
  const colour = listPalette(undefined, view)[0];
  const baseline = nodeTotals(net, baselineCounts);
  const order = arcNodeOrder(net.nodes, net.nodes.map((_, v) => baseline.out[v] + baseline.in[v]), view.order ?? 'count');
  const xOf = arcPositions(order, plot.width);
  const lineY = arcLineY(plot.height);
  const largestPair = largestOf(baselineCounts);
  const largestNode = largestOf(net.nodes.map((_, v) => baseline.out[v] + baseline.in[v]));
  let last: ChartState | null = null;
  const chooser = createChooser(context, `${view.source} → ${view.target}`, (code) => pairName(net, code), () => last && draw(last));
  const cursor = chooser.clickable ? 'pointer' : 'default';

  const root = svgElement('g', { transform: `translate(${plot.left},${plot.top})` });
  svg.append(root);
  const paths = net.source.map((s, code) => arcPath(xOf.get(s)!, xOf.get(net.target[code])!, lineY, plot.width));
  const contextLayer = svgElement('g', { fill: 'none', stroke: colours.context });
  const arcs = svgElement('g', { fill: 'none', stroke: colour });
  root.append(contextLayer, arcs);
  const contextArcs = paths.map((d, code) => {
    const arc = svgElement('path', { d, 'stroke-width': arcStrokeWidth(baselineCounts[code], largestPair) });
    contextLayer.append(arc);
    return arc;
  });
  let current = baseline;
  const arcMarks = paths.map((d, code) => {
    const arc = svgElement('path', { d });
    arc.style.cursor = cursor;
    arc.addEventListener('click', () => chooser.toggle([code]));
    arc.addEventListener('mousemove', (event) => {
      if (!last || context.group === null) return;
      const [px, py] = pointerIn(panel.body, event);
      tooltip.show(pairTooltip(pairName(net, code), last.counts[context.group][code] ?? 0, baselineCounts[code]), px, py);
    });
    arc.addEventListener('mouseleave', () => tooltip.hide());
    arcs.append(arc);
    return arc;
  });
  const nodeMarks = order.map((v) => {
    const x = xOf.get(v)!;
    const circle = svgElement('circle', { cx: x, cy: lineY, fill: colour, stroke: colours.background, 'stroke-width': 1 });
    circle.style.cursor = cursor;
    const touching = pairsTouching(net, v);
    circle.addEventListener('click', () => chooser.toggle(touching));
    circle.addEventListener('mousemove', (event) => {
      const [px, py] = pointerIn(panel.body, event);
      tooltip.show(nodeTooltip(net.nodes[v], current.out[v], current.in[v]), px, py);
    });
    circle.addEventListener('mouseleave', () => tooltip.hide());
    const label = svgElement('text', { transform: `translate(${x},${lineY + 12}) rotate(-55)`, 'text-anchor': 'end', fill: colours.text });
    label.style.font = '10px system-ui, sans-serif';
    label.textContent = cutLabel(net.nodes[v], 21);
    root.append(circle, label);
    return { v, circle, label };
  });

  function draw(state: ChartState): void {
    if (context.group === null) return;
    const counts = state.counts[context.group];
    current = nodeTotals(net, counts);
    const filtered = state.selectedCount < state.rows;
    contextLayer.setAttribute('display', filtered ? 'inline' : 'none');
    contextArcs.forEach((arc) => arc.setAttribute('stroke-opacity', '0.5'));
    arcMarks.forEach((arc, code) => {
      const count = counts[code] ?? 0;
      arc.setAttribute('display', count > 0 ? 'inline' : 'none');
      arc.setAttribute('stroke-width', String(arcStrokeWidth(count, largestPair)));
      arc.setAttribute('stroke-opacity', chooser.shown(code) ? '0.75' : '0.18');
      arc.setAttribute('stroke', chooser.chosen().has(code) ? colours.accent : colour);
    });
    for (const { v, circle, label } of nodeMarks) {
      const total = current.out[v] + current.in[v];
      circle.setAttribute('r', String(arcNodeRadius(total, largestNode)));
      label.setAttribute('opacity', total > 0 ? '1' : '0.35');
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
