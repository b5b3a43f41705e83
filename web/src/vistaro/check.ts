// The specification's validator. Every problem is collected with the JSON
// Pointer of where it is, so a producer sees them all at once. It runs
// twice: first on the specification alone, then with the types of the
// loaded columns, which is when channels are checked against the data.

import { isColour } from './colours';
import type { FieldType, SpecProblem, ViewType } from './types';

export const SPEC_VERSION = 'vistaro/v0';
export const DIMENSION_LIMIT = 32;

export class InvalidSpecError extends Error {
  readonly problems: SpecProblem[];
  constructor(problems: SpecProblem[]) {
    super(['invalid spec:', ...problems.map((p) => `  ${p.path}: ${p.message}`)].join('\n'));
    this.name = 'InvalidSpecError';
    this.problems = problems;
  }
}

// ------------------------------------------------------ what each type reads

type Requirement = FieldType | 'any';

interface TypeRule {
  required: Array<[string, Requirement]>;
  optional: Array<[string, Requirement]>;
  brushes: string[]; // the first is the default
  further: string[];
}

const QUANT = 'quantitative';
const NOM = 'nominal';
const PAIR: TypeRule = { required: [['source', NOM], ['target', NOM]], optional: [], brushes: ['select', 'none'], further: [] };

export const VIEW_RULES: Record<ViewType, TypeRule> = {
  scatter: { required: [['x', QUANT], ['y', QUANT]], optional: [['color', 'any']], brushes: ['xy', 'none'], further: ['pointSize', 'fill', 'palette'] },
  histogram: { required: [['field', QUANT]], optional: [], brushes: ['x', 'none'], further: ['bins', 'fill'] },
  bars: { required: [['field', NOM]], optional: [['color', NOM]], brushes: ['select', 'none'], further: ['palette'] },
  density: { required: [['x', QUANT], ['y', QUANT]], optional: [], brushes: ['none'], further: ['bins'] },
  scatter3d: { required: [['x', QUANT], ['y', QUANT], ['z', QUANT]], optional: [['color', 'any']], brushes: ['none'], further: ['pointSize', 'fill', 'palette'] },
  strip: { required: [['x', QUANT], ['y', NOM]], optional: [['color', 'any']], brushes: ['x', 'none'], further: ['pointSize', 'fill', 'palette'] },
  matrix: { required: [['x', NOM], ['y', NOM]], optional: [], brushes: ['select', 'none'], further: [] },
  interval: {
    required: [['low', QUANT], ['high', QUANT]],
    optional: [['label', NOM], ['color', 'any']],
    brushes: ['x', 'none'],
    further: ['scale', 'fill', 'palette'],
  },
  arc: { ...PAIR, further: ['order'] },
  sankey: PAIR,
  network3d: PAIR,
  layers: PAIR,
};

export const VIEW_TYPES = Object.keys(VIEW_RULES) as ViewType[];

const TOP_KEYS = ['$schema', 'version', 'title', 'description', 'theme', 'data', 'fields', 'key', 'views', 'layout', 'output'];
const DATA_KEYS = ['url', 'format', 'pointer', 'values', 'columns'];
const FIELD_KEYS = ['type', 'title', 'domain', 'palette'];
const COMMON_VIEW_KEYS = ['id', 'type', 'title', 'height', 'span'];
const LAYOUT_KEYS = ['columns'];
const OUTPUT_KEYS = ['interactive', 'figure'];
const FIGURE_KEYS = ['format', 'width', 'unit', 'dpi'];

export const COLOUR_MESSAGE = 'a colour: "#rrggbb", "#rgb" or a CSS colour name such as "steelblue"';

export function viewKeys(type: ViewType): string[] {
  const rule = VIEW_RULES[type];
  return [...COMMON_VIEW_KEYS, ...rule.required.map((c) => c[0]), ...rule.optional.map((c) => c[0]), 'brush', ...rule.further];
}

// The brush a view has, its default when none is written.
export function brushOf(view: { type: ViewType; brush?: string }): string {
  return view.brush ?? VIEW_RULES[view.type].brushes[0];
}

// Dimensions a view needs in the crossfilter.
export function viewDimensions(view: { type: ViewType; brush?: string; scale?: string }): number {
  const brush = brushOf(view);
  switch (view.type) {
    case 'scatter':
      return brush === 'xy' ? 2 : 0;
    case 'interval':
      return brush === 'x' && view.scale !== 'label' ? 2 : 0;
    case 'density':
      return 2;
    case 'strip':
      return brush === 'x' ? 1 : 0;
    case 'scatter3d':
      return 0;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------- helpers

type Json = Record<string, unknown>;

function isObject(v: unknown): v is Json {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function isPositive(v: unknown): boolean {
  return typeof v === 'number' && Number.isFinite(v) && v > 0;
}

function isIntegerIn(v: unknown, lo: number, hi: number): boolean {
  return typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi;
}

function pointerSegment(name: string): string {
  return name.replace(/~/g, '~0').replace(/\//g, '~1');
}

export function editDistance(a: string, b: string): number {
  const row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    let diagonal = row[0];
    row[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const above = row[j];
      row[j] = Math.min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] === b[j - 1] ? 0 : 1));
      diagonal = above;
    }
  }
  return row[b.length];
}

export function unknownKeyMessage(key: string, known: string[]): string {
  const lower = key.toLowerCase();
  const near = known.find((k) => editDistance(lower, k.toLowerCase()) <= 2);
  const hint = near !== undefined ? `; did you mean "${near}"?` : `; allowed: ${known.join(', ')}`;
  return `unknown property "${key}"${hint}`;
}

class Problems {
  readonly list: SpecProblem[] = [];
  add(path: string, message: string) {
    this.list.push({ path: path === '' ? '/' : path, message });
  }
  unknownKeys(object: Json, known: string[], path: string) {
    for (const key of Object.keys(object)) {
      if (!known.includes(key)) this.add(`${path}/${pointerSegment(key)}`, unknownKeyMessage(key, known));
    }
  }
  colour(value: unknown, path: string) {
    if (!isColour(value)) this.add(path, COLOUR_MESSAGE);
  }
}

// ------------------------------------------------------------- validation

// The types of the loaded columns, by field name; absent on the first pass.
export type ColumnTypes = ReadonlyMap<string, FieldType>;

export function validateSpec(spec: unknown, columns?: ColumnTypes): SpecProblem[] {
  const problems = new Problems();
  if (!isObject(spec)) {
    problems.add('', 'a spec must be a JSON object');
    return problems.list;
  }
  problems.unknownKeys(spec, TOP_KEYS, '');
  if (spec.version !== undefined && spec.version !== SPEC_VERSION) {
    problems.add('/version', `unsupported version ${JSON.stringify(spec.version)}; this build reads "${SPEC_VERSION}"`);
  }
  if (spec.theme !== undefined && !['auto', 'light', 'dark', 'paper'].includes(spec.theme as string)) {
    problems.add('/theme', 'one of auto, light, dark, paper');
  }
  checkData(spec.data, problems);
  checkFields(spec.fields, problems);
  checkKey(spec, problems, columns);
  checkLayout(spec.layout, problems);
  checkViews(spec.views, problems, columns);
  checkOutput(spec.output, problems);
  checkBudget(spec, problems);
  return problems.list;
}

function checkData(data: unknown, problems: Problems) {
  if (data === undefined || !isObject(data)) {
    problems.add('/data', 'required: { url } | { values } | { columns: "external" }');
    return;
  }
  problems.unknownKeys(data, DATA_KEYS, '/data');
  const sources = ['url', 'values', 'columns'].filter((k) => data[k] !== undefined);
  if (sources.length !== 1) {
    problems.add('/data', `give exactly one of url, values, columns (got ${sources.length ? sources.join(', ') : 'none'})`);
  }
  if (data.url !== undefined && typeof data.url !== 'string') problems.add('/data/url', 'must be a string');
  if (data.format !== undefined && !['csv', 'tsv', 'json'].includes(data.format as string)) {
    problems.add('/data/format', 'one of csv, tsv, json');
  }
  if (data.pointer !== undefined && !(data.pointer === '' || (typeof data.pointer === 'string' && data.pointer.startsWith('/')))) {
    problems.add('/data/pointer', 'a JSON Pointer: "" or a string starting with "/"');
  }
  if (data.values !== undefined && !(Array.isArray(data.values) && data.values.every(isObject))) {
    problems.add('/data/values', 'must be an array of row objects');
  }
  if (data.columns !== undefined && data.columns !== 'external') problems.add('/data/columns', 'must be "external"');
}

function checkFields(fields: unknown, problems: Problems) {
  if (fields === undefined) return;
  if (!isObject(fields)) {
    problems.add('/fields', 'must be an object of field name to definition');
    return;
  }
  for (const [name, def] of Object.entries(fields)) {
    const path = `/fields/${pointerSegment(name)}`;
    if (!isObject(def)) {
      problems.add(path, 'must be an object');
      continue;
    }
    problems.unknownKeys(def, FIELD_KEYS, path);
    if (def.type !== undefined && def.type !== 'quantitative' && def.type !== 'nominal') {
      problems.add(`${path}/type`, 'must be "quantitative" or "nominal"');
    }
    if (def.domain !== undefined) {
      const d = def.domain;
      if (!Array.isArray(d) || !d.every((v) => typeof v === 'string') || new Set(d).size !== d.length) {
        problems.add(`${path}/domain`, 'a list of category names, each once');
      }
    }
    if (def.palette !== undefined) checkFieldPalette(def.palette, `${path}/palette`, problems);
    if (def.type === 'quantitative' && (def.domain !== undefined || def.palette !== undefined)) {
      problems.add(path, 'a domain or a palette is for a nominal field; this one is quantitative');
    }
  }
}

function checkFieldPalette(palette: unknown, path: string, problems: Problems) {
  if (Array.isArray(palette) && palette.length >= 1 && palette.length <= 32) {
    palette.forEach((c, i) => problems.colour(c, `${path}/${i}`));
  } else if (isObject(palette) && Object.keys(palette).length > 0) {
    for (const [name, c] of Object.entries(palette)) problems.colour(c, `${path}/${pointerSegment(name)}`);
  } else {
    problems.add(path, 'a list of 1 to 32 colours, or category name to colour');
  }
}

function checkKey(spec: Json, problems: Problems, columns: ColumnTypes | undefined) {
  if (spec.key === undefined) return;
  if (typeof spec.key !== 'string' || spec.key === '') {
    problems.add('/key', 'the name of a field whose values identify rows');
  } else if (columns && !columns.has(spec.key)) {
    problems.add('/key', `no field "${spec.key}" in the data`);
  }
}

function checkLayout(layout: unknown, problems: Problems) {
  if (layout === undefined) return;
  if (!isObject(layout)) {
    problems.add('/layout', 'must be an object');
    return;
  }
  problems.unknownKeys(layout, LAYOUT_KEYS, '/layout');
  if (layout.columns !== undefined && !isIntegerIn(layout.columns, 1, 12)) problems.add('/layout/columns', 'an integer in 1..12');
}

function checkViews(views: unknown, problems: Problems, columns: ColumnTypes | undefined) {
  if (!Array.isArray(views) || views.length === 0) {
    problems.add('/views', 'required: a non-empty array of views');
    return;
  }
  const ids = new Set<string>();
  views.forEach((view, i) => checkView(view, `/views/${i}`, ids, problems, columns));
}

function checkView(view: unknown, path: string, ids: Set<string>, problems: Problems, columns: ColumnTypes | undefined) {
  if (!isObject(view)) {
    problems.add(path, 'must be an object');
    return;
  }
  if (typeof view.id !== 'string' || view.id === '') {
    problems.add(`${path}/id`, 'required: a non-empty string');
  } else if (ids.has(view.id)) {
    problems.add(`${path}/id`, `duplicate id "${view.id}"`);
  } else {
    ids.add(view.id);
  }
  for (const key of ['height', 'span']) {
    if (view[key] !== undefined && !isPositive(view[key])) problems.add(`${path}/${key}`, 'must be a positive number');
  }
  const type = view.type as ViewType;
  if (typeof type !== 'string' || !Object.prototype.hasOwnProperty.call(VIEW_RULES, type)) {
    const given = view.type === undefined ? '(none)' : JSON.stringify(view.type);
    problems.add(`${path}/type`, `unknown view type ${given}; one of ${VIEW_TYPES.join(', ')}`);
    return;
  }
  const rule = VIEW_RULES[type];
  problems.unknownKeys(view, viewKeys(type), path);
  for (const [channel, need] of rule.required) checkChannel(view, type, channel, need, true, path, problems, columns);
  for (const [channel, need] of rule.optional) checkChannel(view, type, channel, need, false, path, problems, columns);
  checkViewOptions(view, type, rule, path, problems);
}

function checkChannel(
  view: Json,
  type: ViewType,
  channel: string,
  need: Requirement,
  required: boolean,
  path: string,
  problems: Problems,
  columns: ColumnTypes | undefined,
) {
  const name = view[channel];
  const at = `${path}/${channel}`;
  if (name === undefined && !required) return;
  if (typeof name !== 'string' || name === '') {
    problems.add(at, 'required: the name of a field');
    return;
  }
  if (!columns) return;
  const has = columns.get(name);
  if (has === undefined) problems.add(at, `no field "${name}" in the data`);
  else if (need !== 'any' && has !== need) problems.add(at, `${type}.${channel} needs a ${need} field; "${name}" is ${has}`);
}

function checkViewOptions(view: Json, type: ViewType, rule: TypeRule, path: string, problems: Problems) {
  if (view.brush !== undefined && !rule.brushes.includes(view.brush as string)) {
    problems.add(`${path}/brush`, `one of ${rule.brushes.join(', ')}`);
  }
  if (view.bins !== undefined) {
    if (type === 'density') {
      const ok = Array.isArray(view.bins) && view.bins.length === 2 && view.bins.every((b) => isIntegerIn(b, 1, 1024));
      if (!ok) problems.add(`${path}/bins`, '[xBins, yBins], integers in 1..1024');
    } else if (!isIntegerIn(view.bins, 1, 10000)) {
      problems.add(`${path}/bins`, 'an integer in 1..10000');
    }
  }
  if (view.order !== undefined && !['count', 'name', 'data'].includes(view.order as string)) {
    problems.add(`${path}/order`, 'one of count, name, data');
  }
  if (view.scale !== undefined && !['shared', 'label'].includes(view.scale as string)) {
    problems.add(`${path}/scale`, 'one of shared, label');
  }
  if (type === 'interval' && view.scale === 'label' && brushOf({ type, brush: view.brush as string | undefined }) === 'x') {
    problems.add(`${path}/brush`, 'a brush needs one shared scale; with "scale": "label" it is "none"');
  }
  if (view.palette !== undefined) {
    const p = view.palette;
    if (!Array.isArray(p) || p.length < 1 || p.length > 10) problems.add(`${path}/palette`, 'a list of 1 to 10 colours');
    else p.forEach((c, i) => problems.colour(c, `${path}/palette/${i}`));
  }
  if (view.fill !== undefined) problems.colour(view.fill, `${path}/fill`);
  if (view.pointSize !== undefined && !isPositive(view.pointSize)) problems.add(`${path}/pointSize`, 'must be a positive number');
}

function checkOutput(output: unknown, problems: Problems) {
  if (output === undefined) return;
  if (!isObject(output)) {
    problems.add('/output', 'must be an object');
    return;
  }
  problems.unknownKeys(output, OUTPUT_KEYS, '/output');
  if (output.interactive !== undefined && typeof output.interactive !== 'boolean') {
    problems.add('/output/interactive', 'must be true or false');
  }
  const figure = output.figure;
  if (figure === undefined) return;
  if (!isObject(figure)) {
    problems.add('/output/figure', 'must be an object');
    return;
  }
  problems.unknownKeys(figure, FIGURE_KEYS, '/output/figure');
  if (figure.format !== undefined && !['svg', 'pdf', 'png'].includes(figure.format as string)) {
    problems.add('/output/figure/format', 'one of svg, pdf, png');
  }
  if (!isPositive(figure.width)) problems.add('/output/figure/width', 'required: a positive number');
  if (figure.unit !== undefined && !['mm', 'in', 'px'].includes(figure.unit as string)) {
    problems.add('/output/figure/unit', 'one of mm, in, px');
  }
  if (figure.dpi !== undefined && !isPositive(figure.dpi)) problems.add('/output/figure/dpi', 'must be a positive number');
}

const BUDGET_NOTE =
  '(scatter with brush 2, interval with brush 2, density 2, histogram 1, bars 1, strip with brush 1, matrix 1, arc 1, sankey 1, network3d 1, layers 1, scatter3d 0, and 1 for a key)';

function checkBudget(spec: Json, problems: Problems) {
  if (!Array.isArray(spec.views)) return;
  let needed = typeof spec.key === 'string' && spec.key !== '' ? 1 : 0;
  for (const view of spec.views) {
    if (isObject(view) && Object.prototype.hasOwnProperty.call(VIEW_RULES, view.type as string)) {
      needed += viewDimensions(view as { type: ViewType; brush?: string; scale?: string });
    }
  }
  if (needed > DIMENSION_LIMIT) {
    problems.add('/views', `these views need ${needed} crossfilter dimensions; the limit is ${DIMENSION_LIMIT} ${BUDGET_NOTE}`);
  }
}
