// Loading the table a chart is drawn from: columns handed to the mount,
// rows written in the specification, or a file fetched by URL (CSV, TSV or
// JSON). Everything that comes from outside is bounded before it becomes a
// typed array.

import { csvParse, tsvParse } from 'd3-dsv';
import type { ChartSpec, Column, FieldSpec, NominalColumn, QuantitativeColumn, Table } from './types';
import { counted } from '../store/format';

export const MAX_ROWS = 10_000_000;

export type ExternalColumn =
  | ArrayLike<number | null>
  | ArrayLike<string | null>
  | { codes: ArrayLike<number>; labels: string[] };

export interface LoadOptions {
  columns?: Record<string, ExternalColumn>;
  fetch?: typeof fetch;
}

export class LoadError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'LoadError';
  }
}

// -------------------------------------------------------------- the fields

// Every field the specification names: view channels, the key and the
// declared fields, in that order, each once.
export function usedFields(spec: ChartSpec): string[] {
  const names = new Set<string>();
  const channels = ['x', 'y', 'z', 'color', 'field', 'low', 'high', 'label', 'source', 'target'] as const;
  for (const view of spec.views) {
    for (const c of channels) {
      const name = view[c];
      if (typeof name === 'string' && name !== '') names.add(name);
    }
  }
  if (spec.key) names.add(spec.key);
  for (const name of Object.keys(spec.fields ?? {})) names.add(name);
  return [...names];
}

// The type a field is given by its definition (or by being the key), if any.
export function declaredType(spec: ChartSpec, name: string): 'quantitative' | 'nominal' | undefined {
  const def: FieldSpec | undefined = spec.fields?.[name];
  if (def?.type) return def.type;
  if (def?.domain !== undefined || def?.palette !== undefined) return 'nominal';
  if (spec.key === name) return 'nominal';
  return undefined;
}

// ----------------------------------------------------------- column makers

function extentOf(values: Float64Array): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return lo <= hi ? [lo, hi] : [0, 1];
}

export function quantitativeColumn(name: string, values: Float64Array): QuantitativeColumn {
  return { kind: 'quantitative', name, values, extent: extentOf(values) };
}

// Texts as codes: the domain's names first, in its order, then the others
// as first met.
export function nominalColumn(name: string, texts: ArrayLike<string>, domain: string[] = []): NominalColumn {
  const codeOf = new Map<string, number>();
  const labels: string[] = [];
  const codeFor = (label: string) => {
    let code = codeOf.get(label);
    if (code === undefined) {
      code = labels.length;
      labels.push(label);
      codeOf.set(label, code);
    }
    return code;
  };
  for (const label of domain) codeFor(label);
  const codes = new Uint32Array(texts.length);
  for (let i = 0; i < texts.length; i++) codes[i] = codeFor(texts[i]);
  return { kind: 'nominal', name, codes, labels };
}

// A value read as a number: numbers as they are, texts that read as a
// finite number, NaN for anything else.
export function numberOf(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : NaN;
  if (typeof value === 'string') {
    const t = value.trim();
    if (t === '') return NaN;
    const n = Number(t);
    return Number.isFinite(n) ? n : NaN;
  }
  return NaN;
}

export function textOf(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

// Whether a value keeps a field quantitative: missing, empty, a number or a
// text that reads as a finite number.
export function readsAsNumber(value: unknown): boolean {
  if (value === null || value === undefined) return true;
  if (typeof value === 'number') return true;
  if (typeof value === 'string') return value.trim() === '' || Number.isFinite(Number(value.trim()));
  return false;
}

function checkRows(rows: number) {
  if (rows > MAX_ROWS) throw new LoadError(`the data has ${rows} rows; a chart holds at most ${MAX_ROWS} rows`);
}

// ---------------------------------------------------------- external data

function isCoded(column: ExternalColumn): column is { codes: ArrayLike<number>; labels: string[] } {
  return typeof column === 'object' && column !== null && 'codes' in column && 'labels' in column;
}

function holdsTexts(column: ArrayLike<unknown>): boolean {
  for (let i = 0; i < column.length; i++) {
    const v = column[i];
    if (typeof v === 'string') return true;
    if (v !== null && v !== undefined) return false;
  }
  return false;
}

function codedColumn(name: string, column: { codes: ArrayLike<number>; labels: string[] }, domain: string[] | undefined): NominalColumn {
  const { codes, labels } = column;
  const texts: string[] = new Array(codes.length);
  for (let i = 0; i < codes.length; i++) {
    const code = codes[i];
    if (!Number.isInteger(code) || code < 0 || code >= labels.length) {
      throw new LoadError(`column "${name}": code ${code} at row ${i} is outside 0..${labels.length - 1}`);
    }
    texts[i] = textOf(labels[code]);
  }
  return nominalColumn(name, texts, domain);
}

function externalColumn(spec: ChartSpec, name: string, column: ExternalColumn): Column {
  const type = declaredType(spec, name);
  const domain = spec.fields?.[name]?.domain;
  if (isCoded(column)) return codedColumn(name, column, domain);
  const texts = holdsTexts(column);
  if (type === 'nominal' || (texts && type !== 'quantitative')) {
    return nominalColumn(name, Array.from(column as ArrayLike<unknown>, textOf), domain);
  }
  if (column instanceof Float64Array && !holdsInfinity(column)) {
    // Taken as given: a million-row column copied would cost the page its
    // size again for as long as the chart is mounted.
    return quantitativeColumn(name, column);
  }
  const values = new Float64Array(column.length);
  for (let i = 0; i < column.length; i++) values[i] = numberOf(column[i]);
  return quantitativeColumn(name, values);
}

function holdsInfinity(values: Float64Array): boolean {
  for (let i = 0; i < values.length; i++) {
    if (values[i] === Infinity || values[i] === -Infinity) return true;
  }
  return false;
}

function lengthOf(column: ExternalColumn): number {
  const n = isCoded(column) ? column.codes?.length : (column as ArrayLike<unknown>)?.length;
  return typeof n === 'number' ? n : NaN;
}

export function loadExternal(spec: ChartSpec, columns: Record<string, ExternalColumn> | undefined): Table {
  if (!columns || Object.keys(columns).length === 0) {
    throw new LoadError('data.columns is "external" but no columns were passed to mount()');
  }
  const table: Table = { rows: 0, columns: new Map() };
  let first: number | null = null;
  for (const name of usedFields(spec)) {
    if (!Object.prototype.hasOwnProperty.call(columns, name)) continue;
    const given = columns[name];
    const rows = lengthOf(given);
    if (!Number.isInteger(rows)) throw new LoadError(`column "${name}" is not an array of numbers or texts, nor {codes, labels}`);
    checkRows(rows);
    if (first === null) first = rows;
    else if (rows !== first) throw new LoadError(`column "${name}" has ${counted(rows, 'row')}, others have ${first}`);
    table.columns.set(name, externalColumn(spec, name, given));
  }
  table.rows = first ?? 0;
  return table;
}

// ------------------------------------------------------------ rows of data

export function loadRows(spec: ChartSpec, rows: unknown[]): Table {
  checkRows(rows.length);
  const table: Table = { rows: rows.length, columns: new Map() };
  for (const name of usedFields(spec)) {
    let present = false;
    let numeric = true;
    for (const row of rows) {
      if (row === null || typeof row !== 'object' || !(name in row)) continue;
      present = true;
      if (numeric && !readsAsNumber((row as Record<string, unknown>)[name])) numeric = false;
    }
    if (!present) continue;
    const get = (row: unknown) => (row !== null && typeof row === 'object' ? (row as Record<string, unknown>)[name] : undefined);
    const type = declaredType(spec, name) ?? (numeric ? 'quantitative' : 'nominal');
    if (type === 'nominal') {
      table.columns.set(name, nominalColumn(name, rows.map((r) => textOf(get(r))), spec.fields?.[name]?.domain));
    } else {
      table.columns.set(name, quantitativeColumn(name, Float64Array.from(rows, (r) => numberOf(get(r)))));
    }
  }
  return table;
}

// -------------------------------------------------------------- fetched data

// The format a URL's name implies when the specification gives none.
export function formatOf(url: string, given: string | undefined): 'csv' | 'tsv' | 'json' {
  if (given === 'csv' || given === 'tsv' || given === 'json') return given;
  const path = url.split(/[?#]/)[0].toLowerCase();
  if (path.endsWith('.json') || path.endsWith('.jsonl')) return 'json';
  if (path.endsWith('.tsv')) return 'tsv';
  return 'csv';
}

// A URL as it may be shown: a pairing token in the query never is.
export function shownUrl(url: string): string {
  return url.replace(/([?&]t=)[^&#]*/g, '$1…');
}

function unescapeSegment(segment: string): string {
  return segment.replace(/~1/g, '/').replace(/~0/g, '~');
}

export function followPointer(document: unknown, pointer: string | undefined): unknown {
  if (!pointer) return document;
  let at: unknown = document;
  for (const raw of pointer.slice(1).split('/')) {
    const segment = unescapeSegment(raw);
    const next =
      Array.isArray(at) && /^(0|[1-9][0-9]*)$/.test(segment)
        ? at[Number(segment)]
        : at !== null && typeof at === 'object' && !Array.isArray(at) && Object.prototype.hasOwnProperty.call(at, segment)
          ? (at as Record<string, unknown>)[segment]
          : undefined;
    if (next === undefined) throw new LoadError(`data.pointer ${JSON.stringify(pointer)}: nothing at "${segment}"`);
    at = next;
  }
  return at;
}

// JSON text, or JSON Lines (one value a line) for a ".jsonl" name.
function parseJson(url: string, text: string): unknown {
  const jsonLines = url.split(/[?#]/)[0].toLowerCase().endsWith('.jsonl');
  try {
    if (!jsonLines) return JSON.parse(text);
    return text.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l) as unknown);
  } catch (e) {
    throw new LoadError(`reading ${shownUrl(url)}: ${(e as Error).message}`);
  }
}

export function rowsOfJson(document: unknown, pointer: string | undefined): unknown[] {
  const at = followPointer(document, pointer);
  const rowsOk = Array.isArray(at) && at.every((r) => r !== null && typeof r === 'object' && !Array.isArray(r));
  if (!rowsOk) {
    const where = pointer ? JSON.stringify(pointer) : '(document)';
    throw new LoadError(`data.pointer ${where} must lead to an array of row objects`);
  }
  return at as unknown[];
}

export async function loadUrl(spec: ChartSpec, fetcher: typeof fetch): Promise<Table> {
  const data = spec.data as { url: string; format?: string; pointer?: string };
  let response: Response;
  try {
    response = await fetcher(data.url);
  } catch (e) {
    throw new LoadError(`fetching ${shownUrl(data.url)}: ${(e as Error).message}`);
  }
  if (!response.ok) throw new LoadError(`fetching ${shownUrl(data.url)}: ${response.status} ${response.statusText}`);
  const text = await response.text();
  const format = formatOf(data.url, data.format);
  if (format === 'json') return loadRows(spec, rowsOfJson(parseJson(data.url, text), data.pointer));
  const rows = format === 'tsv' ? tsvParse(text) : csvParse(text);
  return loadRows(spec, rows);
}

// ----------------------------------------------------------------- loading

export async function loadTable(spec: ChartSpec, options: LoadOptions): Promise<Table> {
  const data = spec.data as Record<string, unknown>;
  if (data.columns === 'external') return loadExternal(spec, options.columns);
  if (Array.isArray(data.values)) return loadRows(spec, data.values);
  const fetcher = options.fetch ?? globalThis.fetch.bind(globalThis);
  return loadUrl(spec, fetcher);
}

export function columnTypes(table: Table): Map<string, 'quantitative' | 'nominal'> {
  return new Map([...table.columns].map(([name, column]) => [name, column.kind]));
}
