// The texts the strip, interval, matrix and network views show: tooltips,
// legend lines and axis titles.

import { counted } from '../../store/format';

export function cellTooltip(x: string, y: string, count: number, baseline: number): string {
  return `${x} × ${y}: ${count} of ${counted(baseline, 'row')}`;
}

export function pairTooltip(pair: string, count: number, baseline: number): string {
  return `${pair}: ${count} of ${counted(baseline, 'row')}`;
}

export function nodeTooltip(node: string, out: number, into: number): string {
  return `${node}: ${out} out, ${into} in`;
}

export function sourceTooltip(node: string, out: number): string {
  return `${node}: ${out} out`;
}

export function targetTooltip(node: string, into: number): string {
  return `${node}: ${into} in`;
}

export function layersNodeTooltip(node: string, into: number, out: number): string {
  return `${node}: ${into} in, ${out} out`;
}

export const MATRIX_LEGEND_TITLE = 'rows per cell';

// The click hint only where a click does something (brush "none" makes the
// view inert).
export function networkLegend(source: string, target: string, nodes: number, edges: number, clickable: boolean): string {
  const hint = clickable ? ', click a node to select its edges' : '';
  return `${source} → ${target} · ${counted(nodes, 'node')}, ${counted(edges, 'edge')} · drag to orbit, scroll to zoom${hint}`;
}

export function scatter3dLegend(x: string, y: string, z: string): string {
  return `x: ${x} · y: ${y} · z: ${z} · drag to orbit, scroll to zoom`;
}

export function intervalAxisTitle(lowTitle: string, highTitle: string, perLabel: boolean): string {
  return perLabel ? `${lowTitle} – ${highTitle}, each band on its own scale` : `${lowTitle} – ${highTitle}`;
}
