// Crossfilter dimensions and groups for a mounted chart, view by view in
// the specification's order. Each view gets dimensions of its own even for
// a field another view also uses: a view's group leaves its own
// dimension's filter out, so sharing one would hide the view's own brush.

import { brushOf, DIMENSION_LIMIT } from './check';
import type { CategoricalDimension, ChartSpec, Dimension, GroupSpec, NominalColumn, NumericDimension, Table, ViewSpec } from './types';

export interface ViewAllocation {
  dims: Dimension[];
  group: number | null;
}

export interface Allocation {
  dims: Dimension[];
  groups: GroupSpec[];
  views: ViewAllocation[];
  key: CategoricalDimension | null;
}

export class AllocationError extends Error {}

// Codes of the distinct (first, second) pairs in the order first met.
export function pairCodes(a: NominalColumn, b: NominalColumn, rows: number): { codes: Uint32Array; pairs: Array<[number, number]> } {
  const width = Math.max(1, b.labels.length);
  const codeOf = new Map<number, number>();
  const pairs: Array<[number, number]> = [];
  const codes = new Uint32Array(rows);
  for (let i = 0; i < rows; i++) {
    const ca = a.codes[i];
    const cb = b.codes[i];
    const id = ca * width + cb;
    let code = codeOf.get(id);
    if (code === undefined) {
      code = pairs.length;
      pairs.push([ca, cb]);
      codeOf.set(id, code);
    }
    codes[i] = code;
  }
  return { codes, pairs };
}

class Allocator {
  readonly dims: Dimension[] = [];
  readonly groups: GroupSpec[] = [];
  constructor(private readonly table: Table) {}

  numeric(field: string): NumericDimension {
    const column = this.table.columns.get(field);
    if (column?.kind !== 'quantitative') throw new AllocationError(`no quantitative field "${field}" in the data`);
    const dim: NumericDimension = { kind: 'numeric', index: this.dims.length, field, values: column.values };
    this.dims.push(dim);
    return dim;
  }

  private nominal(field: string): NominalColumn {
    const column = this.table.columns.get(field);
    if (column?.kind !== 'nominal') throw new AllocationError(`no nominal field "${field}" in the data`);
    return column;
  }

  categorical(field: string): CategoricalDimension {
    const column = this.nominal(field);
    const dim: CategoricalDimension = {
      kind: 'categorical',
      index: this.dims.length,
      fields: [field],
      codes: column.codes,
      cardinality: column.labels.length,
    };
    this.dims.push(dim);
    return dim;
  }

  pair(first: string, second: string): CategoricalDimension {
    const { codes, pairs } = pairCodes(this.nominal(first), this.nominal(second), this.table.rows);
    const dim: CategoricalDimension = {
      kind: 'categorical',
      index: this.dims.length,
      fields: [first, second],
      codes,
      cardinality: pairs.length,
      pairs,
    };
    this.dims.push(dim);
    return dim;
  }

  group(spec: GroupSpec): number {
    this.groups.push(spec);
    return this.groups.length - 1;
  }

  categoryGroup(dim: CategoricalDimension): number {
    return this.group({ kind: 'category', dim: dim.index });
  }
}

function allocateView(view: ViewSpec, a: Allocator): ViewAllocation {
  const brush = brushOf(view);
  const need = (name: string | undefined) => name as string;
  switch (view.type) {
    case 'scatter':
      return brush === 'xy' ? { dims: [a.numeric(need(view.x)), a.numeric(need(view.y))], group: null } : { dims: [], group: null };
    case 'histogram': {
      const dim = a.numeric(need(view.field));
      const bins = typeof view.bins === 'number' ? view.bins : 60;
      return { dims: [dim], group: a.group({ kind: 'histogram', dim: dim.index, bins }) };
    }
    case 'bars': {
      const dim = view.color ? a.pair(need(view.field), view.color) : a.categorical(need(view.field));
      return { dims: [dim], group: a.categoryGroup(dim) };
    }
    case 'strip':
      return brush === 'x' ? { dims: [a.numeric(need(view.x))], group: null } : { dims: [], group: null };
    case 'matrix': {
      const dim = a.pair(need(view.x), need(view.y));
      return { dims: [dim], group: a.categoryGroup(dim) };
    }
    case 'interval':
      return brush === 'x' && view.scale !== 'label'
        ? { dims: [a.numeric(need(view.low)), a.numeric(need(view.high))], group: null }
        : { dims: [], group: null };
    case 'density': {
      const x = a.numeric(need(view.x));
      const y = a.numeric(need(view.y));
      const [xBins, yBins] = Array.isArray(view.bins) ? view.bins : [128, 128];
      return { dims: [x, y], group: a.group({ kind: 'grid', x: x.index, y: y.index, xBins, yBins }) };
    }
    case 'arc':
    case 'sankey':
    case 'network3d':
    case 'layers': {
      const dim = a.pair(need(view.source), need(view.target));
      return { dims: [dim], group: a.categoryGroup(dim) };
    }
    case 'scatter3d':
      return { dims: [], group: null };
  }
}

export function allocate(spec: ChartSpec, table: Table): Allocation {
  const a = new Allocator(table);
  const views = spec.views.map((view) => allocateView(view, a));
  const keyColumn = spec.key ? table.columns.get(spec.key) : undefined;
  const key = keyColumn?.kind === 'nominal' ? a.categorical(keyColumn.name) : null;
  if (a.dims.length > DIMENSION_LIMIT) {
    throw new AllocationError(
      `this spec needs ${a.dims.length} crossfilter dimensions; the limit is ${DIMENSION_LIMIT} (each brushing view uses one per brushed field)`,
    );
  }
  return { dims: a.dims, groups: a.groups, views, key };
}
