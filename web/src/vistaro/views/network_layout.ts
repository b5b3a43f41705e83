// The 3-D network's layout: computed once per mount from the baseline
// counts, deterministic (no random start), so the same data gives the same
// picture on every mount.

import type { Network } from './network_pairs';

export const LAYOUT_ROUNDS = 300;
const GOLDEN_ANGLE = 2.399963229728653;
const CENTRE_PULL = 0.6;
const SPREAD_POWER = 0.55;

export interface Link {
  a: number;
  b: number;
  weight: number;
}

// Directed pairs in both directions between two nodes are one undirected
// link; pairs from a node to itself pull nothing and are left out.
export function undirectedLinks(network: Network, counts: ArrayLike<number>): Link[] {
  const summed = new Map<string, { a: number; b: number; count: number }>();
  for (let code = 0; code < network.source.length; code++) {
    const s = network.source[code];
    const t = network.target[code];
    if (s === t) continue;
    const a = Math.min(s, t);
    const b = Math.max(s, t);
    const key = `${a} ${b}`;
    const link = summed.get(key) ?? { a, b, count: 0 };
    link.count += counts[code] ?? 0;
    summed.set(key, link);
  }
  return [...summed.values()].map(({ a, b, count }) => ({ a, b, weight: 1 + Math.log(1 + count) }));
}

// Node h of n on the unit sphere, climbing from top to bottom.
export function spiralStart(n: number): Float64Array {
  const positions = new Float64Array(3 * n);
  for (let h = 0; h < n; h++) {
    const y = 1 - (2 * (h + 0.5)) / n;
    const radius = Math.sqrt(Math.max(0, 1 - y * y));
    const angle = h * GOLDEN_ANGLE;
    positions[3 * h] = radius * Math.cos(angle);
    positions[3 * h + 1] = y;
    positions[3 * h + 2] = radius * Math.sin(angle);
  }
  return positions;
}

// The length scale of the force rule.
export function spacing(n: number): number {
  return 2 / Math.cbrt(Math.max(1, n));
}

// One round of the force rule (round counts from 0): every node pushes every
// other away, links pull their ends together, a pull towards the centre
// keeps the cloud together; each node then moves along its total force by
// at most a step that shrinks with the rounds.
export function forceRound(positions: Float64Array, links: readonly Link[], round: number): void {
  const n = positions.length / 3;
  const a = spacing(n);
  const a2 = a * a;
  const force = new Float64Array(positions.length);
  for (let i = 0; i < n; i++) {
    for (let j = i + 1; j < n; j++) {
      const dx = positions[3 * i] - positions[3 * j];
      const dy = positions[3 * i + 1] - positions[3 * j + 1];
      const dz = positions[3 * i + 2] - positions[3 * j + 2];
      const push = a2 / (dx * dx + dy * dy + dz * dz + 0.000001);
      force[3 * i] += dx * push;
      force[3 * i + 1] += dy * push;
      force[3 * i + 2] += dz * push;
      force[3 * j] -= dx * push;
      force[3 * j + 1] -= dy * push;
      force[3 * j + 2] -= dz * push;
    }
  }
  for (const { a: i, b: j, weight } of links) {
    const dx = positions[3 * j] - positions[3 * i];
    const dy = positions[3 * j + 1] - positions[3 * i + 1];
    const dz = positions[3 * j + 2] - positions[3 * i + 2];
    const pull = (Math.sqrt(dx * dx + dy * dy + dz * dz) * weight) / a;
    force[3 * i] += dx * pull;
    force[3 * i + 1] += dy * pull;
    force[3 * i + 2] += dz * pull;
    force[3 * j] -= dx * pull;
    force[3 * j + 1] -= dy * pull;
    force[3 * j + 2] -= dz * pull;
  }
  const step = 0.12 * (1 - round / LAYOUT_ROUNDS) + 0.004;
  for (let i = 0; i < n; i++) {
    const fx = force[3 * i] - CENTRE_PULL * positions[3 * i];
    const fy = force[3 * i + 1] - CENTRE_PULL * positions[3 * i + 1];
    const fz = force[3 * i + 2] - CENTRE_PULL * positions[3 * i + 2];
    const length = Math.sqrt(fx * fx + fy * fy + fz * fz);
    const scale = length > step ? step / length : 1;
    positions[3 * i] += fx * scale;
    positions[3 * i + 1] += fy * scale;
    positions[3 * i + 2] += fz * scale;
  }
}

// Pulls the outer nodes in and spreads the crowded middle: distances are
// made relative to the farthest node and raised to the 0.55th power.
export function spreadRadially(positions: Float64Array): void {
  const n = positions.length / 3;
  let farthest = 0;
  for (let i = 0; i < n; i++) farthest = Math.max(farthest, Math.hypot(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]));
  if (!(farthest > 0)) return;
  for (let i = 0; i < n; i++) {
    const distance = Math.hypot(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    if (distance === 0) continue;
    const scale = Math.pow(distance / farthest, SPREAD_POWER) / distance;
    positions[3 * i] *= scale;
    positions[3 * i + 1] *= scale;
    positions[3 * i + 2] *= scale;
  }
}

// x, y, z per node, every node within the unit sphere.
export function networkLayout(nodeCount: number, links: readonly Link[]): Float64Array {
  const positions = spiralStart(nodeCount);
  for (let round = 0; round < LAYOUT_ROUNDS; round++) forceRound(positions, links, round);
  spreadRadially(positions);
  return positions;
}
