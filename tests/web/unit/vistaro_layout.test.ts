import { allocate, pairCodes } from '../../../web/src/vistaro/allocate';
import {
  countsAgainstBaseline,
  cutLabel,
  labelColumnWidth,
  markOpacity,
  nominalColours,
  roundedDomain,
  rowColours,
  tickCount,
  tickLabeller,
  viridisAt,
  DEFAULT_PALETTE,
} from '../../../web/src/vistaro/frame';
import { columnWidth, layoutColumns, resizeRebuilds, statusText, viewHeight, viewSpan, viewWidth } from '../../../web/src/vistaro/layout';
import { passStyle, relativePositions } from '../../../web/src/vistaro/points_gl';
import { parseCssRgb } from '../../../web/src/vistaro/colours';
import { legendEntries } from '../../../web/src/vistaro/legend';
import { histogramBarWidth } from '../../../web/src/vistaro/views/histogram';
import { chosenCodes, stackSegments } from '../../../web/src/vistaro/views/bars';
import { densityPixels } from '../../../web/src/vistaro/views/density';
import { nominalColumn, quantitativeColumn } from '../../../web/src/vistaro/table';
import type { ChartSpec, Table, ViewSpec } from '../../../web/src/vistaro/types';

function table(rows: number, columns: Table['columns'] extends Map<string, infer C> ? C[] : never): Table {
  return { rows, columns: new Map(columns.map((c) => [c.name, c])) };
}

const t = table(4, [
  quantitativeColumn('a', Float64Array.from([1, 2, 3, 4])),
  quantitativeColumn('b', Float64Array.from([4, 3, 2, 1])),
  nominalColumn('k', ['x', 'y', 'x', 'z']),
  nominalColumn('m', ['p', 'p', 'q', 'p']),
]);

const specOf = (views: Array<Partial<ViewSpec>>, extra: Partial<ChartSpec> = {}): ChartSpec => ({
  data: { columns: 'external' },
  views: views.map((v, i) => ({ id: `v${i}`, type: 'scatter', ...v }) as ViewSpec),
  ...extra,
});

describe('dimension allocation', () => {
  it('gives each view its own dimensions and groups, in order, then the key', () => {
    const a = allocate(
      specOf(
        [
          { type: 'scatter', x: 'a', y: 'b' },
          { type: 'scatter', x: 'a', y: 'b', brush: 'none' },
          { type: 'histogram', field: 'a', bins: 8 },
          { type: 'bars', field: 'k' },
          { type: 'density', x: 'a', y: 'b', bins: [4, 5] },
          { type: 'strip', x: 'a', y: 'k' },
          { type: 'interval', low: 'a', high: 'b', scale: 'label', brush: 'none' },
          { type: 'scatter3d', x: 'a', y: 'b', z: 'a' },
        ],
        { key: 'k' },
      ),
      t,
    );
    expect(a.dims.map((d) => (d.kind === 'numeric' ? d.field : d.fields.join('+')))).toEqual(['a', 'b', 'a', 'k', 'a', 'b', 'a', 'k']);
    expect(a.dims.map((d) => d.index)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(a.groups).toEqual([
      { kind: 'histogram', dim: 2, bins: 8 },
      { kind: 'category', dim: 3 },
      { kind: 'grid', x: 4, y: 5, xBins: 4, yBins: 5 },
    ]);
    expect(a.views.map((v) => [v.dims.length, v.group])).toEqual([[2, null], [0, null], [1, 0], [1, 1], [2, 2], [1, null], [0, null], [0, null]]);
    expect(a.key?.index).toBe(7);
  });

  it('uses the default bins', () => {
    const a = allocate(specOf([{ type: 'histogram', field: 'a' }, { type: 'density', x: 'a', y: 'b' }]), t);
    expect(a.groups).toEqual([
      { kind: 'histogram', dim: 0, bins: 60 },
      { kind: 'grid', x: 1, y: 2, xBins: 128, yBins: 128 },
    ]);
  });

  it('numbers the pairs of two fields as first met', () => {
    const { codes, pairs } = pairCodes(t.columns.get('k') as never, t.columns.get('m') as never, 4);
    expect(Array.from(codes)).toEqual([0, 1, 2, 3]);
    expect(pairs).toEqual([[0, 0], [1, 0], [0, 1], [2, 0]]);
    const again = pairCodes(nominalColumn('s', ['a', 'b', 'a', 'a']), nominalColumn('d', ['b', 'a', 'b', 'b']), 4);
    expect(Array.from(again.codes)).toEqual([0, 1, 0, 0]);
    expect(again.pairs).toEqual([[0, 0], [1, 1]]);
  });

  it('stacked bars, matrices and network views count pairs', () => {
    const a = allocate(specOf([{ type: 'bars', field: 'k', color: 'm' }, { type: 'matrix', x: 'k', y: 'm' }, { type: 'sankey', source: 'k', target: 'm' }]), t);
    expect(a.dims.map((d) => d.kind === 'categorical' && d.cardinality)).toEqual([4, 4, 4]);
    expect(a.groups).toEqual([{ kind: 'category', dim: 0 }, { kind: 'category', dim: 1 }, { kind: 'category', dim: 2 }]);
  });

  it('refuses more than 32 dimensions', () => {
    const views = Array.from({ length: 17 }, () => ({ type: 'scatter' as const, x: 'a', y: 'b' }));
    expect(() => allocate(specOf(views), t)).toThrow(
      'this spec needs 34 crossfilter dimensions; the limit is 32 (each brushing view uses one per brushed field)',
    );
    expect(allocate(specOf(views.slice(0, 11)), t).dims).toHaveLength(22);
  });
});

describe('layout', () => {
  it.each([
    [1, undefined, 1],
    [5, undefined, 3],
    [5, 4, 4],
  ])('%i views with layout columns %s use %i columns', (views, columns, expected) => {
    const spec = specOf(Array.from({ length: views }, () => ({})), columns ? { layout: { columns } } : {});
    expect(layoutColumns(spec)).toBe(expected);
  });

  it.each([
    [1000, 3, 1, (1000 - 24) / 3 - 2],
    [1000, 3, 2, (2 * (1000 - 24)) / 3 + 12 - 2],
    [200, 2, 1, (320 - 12) / 2 - 2],
    [1000, 1, 1, 998],
  ])('an element %i px wide in %i columns gives a view spanning %i a width of %d', (width, columns, span, expected) => {
    expect(viewWidth(width, columns, span)).toBeCloseTo(expected, 9);
  });

  it('keeps a span within the layout', () => {
    expect(viewSpan({ id: 'a', type: 'scatter', span: 5 }, 3)).toBe(3);
    expect(viewSpan({ id: 'a', type: 'scatter', span: 1.7 }, 3)).toBe(1);
    expect(viewSpan({ id: 'a', type: 'scatter' }, 3)).toBe(1);
    expect(columnWidth(0, 1)).toBe(320);
  });

  it.each([
    [{ type: 'scatter' }, 320],
    [{ type: 'histogram' }, 200],
    [{ type: 'bars', field: 'k' }, 120],
    [{ type: 'density' }, 300],
    [{ type: 'scatter3d' }, 360],
    [{ type: 'strip', y: 'k' }, 120],
    [{ type: 'interval', label: 'k' }, 120],
    [{ type: 'matrix', x: 'k', y: 'k' }, 80],
    [{ type: 'arc' }, 300],
    [{ type: 'scatter', height: 99 }, 99],
  ] as Array<[Partial<ViewSpec>, number]>)('a %j view is %i px high', (view, height) => {
    expect(viewHeight({ id: 'v', ...view } as ViewSpec, t)).toBe(height);
  });

  it('grows bars and strips with their categories, up to a ceiling', () => {
    const many = table(40, [nominalColumn('c', Array.from({ length: 40 }, (_, i) => `c${i}`))]);
    expect(viewHeight({ id: 'v', type: 'bars', field: 'c' }, many)).toBe(420);
    expect(viewHeight({ id: 'v', type: 'strip', x: 'a', y: 'c' }, many)).toBe(480);
    expect(viewHeight({ id: 'v', type: 'interval', low: 'a', high: 'a', label: 'c' }, many)).toBe(520);
    expect(viewHeight({ id: 'v', type: 'matrix', x: 'c', y: 'c' }, many)).toBe(480);
    const ten = table(10, [nominalColumn('c', Array.from({ length: 10 }, (_, i) => `c${i}`))]);
    expect(viewHeight({ id: 'v', type: 'bars', field: 'c' }, ten)).toBe(220);
    expect(viewHeight({ id: 'v', type: 'matrix', x: 'c', y: 'c' }, ten)).toBe(260);
  });

  it('writes the status with grouping, and the crossfilter time after a filter', () => {
    expect(statusText(1234, 56789, null, 'en-US')).toBe('1,234 of 56,789 rows selected');
    expect(statusText(3, 10, 0.04, 'en-US')).toBe('3 of 10 rows selected · crossfilter 0.0 ms');
    expect(statusText(3, 10, 12.345, 'de-DE')).toBe('3 of 10 rows selected · crossfilter 12,3 ms');
  });

  it.each([
    [800, 810, false],
    [800, 790, false],
    [800, 819.5, false],
    [800, 820, true],
    [800, 770, true],
  ])('from %i px to %i px rebuilds: %s', (before, after, rebuilds) => {
    expect(resizeRebuilds(before, after)).toBe(rebuilds);
  });
});

describe('the panel frame', () => {
  it.each([
    [0, 90, 2],
    [200, 90, 2],
    [300, 90, 3],
    [900, 90, 10],
    [300, 45, 7],
  ])('%i px at one tick per %i px gives %i ticks', (px, per, n) => expect(tickCount(px, per)).toBe(n));

  it.each([
    [[2, 5], [2, 5]],
    [[3, 3], [2.5, 3.5]],
    // Values apart only in their last digits read as one value.
    [[0.9999999995468, 0.999999999548], [0.4999999995474, 1.4999999995474]],
    [[12000, 12000.001], [11999.5005, 12000.5005]],
    [[0.999, 1], [0.999, 1]],
    [[NaN, 1], [0, 1]],
  ])('the extent %j takes the domain %j', (extent, domain) => {
    const [lo, hi] = roundedDomain(extent as [number, number]);
    expect(lo).toBeCloseTo(domain[0], 9);
    expect(hi).toBeCloseTo(domain[1], 9);
  });

  it.each([
    [[0, 5000, 10000], ['0', '5k', '10k']],
    [[-20000, 0], ['−20k', '0']], // d3 writes a true minus sign
    [[0, 1, 2], ['0', '1', '2']],
    [[0, 0.5, 1], ['f0', 'f0.5', 'f1']],
  ])('ticks %j read %j', (ticks, labels) => {
    const label = tickLabeller(ticks, (v) => `f${v}`);
    expect(ticks.map(label)).toEqual(labels);
  });

  it.each([
    [0, 0.85],
    [1, 0.85],
    [40000, 0.85],
    [80000, 0.5],
    [4000000, 0.02],
  ])('%i marks draw at opacity %d', (n, opacity) => expect(markOpacity(n)).toBeCloseTo(opacity, 9));

  it.each([
    [[10, 5], [10, 5], true, 10],
    [[8, 2], [10, 5], true, 10],
    [[7, 2], [10, 5], false, 7],
    [[0, 0], [10, 5], false, 1],
    [[0, 0], [0, 0], true, 1],
  ])('current %j against baseline %j: context %s, axis to %i', (now, before, show, top) => {
    expect(countsAgainstBaseline(now, before)).toEqual({ showBaseline: show, top });
  });

  it('cuts long labels to their tail behind an ellipsis', () => {
    expect(cutLabel('kick', 160)).toBe('kick');
    expect(cutLabel('a very long category name', 64)).toBe('…ry name');
    expect(labelColumnWidth(['ab', 'abcdef'], { base: 8, max: 160 })).toBe(50);
    expect(labelColumnWidth(['x'.repeat(40)], { base: 8, max: 160 })).toBe(160);
    expect(labelColumnWidth(['a'], { base: 14, min: 60, max: 160 })).toBe(60);
  });

  it('colours categories by palette position, named colours first', () => {
    const column = nominalColumn('c', Array.from({ length: 12 }, (_, i) => `c${i}`));
    const view: ViewSpec = { id: 'v', type: 'bars' };
    const colours = nominalColours(column, undefined, view);
    expect(colours[0]).toBe(DEFAULT_PALETTE[0]);
    expect(colours[10]).toBe(DEFAULT_PALETTE[0]);
    expect(colours[11]).toBe(DEFAULT_PALETTE[1]);
    expect(nominalColours(column, { palette: { c1: 'red' } }, view).slice(0, 3)).toEqual([DEFAULT_PALETTE[0], 'red', DEFAULT_PALETTE[2]]);
    expect(nominalColours(column, undefined, { ...view, palette: ['#000', '#fff'] }).slice(0, 3)).toEqual(['#000', '#fff', '#000']);
  });

  it('gives every row its colour: fixed, by category or along viridis', () => {
    const rows = table(3, [
      quantitativeColumn('q', Float64Array.from([0, NaN, 10])),
      nominalColumn('n', ['a', 'b', 'a']),
    ]);
    const view: ViewSpec = { id: 'v', type: 'scatter', fill: '#102030' };
    expect(Array.from(rowColours({ table: rows, fields: {}, view }, undefined))).toEqual([16, 32, 48, 16, 32, 48, 16, 32, 48]);
    expect(Array.from(rowColours({ table: rows, fields: { n: { palette: ['red', 'blue'] } }, view }, 'n'))).toEqual([255, 0, 0, 0, 0, 255, 255, 0, 0]);
    const q = rowColours({ table: rows, fields: {}, view }, 'q');
    const start = parseCssRgb(viridisAt(0, [0, 1]));
    const end = parseCssRgb(viridisAt(1, [0, 1]));
    expect(Array.from(q)).toEqual([...start, ...start, ...end]);
  });

  it.each([
    ['#abc', [170, 187, 204]],
    ['#A0B0C0', [160, 176, 192]],
    ['SteelBlue', [70, 130, 180]],
    ['rgb(1, 2, 3)', [1, 2, 3]],
  ])('reads the colour %s', (text, rgb) => expect(parseCssRgb(text)).toEqual(rgb));

  it('takes the map\'s start for a missing value', () => {
    expect(viridisAt(NaN, [0, 1])).toBe(viridisAt(0, [0, 1]));
    expect(viridisAt(5, [0, 1])).toBe(viridisAt(1, [0, 1]));
  });

  it('lists twelve legend labels and how many more', () => {
    const labels = ['', ...Array.from({ length: 13 }, (_, i) => `l${i}`)];
    const { entries, more } = legendEntries(labels, labels.map(() => '#000'));
    expect(entries).toHaveLength(12);
    expect(entries[0].label).toBe('(empty)');
    expect(more).toBe(2);
  });
});

describe('point drawing rules', () => {
  it.each([
    [1000, 1000, 4, { unselected: { size: 3, opacity: 0.15 }, selected: { size: 4, opacity: 0.85 } }],
    [1000, 10, 4, { unselected: { size: 3, opacity: 0.15 }, selected: { size: 8, opacity: 0.85 } }],
    [400000, 20000, 2, { unselected: { size: 1, opacity: 0.1 }, selected: { size: 2, opacity: 0.85 } }],
    [400000, 19999, 1, { unselected: { size: 1, opacity: 0.1 }, selected: { size: 2, opacity: 0.85 } }],
  ])('%i rows with %i selected at size %i', (rows, selected, size, expected) => {
    expect(passStyle(rows, selected, { size })).toEqual(expected);
  });

  it('caps the unselected opacity where a view asks', () => {
    expect(passStyle(10, 5, { size: 4, unselectedOpacityCap: 0.1 }).unselected.opacity).toBe(0.1);
  });

  it('keeps precision far from zero by sending positions from the domain\'s middle', () => {
    const values = Float64Array.from([1e9 + 0.25, 1e9 + 0.75, NaN]);
    const p = relativePositions(values, [1e9, 1e9 + 1]);
    expect(p[0]).toBe(-0.25);
    expect(p[1]).toBe(0.25);
    expect(p[2]).toBeGreaterThan(1e37);
  });
});

describe('view geometry', () => {
  it.each([
    [600, 60, 9],
    [600, 80, 7.5],
    [100, 200, 1],
  ])('%i px over %i bins draws bars %d px wide', (width, bins, bar) => expect(histogramBarWidth(width, bins)).toBe(bar));

  it('stacks a category from its pairs in colour order and chooses all its pairs', () => {
    const dim = { kind: 'categorical' as const, index: 0, fields: ['k', 'm'] as [string, string], codes: new Uint32Array(), cardinality: 3, pairs: [[0, 1], [1, 0], [0, 0]] as Array<[number, number]> };
    const rows = stackSegments(2, dim, [5, 2, 3]);
    expect(rows[0]).toEqual({ total: 8, segments: [{ code: 2, colour: 0, count: 3 }, { code: 0, colour: 1, count: 5 }] });
    expect(rows[1].total).toBe(2);
    expect(chosenCodes(new Set([0]), dim)).toEqual([0, 2]);
    expect(chosenCodes(new Set([2, 0]), { ...dim, pairs: undefined })).toEqual([0, 2]);
  });

  it('leaves empty density cells transparent and puts the lowest y at the bottom', () => {
    const pixels = densityPixels([0, 1, 0, 9], 2, 2);
    const alpha = [3, 7, 11, 15].map((i) => pixels[i]);
    // top row is y bin 1: cells 2 (empty) and 3; bottom row: cells 0 (empty) and 1
    expect(alpha).toEqual([0, 255, 0, 255]);
    const brightness = (i: number) => pixels[i] + pixels[i + 1] + pixels[i + 2];
    expect(brightness(4)).toBeGreaterThan(brightness(12));
  });
});
