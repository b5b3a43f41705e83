// The layers view's layout: cycles broken by marking back edges, layers by
// longest path, order within a layer by barycentre sweeps, then bar sizes.

import type { Network } from './network_pairs';

// Pairs that close a cycle: a depth-first walk over the nodes in order
// marks an edge to a node still on the walk's stack. Iterative, so a long
// chain of nodes cannot overflow the call stack.
export function backEdges(network: Network): boolean[] {
  const n = network.nodes.length;
  const outgoing: number[][] = Array.from({ length: n }, () => []);
  network.source.forEach((s, code) => outgoing[s].push(code));
  const back = new Array<boolean>(network.source.length).fill(false);
  const state = new Uint8Array(n); // 0 unvisited, 1 on the stack, 2 done
  for (let start = 0; start < n; start++) {
    if (state[start] !== 0) continue;
    const stack: Array<{ node: number; next: number }> = [{ node: start, next: 0 }];
    state[start] = 1;
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const edges = outgoing[top.node];
      if (top.next === edges.length) {
        state[top.node] = 2;
        stack.pop();
        continue;
      }
      const code = edges[top.next++];
      const to = network.target[code];
      if (state[to] === 1) back[code] = true;
      else if (state[to] === 0) {
        state[to] = 1;
        stack.push({ node: to, next: 0 });
      }
    }
  }
  return back;
}

// Each node's longest path from a node without incoming pairs, over the
// pairs that are not back edges (they form no cycle, so this ends).
export function longestPathLayers(network: Network, back: readonly boolean[]): number[] {
  const n = network.nodes.length;
  const incoming = new Array<number>(n).fill(0);
  const outgoing: number[][] = Array.from({ length: n }, () => []);
  network.source.forEach((s, code) => {
    if (back[code]) return;
    outgoing[s].push(network.target[code]);
    incoming[network.target[code]]++;
  });
  const layer = new Array<number>(n).fill(0);
  const ready: number[] = [];
  for (let v = 0; v < n; v++) if (incoming[v] === 0) ready.push(v);
  for (let k = 0; k < ready.length; k++) {
    const v = ready[k];
    for (const w of outgoing[v]) {
      layer[w] = Math.max(layer[w], layer[v] + 1);
      if (--incoming[w] === 0) ready.push(w);
    }
  }
  return layer;
}

// Node order within each layer: order of appearance, then four sweeps (left
// to right, right to left, twice) moving each node to the mean position of
// its neighbours in the layer the sweep comes from.
export function orderLayers(network: Network, layerOf: readonly number[], placed: readonly boolean[]): number[][] {
  const count = placed.some((p) => p) ? Math.max(...layerOf.filter((_, v) => placed[v])) + 1 : 0;
  const layers: number[][] = Array.from({ length: count }, () => []);
  layerOf.forEach((l, v) => {
    if (placed[v]) layers[l].push(v);
  });
  const neighbours: number[][] = Array.from({ length: network.nodes.length }, () => []);
  network.source.forEach((s, code) => {
    const t = network.target[code];
    if (s === t) return;
    neighbours[s].push(t);
    neighbours[t].push(s);
  });
  const position = new Array<number>(network.nodes.length).fill(0);
  const remember = (layer: number[]) => layer.forEach((v, i) => (position[v] = i));
  layers.forEach(remember);
  const sweep = (l: number, from: number) => {
    const key = new Map<number, number>();
    for (const v of layers[l]) {
      const near = neighbours[v].filter((w) => placed[w] && layerOf[w] === from);
      key.set(v, near.length > 0 ? near.reduce((sum, w) => sum + position[w], 0) / near.length : position[v]);
    }
    // A stable sort keeps the earlier node first on equal means.
    layers[l] = [...layers[l]].sort((a, b) => key.get(a)! - key.get(b)!);
    remember(layers[l]);
  };
  for (let round = 0; round < 2; round++) {
    for (let l = 1; l < count; l++) sweep(l, l - 1);
    for (let l = count - 2; l >= 0; l--) sweep(l, l + 1);
  }
  return layers;
}

export interface LayeredNode {
  node: number;
  layer: number;
  x: number;
  y: number; // the bar's top
  height: number;
}

export interface LayeredLayout {
  back: boolean[];
  layers: number[][];
  nodes: Map<number, LayeredNode>;
  barWidth: number;
  scale: number; // pixels per row, for bars and flows alike
}

export const LAYER_BAR_WIDTH = 10;
const LAYER_GAP = 20;
const LABEL_ROOM = 14;

export function labelMargin(width: number): number {
  return Math.min(110, Math.max(50, 0.1 * width));
}

// Bars are sized by the baseline (max of out and in), so they keep their
// place while the filters change; only the flows on them follow the counts.
export function layeredLayout(
  network: Network,
  baselineOut: ArrayLike<number>,
  baselineIn: ArrayLike<number>,
  width: number,
  height: number,
): LayeredLayout {
  const back = backEdges(network);
  const layerOf = longestPathLayers(network, back);
  const size = network.nodes.map((_, v) => Math.max(baselineOut[v] ?? 0, baselineIn[v] ?? 0));
  const placed = network.nodes.map((_, v) => (baselineOut[v] ?? 0) + (baselineIn[v] ?? 0) > 0);
  const layers = orderLayers(network, layerOf, placed);
  const most = Math.max(1, ...layers.map((l) => l.length));
  const largestTotal = Math.max(0, ...layers.map((l) => l.reduce((sum, v) => sum + size[v], 0)));
  const k = largestTotal > 0 ? Math.max(0, (height - LABEL_ROOM - LAYER_GAP * (most - 1)) / largestTotal) : 0;
  const usable = width - labelMargin(width);
  const nodes = new Map<number, LayeredNode>();
  layers.forEach((members, l) => {
    const x = layers.length > 1 ? (l * (usable - LAYER_BAR_WIDTH)) / (layers.length - 1) : (usable - LAYER_BAR_WIDTH) / 2;
    const heights = members.map((v) => Math.max(2, size[v] * k));
    const total = heights.reduce((sum, h) => sum + h, 0) + LAYER_GAP * (members.length - 1);
    let y = LABEL_ROOM + (height - LABEL_ROOM - total) / 2;
    members.forEach((v, i) => {
      nodes.set(v, { node: v, layer: l, x, y, height: heights[i] });
      y += heights[i] + LAYER_GAP;
    });
  });
  return { back, layers, nodes, barWidth: LAYER_BAR_WIDTH, scale: k };
}
