// "sankey": sources in a left column, targets in a right one, each pair a
// flow between them. Bars and flows follow the current counts on every
// update; a click on a flow chooses its pair, on a node its pairs on that
// side.

import { attachTooltip, createPanel, listPalette, svgElement } from '../frame';
import type { ChartState, FieldSpec, View, ViewContext } from '../types';
import { flowPath } from './flows';
import { cutLabel, nodeTotals, pairName, pairView } from './network_pairs';
import { SANKEY_BAR_WIDTH, sankeyColumn, sankeyLayout, type SankeyBar } from './sankey_layout';
import { pairTooltip, sourceTooltip, targetTooltip } from './view_texts';
import { createChooser, pointerIn } from './view_parts';

// A node's bar colour: the field's palette when it has one, else none.
export function fieldPaletteColour(field: FieldSpec | undefined, name: string, code: number): string | null {
  const palette = field?.palette;
  if (!palette) return null;
  if (Array.isArray(palette)) return palette.length > 0 && code >= 0 ? palette[code % palette.length] : null;
  return palette[name] ?? null;
}

export function sankeyView(context: ViewContext): View {
  const { view, fields } = context;
  const { sourceColumn, targetColumn, net, everyRow } = pairView(context);
  const panel = createPanel(context, { top: 10, right: 8, bottom: 10, left: 8 });
  const { plot, colours, svg } = panel;
  const tooltip = attachTooltip(panel.body, colours);
  const fallback = listPalette(undefined, view)[0];
  const baseline = nodeTotals(net, everyRow);
  const columns = {
    left: sankeyColumn(net.nodes, baseline.out, (view.source && fields[view.source]?.domain) || []),
    right: sankeyColumn(net.nodes, baseline.in, (view.target && fields[view.target]?.domain) || []),
  };
  const barColour = (side: 'left' | 'right', node: number) => {
    const column = side === 'left' ? sourceColumn : targetColumn;
    const field = fields[(side === 'left' ? view.source : view.target) ?? ''];
    return fieldPaletteColour(field, net.nodes[node], column.labels.indexOf(net.nodes[node])) ?? fallback;
  };
  const leaving: number[][] = net.nodes.map(() => []);
  const entering: number[][] = net.nodes.map(() => []);
  net.source.forEach((s, code) => {
    leaving[s].push(code);
    entering[net.target[code]].push(code);
  });
  let last: ChartState | null = null;
  const chooser = createChooser(context, `${view.source} → ${view.target}`, (code) => pairName(net, code), () => last && draw(last));
  const cursor = chooser.clickable ? 'pointer' : 'default';
  const root = svgElement('g', { transform: `translate(${plot.left},${plot.top})` });
  svg.append(root);

  function hover(target: SVGElement, text: () => string): void {
    target.addEventListener('mousemove', (event) => {
      const [px, py] = pointerIn(panel.body, event);
      tooltip.show(text(), px, py);
    });
    target.addEventListener('mouseleave', () => tooltip.hide());
  }

  function drawBar(bar: SankeyBar, side: 'left' | 'right', x: number): void {
    const rect = svgElement('rect', { x, y: bar.y, width: SANKEY_BAR_WIDTH, height: bar.height, fill: barColour(side, bar.node) });
    rect.style.cursor = cursor;
    const pairs = side === 'left' ? leaving[bar.node] : entering[bar.node];
    rect.addEventListener('click', () => chooser.toggle(pairs));
    const name = net.nodes[bar.node];
    hover(rect, () => (side === 'left' ? sourceTooltip(name, bar.total) : targetTooltip(name, bar.total)));
    root.append(rect);
    if (bar.height < 9) return;
    const left = side === 'left';
    const label = svgElement('text', {
      x: left ? x - 4 : x + SANKEY_BAR_WIDTH + 4,
      y: bar.y + bar.height / 2,
      'text-anchor': left ? 'end' : 'start',
      'dominant-baseline': 'middle',
      fill: colours.text,
    });
    label.style.font = '10px system-ui, sans-serif';
    label.textContent = cutLabel(name, 19);
    root.append(label);
  }

  function draw(state: ChartState): void {
    if (context.group === null) return;
    const counts = state.counts[context.group];
    const layout = sankeyLayout(net, columns, counts, plot.width, plot.height);
    root.replaceChildren();
    const flows = svgElement('g', { fill: 'none' });
    root.append(flows);
    const chosen = chooser.chosen();
    for (const flow of layout.flows) {
      const path = svgElement('path', {
        d: flowPath(layout.leftX + SANKEY_BAR_WIDTH, flow.y0, layout.rightX, flow.y1),
        stroke: chosen.has(flow.code) ? colours.accent : barColour('left', net.source[flow.code]),
        'stroke-width': Math.max(0.5, flow.thickness),
        'stroke-opacity': chooser.shown(flow.code) ? 0.45 : 0.12,
      });
      path.style.cursor = cursor;
      path.addEventListener('click', () => chooser.toggle([flow.code]));
      hover(path, () => pairTooltip(pairName(net, flow.code), counts[flow.code] ?? 0, everyRow[flow.code]));
      flows.append(path);
    }
    layout.left.forEach((bar) => drawBar(bar, 'left', layout.leftX));
    layout.right.forEach((bar) => drawBar(bar, 'right', layout.rightX));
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
