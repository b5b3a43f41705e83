// The nodes and pairs of the network views (arc, sankey, layers and
// network3d). The mount hands these views one categorical dimension over
// the distinct (source, target) code pairs; here those become node indices,
// so that a name met both as a source and as a target is one node.

import type { CategoricalDimension, NominalColumn, ViewContext } from '../types';
import { nominalColumn } from './view_parts';

export interface Network {
  nodes: string[]; // in the order first met, row by row, source before target
  source: number[]; // per pair code: the source node
  target: number[]; // per pair code: the target node
}

export function buildNetwork(
  dim: CategoricalDimension,
  sourceColumn: NominalColumn,
  targetColumn: NominalColumn,
): Network {
  const pairs = dim.pairs ?? [];
  const firstRow = new Array<number>(pairs.length).fill(Infinity);
  for (let row = 0; row < dim.codes.length; row++) {
    const code = dim.codes[row];
    if (code < firstRow.length && firstRow[code] === Infinity) firstRow[code] = row;
  }
  // Nodes are numbered by the row that first names them; walking the pairs
  // by their first row gives that order without a second pass over rows.
  const byFirstRow = pairs.map((_, code) => code).sort((a, b) => firstRow[a] - firstRow[b] || a - b);
  const index = new Map<string, number>();
  const nodes: string[] = [];
  const nodeOf = (name: string): number => {
    let found = index.get(name);
    if (found === undefined) {
      found = nodes.length;
      index.set(name, found);
      nodes.push(name);
    }
    return found;
  };
  const source = new Array<number>(pairs.length).fill(0);
  const target = new Array<number>(pairs.length).fill(0);
  for (const code of byFirstRow) {
    const [s, t] = pairs[code];
    source[code] = nodeOf(sourceColumn.labels[s] ?? '');
    target[code] = nodeOf(targetColumn.labels[t] ?? '');
  }
  return { nodes, source, target };
}

// What every network view starts from: its pair dimension, the source and
// target columns, the network, and each pair's count over all rows (the
// baseline the views draw behind their current counts).
export interface PairView {
  dim: CategoricalDimension;
  sourceColumn: NominalColumn;
  targetColumn: NominalColumn;
  net: Network;
  everyRow: Uint32Array;
}

export function pairView(context: ViewContext): PairView {
  const { view, table } = context;
  const dim = context.dims[0];
  if (!dim || dim.kind !== 'categorical') throw new Error(`vistaro: ${view.type} needs its pair dimension`);
  const sourceColumn = nominalColumn(table, view.source);
  const targetColumn = nominalColumn(table, view.target);
  const everyRow = new Uint32Array(dim.cardinality);
  for (const code of dim.codes) if (code < everyRow.length) everyRow[code]++;
  return { dim, sourceColumn, targetColumn, net: buildNetwork(dim, sourceColumn, targetColumn), everyRow };
}

export interface NodeTotals {
  out: Float64Array;
  in: Float64Array;
}

export function nodeTotals(network: Network, counts: ArrayLike<number>): NodeTotals {
  const out = new Float64Array(network.nodes.length);
  const into = new Float64Array(network.nodes.length);
  for (let code = 0; code < network.source.length; code++) {
    const n = counts[code] ?? 0;
    out[network.source[code]] += n;
    into[network.target[code]] += n;
  }
  return { out, in: into };
}

// Every pair that leaves or enters the node: what a click on it toggles.
export function pairsTouching(network: Network, node: number): number[] {
  const found: number[] = [];
  for (let code = 0; code < network.source.length; code++) {
    if (network.source[code] === node || network.target[code] === node) found.push(code);
  }
  return found;
}

export function pairName(network: Network, code: number): string {
  return `${network.nodes[network.source[code]]} → ${network.nodes[network.target[code]]}`;
}

// Labels longer than `limit` + 1 characters keep `limit` and an ellipsis.
export function cutLabel(text: string, limit: number): string {
  return text.length > limit + 1 ? `${text.slice(0, limit)}…` : text;
}
