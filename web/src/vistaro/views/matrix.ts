// "matrix": counts of two nominal fields, one rounded cell per (x, y) pair
// met in the data. Clicking a cell, a column label or a row label chooses
// cells, and the view filters the others by the chosen pairs.

import { interpolateBlues } from 'd3-scale-chromatic';
import { attachTooltip, createPanel, displayLabel, fieldTitle, svgElement } from '../frame';
import type { ChartState, View, ViewContext } from '../types';
import { bandCell, cellFill, cellsInColumn, cellsInRow, cellShowsCount, cellTextColour, fitLabel, matrixCells } from './matrix_layout';
import { cellTooltip, MATRIX_LEGEND_TITLE } from './view_texts';
import { bandLabel, bandLabelWidth, countText, createChooser, largestOf, nominalColumn, pointerIn, rampLegend } from './view_parts';

interface CellMarks {
  rect: SVGRectElement;
  text: SVGTextElement;
  showsCount: boolean;
}

export function matrixView(context: ViewContext): View {
  const { view, table, fields } = context;
  const xColumn = nominalColumn(table, view.x);
  const yColumn = nominalColumn(table, view.y);
  const dim = context.dims[0];
  const cells = matrixCells(dim?.kind === 'categorical' ? dim.pairs ?? [] : []);
  const labelWidth = bandLabelWidth(yColumn.labels.map(displayLabel));
  const panel = createPanel(context, { top: 10, right: 16, bottom: 60, left: labelWidth });
  const { plot, colours, svg } = panel;
  const tooltip = attachTooltip(panel.body, colours);
  const cellName = (code: number) => `${displayLabel(xColumn.labels[cells[code].column])} × ${displayLabel(yColumn.labels[cells[code].row])}`;
  let last: ChartState | null = null;
  const chooser = createChooser(context, `${view.x} × ${view.y}`, cellName, () => last && draw(last));
  const cursor = chooser.clickable ? 'pointer' : 'default';

  svg.append(svgElement('rect', { x: plot.left, y: plot.top, width: plot.width, height: plot.height, fill: colours.grid }));
  const columns = xColumn.labels.length;
  const rows = yColumn.labels.length;
  const marks: CellMarks[] = cells.map((cell) => {
    const across = bandCell(cell.column, columns, plot.width);
    const down = bandCell(cell.row, rows, plot.height);
    const rect = svgElement('rect', {
      x: plot.left + across.start,
      y: plot.top + down.start,
      width: across.size,
      height: down.size,
      rx: 2,
      'data-cell': `${cell.column} ${cell.row}`,
    });
    rect.style.cursor = cursor;
    const text = svgElement('text', {
      x: plot.left + across.start + across.size / 2,
      y: plot.top + down.start + down.size / 2,
      'text-anchor': 'middle',
      'dominant-baseline': 'central',
      'pointer-events': 'none',
    });
    text.style.font = '10px system-ui, sans-serif';
    svg.append(rect, text);
    rect.addEventListener('click', () => chooser.toggle([cell.code]));
    rect.addEventListener('mousemove', (event) => {
      if (!last || context.group === null) return;
      const count = last.counts[context.group][cell.code] ?? 0;
      const baseline = last.baseline[context.group][cell.code] ?? 0;
      const [px, py] = pointerIn(panel.body, event);
      tooltip.show(cellTooltip(displayLabel(xColumn.labels[cell.column]), displayLabel(yColumn.labels[cell.row]), count, baseline), px, py);
    });
    rect.addEventListener('mouseleave', () => tooltip.hide());
    return { rect, text, showsCount: cellShowsCount(across.size, down.size) };
  });

  xColumn.labels.forEach((label, column) => {
    const across = bandCell(column, columns, plot.width);
    const text = svgElement('text', { x: plot.left + across.start + across.size / 2, y: plot.top + plot.height + 14, 'text-anchor': 'middle', fill: colours.text });
    text.style.font = '11px system-ui, sans-serif';
    text.style.cursor = cursor;
    text.textContent = fitLabel(displayLabel(label), across.size + 0.04 * (plot.width / Math.max(1, columns)));
    const title = svgElement('title');
    title.textContent = displayLabel(label);
    text.append(title);
    text.addEventListener('click', () => chooser.toggle(cellsInColumn(cells, column)));
    svg.append(text);
  });
  yColumn.labels.forEach((label, row) => {
    const down = bandCell(row, rows, plot.height);
    const text = bandLabel(svg, label, plot.left - 6, plot.top + down.start + down.size / 2, labelWidth - 6, colours.text);
    text.style.cursor = cursor;
    text.addEventListener('click', () => chooser.toggle(cellsInRow(cells, row)));
  });
  const xTitle = svgElement('text', { x: plot.left + plot.width / 2, y: plot.top + plot.height + 34, 'text-anchor': 'middle', fill: colours.text });
  xTitle.style.font = '11px system-ui, sans-serif';
  xTitle.textContent = fieldTitle(fields, view.x);
  svg.append(xTitle);
  let legend: SVGGElement | null = null;

  function draw(state: ChartState): void {
    if (context.group === null) return;
    const counts = state.counts[context.group];
    const baseline = state.baseline[context.group];
    const largest = Math.max(1, largestOf(counts));
    const chosen = chooser.chosen();
    marks.forEach((mark, code) => {
      const count = counts[code] ?? 0;
      mark.rect.setAttribute('fill', cellFill(count, largest) ?? 'none');
      if (chosen.has(code)) {
        mark.rect.setAttribute('stroke', colours.accent);
        mark.rect.setAttribute('stroke-width', '2');
      } else if (count === 0 && (baseline[code] ?? 0) > 0) {
        mark.rect.setAttribute('stroke', colours.context);
        mark.rect.setAttribute('stroke-width', '1');
      } else {
        mark.rect.setAttribute('stroke', 'none');
      }
      const opacity = chooser.shown(code) ? '1' : '0.35';
      mark.rect.setAttribute('opacity', opacity);
      mark.text.setAttribute('opacity', opacity);
      mark.text.textContent = mark.showsCount && count > 0 ? countText(count) : '';
      mark.text.setAttribute('fill', cellTextColour(count, largest));
    });
    legend?.remove();
    legend = rampLegend(panel, (t) => interpolateBlues(0.15 + 0.85 * t), MATRIX_LEGEND_TITLE, '0', countText(largest));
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
