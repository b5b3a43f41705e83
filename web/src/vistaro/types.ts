// The records the chart engine passes between its parts: the table a chart
// is drawn from, the crossfilter dimensions and groups the mount allocates
// for each view, the counts the filter worker sends back, and the contract
// every kind of view keeps. Views draw into their own element and filter
// only through `ViewContext.filter`; the mount owns the worker, the layout
// and the status line.

// ---------------------------------------------------------------- the table

export interface QuantitativeColumn {
  kind: 'quantitative';
  name: string;
  values: Float64Array; // a missing value is NaN
  extent: [number, number]; // [0, 1] when the column holds no number
}

export interface NominalColumn {
  kind: 'nominal';
  name: string;
  codes: Uint32Array;
  labels: string[]; // the domain's names first, then the others as first met
}

export type Column = QuantitativeColumn | NominalColumn;

export interface Table {
  rows: number;
  columns: Map<string, Column>;
}

// ------------------------------------------------------- the specification

export type FieldType = 'quantitative' | 'nominal';

export interface FieldSpec {
  type?: FieldType;
  title?: string;
  domain?: string[];
  palette?: string[] | Record<string, string>;
}

// A view as written in the specification; which keys a type reads is the
// validator's business, so they are all optional here.
export interface ViewSpec {
  id: string;
  type: ViewType;
  title?: string;
  height?: number;
  span?: number;
  x?: string;
  y?: string;
  z?: string;
  color?: string;
  field?: string;
  low?: string;
  high?: string;
  label?: string;
  source?: string;
  target?: string;
  brush?: string;
  bins?: number | [number, number];
  pointSize?: number;
  fill?: string;
  palette?: string[];
  order?: 'count' | 'name' | 'data';
  scale?: 'shared' | 'label';
}

export type ViewType =
  | 'scatter'
  | 'histogram'
  | 'bars'
  | 'density'
  | 'scatter3d'
  | 'strip'
  | 'matrix'
  | 'interval'
  | 'arc'
  | 'sankey'
  | 'network3d'
  | 'layers';

export type Theme = 'light' | 'dark' | 'paper';

export interface ChartSpec {
  version?: string;
  title?: string;
  description?: string;
  theme?: 'auto' | Theme;
  data: unknown;
  fields?: Record<string, FieldSpec>;
  key?: string;
  views: ViewSpec[];
  layout?: { columns?: number };
  output?: unknown;
}

// One problem of a specification: where ("/views/2/bins", "/" for the
// root) and what.
export interface SpecProblem {
  path: string;
  message: string;
}

// ------------------------------------------------ dimensions and counting

// A dimension the mount gave a view. A categorical dimension over one field
// uses the field's codes and labels; over a pair of fields ((category,
// colour), (x, y), (source → target)) its codes number the distinct pairs
// met in the data, in the order first met, and `pairs` names them.
export interface NumericDimension {
  kind: 'numeric';
  index: number; // the engine's dimension index
  field: string;
  values: Float64Array;
}

export interface CategoricalDimension {
  kind: 'categorical';
  index: number;
  fields: [string] | [string, string];
  codes: Uint32Array;
  cardinality: number;
  // for a pair dimension: pair code → [code in the first field, code in the second]
  pairs?: Array<[number, number]>;
}

export type Dimension = NumericDimension | CategoricalDimension;

export type GroupSpec =
  | { kind: 'histogram'; dim: number; bins: number; min?: number; max?: number }
  | { kind: 'category'; dim: number }
  | { kind: 'grid'; x: number; y: number; xBins: number; yBins: number };

// [low, bin width, bin count]; a grid's binning is x's three followed by y's.
export type Binning = number[];

export type FilterOp =
  | { dim: number; range: [number, number] }
  | { dim: number; codes: number[] }
  | { dim: number; clear: true };

// What every view is told after "ready" and after each filter.
export interface ChartState {
  rows: number;
  mask: Uint8Array; // one byte per row, 1 = selected by every filter
  selectedCount: number;
  counts: Uint32Array[]; // per group, this moment
  baseline: Uint32Array[]; // per group, at "ready"
  binnings: Binning[]; // per group
  elapsed: number; // milliseconds the last filter took in the worker
}

// ------------------------------------------------------------- the views

export interface ViewContext {
  view: ViewSpec;
  fields: Record<string, FieldSpec>; // the specification's field definitions
  table: Table;
  theme: Theme;
  dims: Dimension[]; // this view's own, in the order they were allocated
  group: number | null; // this view's group index, when it has one
  width: number; // the panel's width in CSS pixels
  height: number; // the view's height (its own or its type's default)
  filter: (op: FilterOp) => void;
}

// One entry of the selection summary a handle reports.
export type FilterSummary =
  | { view: string; field: string; range: [number, number] }
  | { view: string; field: string; values: string[] }
  | { view: string; field: string; to: string; overlaps: [number, number] };

export interface View {
  readonly el: HTMLElement;
  update(state: ChartState): void;
  // The filters this view holds now, for the handle's selection summary.
  filters(): FilterSummary[];
  // Drops the view's brush or chosen set without filtering (the mount
  // clears the engine's filters itself, e.g. after a resize).
  reset?(): void;
  destroy(): void;
}

export type ViewFactory = (context: ViewContext) => View;
