import type { CategoricalDimension, FilterOp, NominalColumn, ViewContext, ViewSpec } from '../../../web/src/vistaro/types';
import { createChooser } from '../../../web/src/vistaro/views/view_parts';
import { choiceFilter, isShown, toggleChoice } from '../../../web/src/vistaro/views/choice';
import { jitter, jitteredY } from '../../../web/src/vistaro/views/jitter';
import { buildNetwork, cutLabel, nodeTotals, pairsTouching, type Network } from '../../../web/src/vistaro/views/network_pairs';
import { forceRound, networkLayout, spiralStart, undirectedLinks } from '../../../web/src/vistaro/views/network_layout';
import { backEdges, layeredLayout, longestPathLayers, orderLayers } from '../../../web/src/vistaro/views/layered_layout';
import { sankeyColumn, sankeyLayout } from '../../../web/src/vistaro/views/sankey_layout';
import { arcNodeOrder, arcPath, arcPositions } from '../../../web/src/vistaro/views/arc_layout';
import { bandCell, cellFill, cellShowsCount, cellTextColour, cellsInColumn, cellsInRow, fitLabel, matrixCells } from '../../../web/src/vistaro/views/matrix_layout';
import { intervalLayout, intervalThickness, overlapRanges } from '../../../web/src/vistaro/views/interval_layout';

function nominal(name: string, values: string[]): NominalColumn {
  const labels: string[] = [];
  const codes = Uint32Array.from(values, (v) => {
    const at = labels.indexOf(v);
    if (at >= 0) return at;
    labels.push(v);
    return labels.length - 1;
  });
  return { kind: 'nominal', name, codes, labels };
}

// The pair dimension as the mount builds it: distinct (source, target) code
// pairs in the order first met.
function pairDimension(source: NominalColumn, target: NominalColumn): CategoricalDimension {
  const pairs: Array<[number, number]> = [];
  const codes = new Uint32Array(source.codes.length);
  for (let r = 0; r < codes.length; r++) {
    let at = pairs.findIndex(([s, t]) => s === source.codes[r] && t === target.codes[r]);
    if (at < 0) at = pairs.push([source.codes[r], target.codes[r]]) - 1;
    codes[r] = at;
  }
  return { kind: 'categorical', index: 0, fields: ['s', 't'], codes, cardinality: pairs.length, pairs };
}

function network(edges: Array<[string, string]>): { net: Network; dim: CategoricalDimension } {
  const source = nominal('s', edges.map((e) => e[0]));
  const target = nominal('t', edges.map((e) => e[1]));
  const dim = pairDimension(source, target);
  return { net: buildNetwork(dim, source, target), dim };
}

function pairCounts(dim: CategoricalDimension, keep: (row: number) => boolean = () => true): Uint32Array {
  const counts = new Uint32Array(dim.cardinality);
  dim.codes.forEach((code, row) => {
    if (keep(row)) counts[code]++;
  });
  return counts;
}

describe('choice set', () => {
  it.each([
    ['adds a group to an empty set', [], [1, 2], [1, 2]],
    ['adds the missing members of a partly chosen group', [1, 5], [1, 2], [1, 2, 5]],
    ['removes a group that is all chosen', [1, 2, 5], [1, 2], [5]],
    ['leaves the set alone for an empty group', [3], [], [3]],
  ])('%s', (_name, before, group, after) => {
    expect([...toggleChoice(new Set(before), group)].sort((a, b) => a - b)).toEqual(after);
  });

  it('filters by the chosen codes and clears when nothing is chosen', () => {
    expect(choiceFilter(4, new Set([7, 2]))).toEqual({ dim: 4, codes: [2, 7] });
    expect(choiceFilter(4, new Set())).toEqual({ dim: 4, clear: true });
  });

  it('shows everything while nothing is chosen, then only the chosen', () => {
    expect(isShown(new Set(), 3)).toBe(true);
    expect(isShown(new Set([1]), 3)).toBe(false);
    expect(isShown(new Set([1, 3]), 3)).toBe(true);
  });
});

describe('a click-to-filter view\'s chosen set', () => {
  function chooser(brush: string | undefined) {
    const sent: FilterOp[] = [];
    let redraws = 0;
    const dim: CategoricalDimension = { kind: 'categorical', index: 7, fields: ['a', 'b'], codes: new Uint32Array(), cardinality: 3 };
    const context = {
      view: { id: 'm', type: 'matrix', brush } as ViewSpec,
      dims: [dim],
      filter: (op: FilterOp) => sent.push(op),
    } as unknown as ViewContext;
    const made = createChooser(context, 'a × b', (code) => ['p', 'q', 'r'][code], () => redraws++);
    return { made, sent, redraws: () => redraws };
  }

  it('filters its dimension by the chosen codes and names them in the summary', () => {
    const { made, sent, redraws } = chooser('select');
    made.toggle([2, 0]);
    expect(sent).toEqual([{ dim: 7, codes: [0, 2] }]);
    expect(made.summary()).toEqual([{ view: 'm', field: 'a × b', values: ['p', 'r'] }]);
    expect(made.shown(1)).toBe(false);
    made.toggle([0, 2]);
    expect(sent[1]).toEqual({ dim: 7, clear: true });
    expect(made.summary()).toEqual([]);
    expect(redraws()).toBe(2);
  });

  it('takes no click with brush "none"', () => {
    const { made, sent } = chooser('none');
    expect(made.clickable).toBe(false);
    made.toggle([1]);
    expect(sent).toEqual([]);
    expect(made.shown(1)).toBe(true);
  });

  it('forgets its choice on reset without filtering', () => {
    const { made, sent } = chooser(undefined);
    made.toggle([1]);
    made.reset();
    expect(sent).toHaveLength(1);
    expect(made.chosen().size).toBe(0);
  });
});

describe('strip jitter', () => {
  // An independent reading of ((i + 1) × 2654435761 mod 2^32) / 2^32 − 0.5.
  const exact = (i: number) => Number((BigInt(i + 1) * 2654435761n) % 4294967296n) / 4294967296 - 0.5;

  it.each([0, 1, 2, 99, 65535, 1_000_000, 4294967294])('row %i lands where the hash puts it', (row) => {
    expect(jitter(row)).toBe(exact(row));
    expect(jitter(row)).toBeGreaterThanOrEqual(-0.5);
    expect(jitter(row)).toBeLessThan(0.5);
  });

  it('puts a row at its band centre plus 0.7 of the band times the hash', () => {
    expect(jitteredY(0, 100, 30)).toBeCloseTo(100 + 0.7 * 30 * (2654435761 / 4294967296 - 0.5), 12);
  });
});

describe('network pairs', () => {
  it('names nodes in the order first met, source before target, and merges a name used on both sides', () => {
    const { net, dim } = network([
      ['b', 'a'],
      ['a', 'c'],
      ['b', 'a'],
      ['c', 'b'],
    ]);
    expect(net.nodes).toEqual(['b', 'a', 'c']);
    expect(net.source).toEqual([0, 1, 2]);
    expect(net.target).toEqual([1, 2, 0]);
    const totals = nodeTotals(net, pairCounts(dim));
    expect([...totals.out]).toEqual([2, 1, 1]);
    expect([...totals.in]).toEqual([1, 2, 1]);
    expect(pairsTouching(net, 1)).toEqual([0, 1]);
  });

  it.each([
    ['abc', 3, 'abc'],
    ['abcd', 3, 'abcd'],
    ['abcde', 3, 'abc…'],
  ])('cuts %s at %i characters only beyond one more', (text, limit, cut) => {
    expect(cutLabel(text, limit)).toBe(cut);
  });
});

describe('arc', () => {
  const { net, dim } = network([
    ['x', 'y'],
    ['x', 'z'],
    ['y', 'z'],
    ['x', 'y'],
  ]);

  it('toggles all pairs of a node: none chosen → all, all chosen → none, and again all', () => {
    const pairsOfX = pairsTouching(net, net.nodes.indexOf('x'));
    expect(pairsOfX).toEqual([0, 1]);
    const first = toggleChoice(new Set(), pairsOfX);
    expect([...first]).toEqual([0, 1]);
    const second = toggleChoice(first, pairsOfX);
    expect(second.size).toBe(0);
    expect([...toggleChoice(second, pairsOfX)]).toEqual([0, 1]);
  });

  it.each([
    ['count', ['x', 'y', 'z']],
    ['name', ['x', 'y', 'z']],
    ['data', ['x', 'y', 'z']],
  ] as const)('orders nodes by %s', (order, names) => {
    const totals = nodeTotals(net, pairCounts(dim));
    const sum = net.nodes.map((_, v) => totals.out[v] + totals.in[v]);
    expect(arcNodeOrder(net.nodes, sum, order).map((v) => net.nodes[v])).toEqual(names);
  });

  it('breaks count ties by name and tells the orders apart', () => {
    const nodes = ['m', 'b', 'a', 'z'];
    const totals = [1, 5, 5, 2];
    expect(arcNodeOrder(nodes, totals, 'count').map((v) => nodes[v])).toEqual(['a', 'b', 'z', 'm']);
    expect(arcNodeOrder(nodes, totals, 'name').map((v) => nodes[v])).toEqual(['a', 'b', 'm', 'z']);
    expect(arcNodeOrder(nodes, totals, 'data').map((v) => nodes[v])).toEqual(nodes);
  });

  it('spreads nodes with half a step at both ends and bows every arc upwards', () => {
    expect([...arcPositions([2, 0, 1], 300)]).toEqual([
      [2, 50],
      [0, 150],
      [1, 250],
    ]);
    // Widest arc (half the width apart on each side) reaches the top: ry = line y.
    expect(arcPath(0, 400, 100, 400)).toBe('M0,100A200,100 0 0 1 400,100');
    expect(arcPath(400, 0, 100, 400)).toBe('M400,100A200,100 0 0 0 0,100');
  });
});

describe('network3d layout', () => {
  const edges: Array<[string, string]> = [
    ['a', 'b'],
    ['b', 'c'],
    ['c', 'a'],
    ['c', 'd'],
    ['d', 'e'],
    ['e', 'd'],
    ['f', 'a'],
  ];

  it('is the same, to the bit, on every run', () => {
    const { net, dim } = network(edges);
    const links = undirectedLinks(net, pairCounts(dim));
    expect(networkLayout(net.nodes.length, links)).toEqual(networkLayout(net.nodes.length, links));
  });

  it('puts the farthest node on the unit sphere and every node within it', () => {
    const { net, dim } = network(edges);
    const p = networkLayout(net.nodes.length, undirectedLinks(net, pairCounts(dim)));
    const distances = net.nodes.map((_, i) => Math.hypot(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
    expect(Math.max(...distances)).toBeCloseTo(1, 12);
    for (const d of distances) expect(d).toBeLessThanOrEqual(1 + 1e-12);
  });

  it('joins the two directions of a pair into one link weighing 1 + log(1 + count)', () => {
    const { net, dim } = network(edges.concat([['d', 'e']]));
    const links = undirectedLinks(net, pairCounts(dim));
    const de = links.find((l) => net.nodes[l.a] === 'd' && net.nodes[l.b] === 'e');
    expect(de?.weight).toBeCloseTo(1 + Math.log(1 + 3), 12);
    expect(links).toHaveLength(6);
  });

  it('starts on the golden-angle spiral', () => {
    const p = spiralStart(2);
    expect([...p.slice(0, 3)]).toEqual([Math.sqrt(0.75), 0.5, 0]);
    expect(p[4]).toBe(-0.5);
    expect(Math.atan2(p[5], p[3])).toBeCloseTo(2.399963229728653, 12);
  });

  it('moves a lone node towards the centre and places it at distance 1 in its start direction', () => {
    const p = networkLayout(1, []);
    expect(p[0]).toBeCloseTo(1, 12);
    expect(p[1]).toBe(0);
    expect(p[2]).toBe(0);
  });

  it('works one round of two linked nodes out by hand', () => {
    // Nodes at (±0.5, 0, 0): a = 2 / ∛2, distance 1, weight 1 + log 2.
    const p = new Float64Array([0.5, 0, 0, -0.5, 0, 0]);
    const a = 2 / Math.cbrt(2);
    const push = (a * a) / (1 + 0.000001);
    const pull = (1 + Math.log(2)) / a;
    const force = push - pull - 0.6 * 0.5; // on the first node, along +x
    const step = 0.124; // 0.12 × (1 − 0/300) + 0.004
    forceRound(p, [{ a: 0, b: 1, weight: 1 + Math.log(2) }], 0);
    const moved = Math.sign(force) * Math.min(Math.abs(force), step);
    expect(p[0]).toBeCloseTo(0.5 + moved, 12);
    expect(p[3]).toBeCloseTo(-0.5 - moved, 12);
    expect([p[1], p[2], p[4], p[5]]).toEqual([0, 0, 0, 0]);
  });
});

describe('layers', () => {
  it('marks exactly one pair of a → b → c → a as a back edge, the one closing the walk', () => {
    const { net } = network([
      ['a', 'b'],
      ['b', 'c'],
      ['c', 'a'],
    ]);
    const back = backEdges(net);
    expect(back).toEqual([false, false, true]);
    expect(longestPathLayers(net, back)).toEqual([0, 1, 2]);
  });

  it.each([
    ['a chain without cycles has none', [['a', 'b'], ['b', 'c']], [false, false]],
    ['a pair to itself is one', [['a', 'a'], ['a', 'b']], [true, false]],
    ['two separate cycles have one each', [['a', 'b'], ['b', 'a'], ['c', 'd'], ['d', 'c']], [false, true, false, true]],
    ['a shortcut is no cycle', [['a', 'b'], ['b', 'c'], ['a', 'c']], [false, false, false]],
  ] as Array<[string, Array<[string, string]>, boolean[]]>)('back edges: %s', (_name, edges, expected) => {
    expect(backEdges(network(edges).net)).toEqual(expected);
  });

  it('layers by the longest path, not the shortest', () => {
    const { net } = network([
      ['a', 'c'],
      ['a', 'b'],
      ['b', 'c'],
    ]);
    expect(longestPathLayers(net, backEdges(net))).toEqual([0, 2, 1]);
  });

  it('reorders a layer by the barycentres of its neighbours', () => {
    // x hangs under b and y under a, but x came first: the sweeps uncross them.
    const net: Network = { nodes: ['a', 'b', 'x', 'y'], source: [0, 1], target: [3, 2] };
    const layers = orderLayers(net, longestPathLayers(net, backEdges(net)), [true, true, true, true]);
    expect(layers.map((l) => l.map((v) => net.nodes[v]))).toEqual([
      ['a', 'b'],
      ['y', 'x'],
    ]);
  });

  it('keeps a node without neighbours in the previous layer at its place', () => {
    const net: Network = { nodes: ['a', 'b', 'c', 'x', 'y'], source: [0, 1, 2], target: [4, 3, 2] };
    const layers = orderLayers(net, [0, 0, 0, 1, 1], [true, true, true, true, true]);
    expect(layers[1].map((v) => net.nodes[v])).toEqual(['y', 'x']);
    expect(layers[0].map((v) => net.nodes[v])).toEqual(['a', 'b', 'c']);
  });

  it('sizes bars by baseline and keeps the tallest layer within the plot', () => {
    const { net, dim } = network([
      ['a', 'b'],
      ['a', 'c'],
      ['a', 'c'],
      ['b', 'c'],
    ]);
    const totals = nodeTotals(net, pairCounts(dim));
    const layout = layeredLayout(net, totals.out, totals.in, 600, 200);
    const a = layout.nodes.get(0)!;
    const c = layout.nodes.get(2)!;
    expect(a.layer).toBe(0);
    expect(c.layer).toBe(2);
    // Each layer holds one node, the largest max(out, in) is 3: k = (200 − 14) / 3.
    expect(a.height).toBeCloseTo(186, 9);
    expect(a.y).toBeCloseTo(14, 9);
    expect(layout.nodes.get(1)!.height).toBeCloseTo(62, 9);
  });
});

describe('sankey', () => {
  // Two sources, three targets; the filter keeps only the rows into "t1",
  // which shrinks the right column far more than the left one.
  const edges: Array<[string, string]> = [
    ['s1', 't1'],
    ['s1', 't2'],
    ['s1', 't2'],
    ['s2', 't3'],
    ['s2', 't1'],
    ['s2', 't3'],
    ['s2', 't3'],
    ['s2', 't1'],
    ['s2', 't3'],
  ];
  const { net, dim } = network(edges);
  const targets = nominal('t', edges.map((e) => e[1]));
  const baseline = nodeTotals(net, pairCounts(dim));

  it('orders a column by the domain first, then the largest baseline total', () => {
    expect(sankeyColumn(net.nodes, baseline.out).map((v) => net.nodes[v])).toEqual(['s2', 's1']);
    expect(sankeyColumn(net.nodes, baseline.in, ['t2']).map((v) => net.nodes[v])).toEqual(['t2', 't3', 't1']);
  });

  it.each([
    ['with every row', () => true],
    ['after a filter that keeps only the rows into t1', (r: number) => targets.labels[targets.codes[r]] === 't1'],
    ['after a filter that keeps one row', (r: number) => r === 4],
  ])('keeps each flow within both bars it joins %s', (_name, keep) => {
    const columns = { left: sankeyColumn(net.nodes, baseline.out), right: sankeyColumn(net.nodes, baseline.in) };
    const counts = pairCounts(dim, keep);
    const layout = sankeyLayout(net, columns, counts, 500, 300);
    expect(layout.flows.length).toBe([...counts].filter((n) => n > 0).length);
    for (const flow of layout.flows) {
      const from = layout.left.find((b) => b.node === net.source[flow.code])!;
      const to = layout.right.find((b) => b.node === net.target[flow.code])!;
      expect(flow.y0 - flow.thickness / 2).toBeGreaterThanOrEqual(from.y - 1e-9);
      expect(flow.y0 + flow.thickness / 2).toBeLessThanOrEqual(from.y + from.height + 1e-9);
      expect(flow.y1 - flow.thickness / 2).toBeGreaterThanOrEqual(to.y - 1e-9);
      expect(flow.y1 + flow.thickness / 2).toBeLessThanOrEqual(to.y + to.height + 1e-9);
    }
  });

  it('stacks a bar\'s flows without overlap, in the order of the other column', () => {
    const columns = { left: sankeyColumn(net.nodes, baseline.out), right: sankeyColumn(net.nodes, baseline.in) };
    const layout = sankeyLayout(net, columns, pairCounts(dim), 500, 300);
    const s2 = net.nodes.indexOf('s2');
    const fromS2 = layout.flows.filter((f) => net.source[f.code] === s2).sort((a, b) => a.y0 - b.y0);
    // The right column reads t3 (4 rows), t1 (3), t2 (2): s2 → t3 is above s2 → t1.
    expect(fromS2.map((f) => net.nodes[net.target[f.code]])).toEqual(['t3', 't1']);
    expect(fromS2[0].y0 + fromS2[0].thickness / 2).toBeCloseTo(fromS2[1].y0 - fromS2[1].thickness / 2, 9);
  });

  it('gives a node without current rows a half-pixel bar', () => {
    const columns = { left: sankeyColumn(net.nodes, baseline.out), right: sankeyColumn(net.nodes, baseline.in) };
    const layout = sankeyLayout(net, columns, pairCounts(dim, (r) => r === 0), 500, 300);
    expect(layout.left.find((b) => net.nodes[b.node] === 's2')!.height).toBe(0.5);
  });
});

describe('matrix', () => {
  // Blues at 0.15 + 0.85 × count / largest; white text above 0.45 of the largest.
  it.each([
    [8, 'rgb(8, 48, 107)', '#ffffff'],
    [4, 'rgb(83, 157, 204)', '#ffffff'],
    [3, 'rgb(120, 181, 216)', '#1d1f24'],
    [1, 'rgb(194, 218, 237)', '#1d1f24'],
    [0, null, '#1d1f24'],
  ])('a cell of %d rows when the largest has 8 is filled %s with %s text', (count, fill, text) => {
    expect(cellFill(count, 8)).toBe(fill);
    expect(cellTextColour(count, 8)).toBe(text);
  });

  it.each([
    [26, 13, true],
    [25.9, 20, false],
    [40, 12.9, false],
  ])('a cell %d × %d px shows its count: %s', (w, h, shows) => {
    expect(cellShowsCount(w, h)).toBe(shows);
  });

  it('toggles a column or a row of the cells met in the data', () => {
    const cells = matrixCells([
      [0, 0],
      [1, 0],
      [0, 2],
      [1, 1],
    ]);
    expect(cellsInColumn(cells, 0)).toEqual([0, 2]);
    expect(cellsInRow(cells, 0)).toEqual([0, 1]);
    expect(cellsInRow(cells, 3)).toEqual([]);
  });

  it.each([
    ['short', 70, 'short'],
    ['a long name', 35, 'a lo…'],
    ['abc', 7, '…'],
  ])('fits x label %s into %d px', (text, width, fitted) => {
    expect(fitLabel(text, width)).toBe(fitted);
  });

  it('leaves a gap of 0.04 of a step between cells', () => {
    const a = bandCell(0, 4, 100);
    const b = bandCell(1, 4, 100);
    expect(b.start - (a.start + a.size)).toBeCloseTo(1, 12);
  });
});

describe('interval', () => {
  const lows = Float64Array.from([5, 1, NaN, 2, 9, 3, 7]);
  const highs = Float64Array.from([6, 4, 3, 2, 12, 5, 7]);
  const label = nominal('l', ['b', 'a', 'a', 'a', 'b', 'b', 'c']);

  it('leaves out rows without a low or high and orders by label, low, row', () => {
    const layout = intervalLayout(lows, highs, label);
    expect(layout.order).toEqual([5, 0, 4, 1, 3, 6]);
  });

  it('with scale per label gives each band its own scale over its rows', () => {
    const layout = intervalLayout(lows, highs, label);
    expect(layout.bands.map((b) => [label.labels[b.label], b.first, b.count, b.domain])).toEqual([
      ['b', 0, 3, [3, 12]],
      ['a', 3, 2, [1, 4]],
      // One row of equal ends: one unit either side.
      ['c', 5, 1, [6, 8]],
    ]);
    expect(layout.shared).toEqual([1, 12]);
  });

  it('without a label puts every row in one band', () => {
    const layout = intervalLayout(lows, highs);
    expect(layout.order).toEqual([1, 3, 5, 0, 6, 4]);
    expect(layout.bands).toEqual([{ label: -1, first: 0, count: 6, domain: [1, 12] }]);
  });

  it('keeps the rows that overlap a brushed range by one range on low and one on high', () => {
    const spans: Array<[number, number]> = [[1, 3], [4, 6], [7, 9], [3.5, 3.5], [0, 20]];
    const { low, high } = overlapRanges(3.5, 7);
    const kept = spans.flatMap(([lo, hi], row) => (lo >= low[0] && lo <= low[1] && hi >= high[0] && hi <= high[1] ? [row] : []));
    expect(kept).toEqual([1, 2, 3, 4]);
  });

  it.each([
    [300, 10, 6],
    [300, 100, 1.8],
    [300, 1000, 1],
  ])('draws lines of %d px over %d rows %d px thick', (height, rows, thickness) => {
    expect(intervalThickness(height, rows)).toBeCloseTo(thickness, 12);
  });
});
