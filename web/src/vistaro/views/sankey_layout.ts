// The sankey view's layout: sources in a left column, targets in a right
// one, each spread over the plot height by its current totals.

import type { Network } from './network_pairs';
import { stackFlows, type FlowBar, type FlowOut } from './flows';

export const SANKEY_BAR_WIDTH = 10;
const SANKEY_GAP = 4;

// A column's nodes: those with a baseline total on that side, the field's
// domain names first in its order, then the largest baseline total first
// (ties in order of appearance).
export function sankeyColumn(nodes: readonly string[], baselineTotal: ArrayLike<number>, domain: readonly string[] = []): number[] {
  const domainRank = new Map(domain.map((name, i) => [name, i] as const));
  const rank = (v: number) => domainRank.get(nodes[v]) ?? Infinity;
  const members = nodes.map((_, v) => v).filter((v) => (baselineTotal[v] ?? 0) > 0);
  return members.sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    if (ra !== rb) return ra < rb ? -1 : 1;
    if (ra !== Infinity) return 0;
    return (baselineTotal[b] ?? 0) - (baselineTotal[a] ?? 0) || a - b;
  });
}

export function columnInset(width: number): number {
  return Math.min(150, Math.max(60, 0.22 * width));
}

export interface SankeyBar extends FlowBar {
  node: number;
  total: number;
}

// The column's scale (pixels per row) and its bars: each bar as tall as its
// current total on that scale (at least 1 px, 0.5 px without rows), 4 px
// apart, at least 10 px of height for all of them together.
export function spreadColumn(members: readonly number[], totals: ArrayLike<number>, height: number): { scale: number; bars: SankeyBar[] } {
  const sum = members.reduce((s, v) => s + (totals[v] ?? 0), 0);
  const room = Math.max(10, height - SANKEY_GAP * (members.length - 1));
  const scale = sum > 0 ? room / sum : 0;
  let y = 0;
  const bars = members.map((node, rank) => {
    const total = totals[node] ?? 0;
    const barHeight = total > 0 ? Math.max(1, total * scale) : 0.5;
    const bar = { node, total, y, height: barHeight, rank };
    y += barHeight + SANKEY_GAP;
    return bar;
  });
  return { scale, bars };
}

export interface SankeyLayout {
  left: SankeyBar[];
  right: SankeyBar[];
  leftX: number; // left edge of the source bars
  rightX: number; // left edge of the target bars
  flows: FlowOut[];
}

// Flows take the smaller of the two columns' scales, so each flow's ends
// lie within both the bars it joins whatever the filters did to either side.
export function sankeyLayout(
  network: Network,
  columns: { left: readonly number[]; right: readonly number[] },
  counts: ArrayLike<number>,
  width: number,
  height: number,
): SankeyLayout {
  const out = new Float64Array(network.nodes.length);
  const into = new Float64Array(network.nodes.length);
  network.source.forEach((s, code) => {
    out[s] += counts[code] ?? 0;
    into[network.target[code]] += counts[code] ?? 0;
  });
  const left = spreadColumn(columns.left, out, height);
  const right = spreadColumn(columns.right, into, height);
  const leftBar = new Map(left.bars.map((b) => [b.node, b] as const));
  const rightBar = new Map(right.bars.map((b) => [b.node, b] as const));
  const flowsIn = [];
  for (let code = 0; code < network.source.length; code++) {
    const count = counts[code] ?? 0;
    const from = leftBar.get(network.source[code]);
    const to = rightBar.get(network.target[code]);
    if (count > 0 && from && to) flowsIn.push({ code, from, to, count });
  }
  const inset = columnInset(width);
  return {
    left: left.bars,
    right: right.bars,
    leftX: inset - SANKEY_BAR_WIDTH,
    rightX: width - inset,
    flows: stackFlows(flowsIn, Math.min(left.scale, right.scale)),
  };
}
