// The arc view's layout: nodes on one horizontal line, each pair an
// elliptical arc above it.

export type ArcOrder = 'count' | 'name' | 'data';

function byName(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// "count": largest baseline out plus in total first, ties by name; "name":
// by name; "data": as first met.
export function arcNodeOrder(nodes: readonly string[], totals: ArrayLike<number>, order: ArcOrder = 'count'): number[] {
  const all = nodes.map((_, v) => v);
  if (order === 'data') return all;
  if (order === 'name') return all.sort((a, b) => byName(nodes[a], nodes[b]) || a - b);
  return all.sort((a, b) => (totals[b] ?? 0) - (totals[a] ?? 0) || byName(nodes[a], nodes[b]) || a - b);
}

// x of each node (indexed by node), spread evenly with half a step of space
// at both ends.
export function arcPositions(order: readonly number[], width: number): Map<number, number> {
  const step = width / Math.max(1, order.length);
  return new Map(order.map((node, i) => [node, (i + 0.5) * step] as const));
}

export function arcLineY(plotHeight: number): number {
  return Math.max(40, plotHeight - 92);
}

// From the source to the target: horizontal radius half their distance,
// vertical radius scaled so the widest arc just reaches the top; the sweep
// flips with the direction so every arc bows upwards.
export function arcPath(xSource: number, xTarget: number, lineY: number, width: number): string {
  const rx = Math.abs(xTarget - xSource) / 2;
  const ry = (rx * lineY) / Math.max(1, width / 2);
  const sweep = xSource < xTarget ? 1 : 0;
  return `M${xSource},${lineY}A${rx},${ry} 0 0 ${sweep} ${xTarget},${lineY}`;
}

// A square-root scale from 0..domainMax onto lo..hi.
export function sqrtScale(value: number, domainMax: number, lo: number, hi: number): number {
  if (!(domainMax > 0)) return lo;
  return lo + (hi - lo) * Math.sqrt(Math.max(0, Math.min(1, value / domainMax)));
}

export function arcStrokeWidth(count: number, largestBaseline: number): number {
  return Math.max(1, sqrtScale(count, largestBaseline, 0, 12));
}

export function arcNodeRadius(total: number, largestTotal: number): number {
  return sqrtScale(total, largestTotal, 2.5, 9);
}
