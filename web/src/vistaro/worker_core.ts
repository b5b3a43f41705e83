// The filter worker's logic over the crossfilter module's exports, without
// the worker around it: "init" builds the engine from the table's columns
// and the views' groups and answers "ready"; "filter" applies a request's
// ops in order and answers "update" with the counts and either the rows
// whose selection flipped or the whole mask; anything that fails answers
// "error". Kept apart from worker.ts so it runs in Node under test.
import type { Binning, FilterOp, GroupSpec } from './types';

// The module's exports (pavesso/src/crossfilter.h). Pointers and unsigned
// counts come back as signed 32-bit numbers; read them with `>>> 0`.
export interface PavessoExports {
  memory: WebAssembly.Memory;
  pv_last_error(): number;
  pv_last_error_length(): number;
  pv_alloc(bytes: number): number;
  pv_release(block: number): void;
  pv_new(rows: number): number;
  pv_free(cf: number): void;
  pv_add_numeric(cf: number, values: number, length: number): number;
  pv_add_categorical(cf: number, codes: number, length: number, cardinality: number): number;
  pv_add_histogram(cf: number, dim: number, bins: number, low: number, high: number): number;
  pv_add_category_group(cf: number, dim: number): number;
  pv_add_grid(cf: number, x: number, y: number, xBins: number, yBins: number): number;
  pv_filter_range(cf: number, dim: number, low: number, high: number): number;
  pv_filter_codes(cf: number, dim: number, codes: number, count: number): number;
  pv_filter_clear(cf: number, dim: number): number;
  pv_dim_extent(cf: number, dim: number, out: number): number;
  pv_group_binning(cf: number, group: number, out: number): number;
  pv_group_size(cf: number, group: number): number;
  pv_group_counts(cf: number, group: number): number;
  pv_rows(cf: number): number;
  pv_selected_count(cf: number): number;
  pv_mask(cf: number): number;
  pv_changed(cf: number): number;
  pv_changed_count(cf: number): number;
  pv_set_scan_threshold(cf: number, rows: number): void;
}

export type DimInput =
  | { kind: 'numeric'; values: Float64Array | number[] }
  | { kind: 'categorical'; codes: Uint32Array | number[]; cardinality: number };

export interface InitRequest {
  type: 'init';
  rows: number;
  dims: DimInput[];
  groups: GroupSpec[];
}

export interface FilterRequest {
  type: 'filter';
  seq: number;
  ops: FilterOp[];
}

export type WorkerRequest = InitRequest | FilterRequest;

export interface ReadyReply {
  type: 'ready';
  binnings: Binning[];
  counts: Uint32Array[];
  selectedCount: number;
}

export interface UpdateReply {
  type: 'update';
  seq: number;
  counts: Uint32Array[];
  selectedCount: number;
  elapsed: number;
  changed?: Uint32Array;
  mask?: Uint8Array;
}

export interface ErrorReply {
  type: 'error';
  message: string;
}

export type WorkerReply = ReadyReply | UpdateReply | ErrorReply;

// A reply and the buffers to transfer with it.
export interface Outgoing {
  reply: WorkerReply;
  transfer: ArrayBuffer[];
}

// One built crossfilter and what the worker keeps beside it.
export interface Engine {
  cf: number;
  rows: number;
  groups: number;
  cardinalities: Array<number | null>; // per dimension; null for a numeric one
  applied: Array<FilterOp | null>; // per dimension, the filter in place
  // Per row, while a request's flips are merged: 0 untouched, 1 flipped an
  // odd number of times, 2 an even one.
  flips: Uint8Array;
}

export interface WorkerState {
  exports: PavessoExports;
  engine: Engine | null;
}

// A failure with a message for the page.
class Refusal extends Error {}

export function handleRequest(
  state: WorkerState,
  request: unknown,
  now: () => number = () => performance.now(),
): Outgoing {
  try {
    const message = request as Partial<WorkerRequest> | null;
    if (message?.type === 'init') return init(state, message as InitRequest);
    if (message?.type === 'filter') return filter(state, message as FilterRequest, now);
    throw new Refusal(`unknown request ${JSON.stringify(message?.type ?? null)}`);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return { reply: { type: 'error', message }, transfer: [] };
  }
}

export function freeEngine(state: WorkerState): void {
  if (state.engine) state.exports.pv_free(state.engine.cf);
  state.engine = null;
}

// ------------------------------------------------------------------ init

function init(state: WorkerState, request: InitRequest): Outgoing {
  freeEngine(state);
  const pv = state.exports;
  const rows = request.rows;
  if (!Number.isInteger(rows) || rows < 0 || rows > 0xffffffff) {
    throw new Refusal('rows must be a count of rows');
  }
  if (!Array.isArray(request.dims) || !Array.isArray(request.groups)) {
    throw new Refusal('init needs lists of dims and groups');
  }
  const cf = pv.pv_new(rows) >>> 0;
  if (cf === 0) throw new Refusal(lastError(pv));
  const engine: Engine = { cf, rows, groups: 0, cardinalities: [], applied: [], flips: new Uint8Array(rows) };
  try {
    for (const dim of request.dims) addDimension(pv, engine, dim);
    for (const group of request.groups) addGroup(pv, engine, group);
  } catch (error) {
    pv.pv_free(cf);
    throw error;
  }
  state.engine = engine;
  const counts = readCounts(pv, engine);
  const binnings = counts.map((_, group) => readBinning(pv, engine, group));
  return {
    reply: { type: 'ready', binnings, counts, selectedCount: pv.pv_selected_count(cf) >>> 0 },
    transfer: counts.map((c) => c.buffer as ArrayBuffer),
  };
}

function addDimension(pv: PavessoExports, engine: Engine, dim: DimInput): void {
  let index: number;
  if (dim?.kind === 'numeric') {
    // A column that arrived as a Float64Array goes to the module as it is:
    // another copy here would hold the data's size again until collected.
    const values = dim.values instanceof Float64Array ? dim.values : Float64Array.from(dim.values ?? []);
    index = withCopy(pv, values, (at, length) => pv.pv_add_numeric(engine.cf, at, length));
    engine.cardinalities.push(null);
  } else if (dim?.kind === 'categorical') {
    const cardinality = checkedInt(dim.cardinality, 'cardinality');
    const codes = dim.codes ?? [];
    for (let r = 0; r < codes.length; ++r) {
      const code = codes[r];
      if (!Number.isInteger(code) || code < 0 || code >= cardinality)
        throw new Refusal(`row ${r}: code ${code} is outside 0..${cardinality}`);
    }
    index = withCopy(pv, Uint32Array.from(codes), (at, length) =>
      pv.pv_add_categorical(engine.cf, at, length, cardinality),
    );
    engine.cardinalities.push(cardinality);
  } else {
    throw new Refusal(`dimension ${engine.cardinalities.length}: kind must be "numeric" or "categorical"`);
  }
  if (index < 0) throw new Refusal(lastError(pv));
  engine.applied.push(null);
}

function addGroup(pv: PavessoExports, engine: Engine, group: GroupSpec): void {
  let index: number;
  if (group?.kind === 'histogram') {
    const [low, high] = [group.min ?? NaN, group.max ?? NaN];
    index = pv.pv_add_histogram(engine.cf, dimIndex(group.dim), checkedBins(group.bins), low, high);
  } else if (group?.kind === 'category') {
    index = pv.pv_add_category_group(engine.cf, dimIndex(group.dim));
  } else if (group?.kind === 'grid') {
    const [x, y] = [dimIndex(group.x), dimIndex(group.y)];
    index = pv.pv_add_grid(engine.cf, x, y, checkedBins(group.xBins), checkedBins(group.yBins));
  } else {
    throw new Refusal(`group ${engine.groups}: kind must be "histogram", "category" or "grid"`);
  }
  if (index < 0) throw new Refusal(lastError(pv));
  engine.groups += 1;
}

// ---------------------------------------------------------------- filter

function filter(state: WorkerState, request: FilterRequest, now: () => number): Outgoing {
  const engine = state.engine;
  if (!engine) throw new Refusal('filter before init');
  if (!Array.isArray(request.ops)) throw new Refusal('filter needs a list of ops');
  const pv = state.exports;
  const before = engine.applied.slice();
  const start = now();
  let flipped: Uint32Array | null;
  try {
    flipped = applyOps(pv, engine, request.ops);
  } catch (error) {
    // The request is all or nothing: the page keeps the mask of the last
    // update, so the ops that went in before the failing one are undone.
    restore(pv, engine, before);
    throw error;
  }
  const elapsed = now() - start;
  const counts = readCounts(pv, engine);
  const transfer = counts.map((c) => c.buffer as ArrayBuffer);
  const reply: UpdateReply = {
    type: 'update',
    seq: request.seq,
    counts,
    selectedCount: pv.pv_selected_count(engine.cf) >>> 0,
    elapsed,
  };
  if (flipped) reply.changed = flipped;
  else reply.mask = new Uint8Array(pv.memory.buffer, pv.pv_mask(engine.cf) >>> 0, engine.rows).slice();
  transfer.push((reply.changed ?? reply.mask)!.buffer as ArrayBuffer);
  return { reply, transfer };
}

// Applies the ops in order; the rows whose selection flipped over all of
// them (a row flipping back drops out), or null when more than a quarter
// of the rows flipped and the page is better served by the whole mask.
function applyOps(pv: PavessoExports, engine: Engine, ops: FilterOp[]): Uint32Array | null {
  const limit = Math.floor(engine.rows / 4);
  if (ops.length === 1) {
    applyOp(pv, engine, ops[0]);
    const count = pv.pv_changed_count(engine.cf) >>> 0;
    return count <= limit ? changedRows(pv, engine, count).slice() : null;
  }
  const flips = engine.flips;
  const touched: number[] = [];
  try {
    for (const op of ops) {
      applyOp(pv, engine, op);
      const rows = changedRows(pv, engine, pv.pv_changed_count(engine.cf) >>> 0);
      for (let i = 0; i < rows.length; ++i) {
        const r = rows[i];
        if (flips[r] === 0) touched.push(r);
        flips[r] = flips[r] === 1 ? 2 : 1;
      }
    }
    let count = 0;
    for (const r of touched) if (flips[r] === 1) count += 1;
    if (count > limit) return null;
    const out = new Uint32Array(count);
    let at = 0;
    for (const r of touched) if (flips[r] === 1) out[at++] = r;
    return out;
  } finally {
    for (const r of touched) flips[r] = 0;
  }
}

function applyOp(pv: PavessoExports, engine: Engine, op: FilterOp): void {
  const dim = dimIndex(op?.dim);
  let status: number;
  if (op && 'clear' in op && op.clear === true) {
    status = pv.pv_filter_clear(engine.cf, dim);
  } else if (op && 'range' in op && Array.isArray(op.range) && op.range.length === 2) {
    status = pv.pv_filter_range(engine.cf, dim, Number(op.range[0]), Number(op.range[1]));
  } else if (op && 'codes' in op && Array.isArray(op.codes)) {
    const cardinality = engine.cardinalities[dim];
    if (cardinality != null) {
      for (const code of op.codes)
        if (!Number.isInteger(code) || code < 0 || code >= cardinality)
          throw new Refusal(`code ${code} is outside 0..${cardinality}`);
    }
    const codes = Uint32Array.from(op.codes);
    status = withCopy(pv, codes, (at, length) => pv.pv_filter_codes(engine.cf, dim, at, length));
  } else {
    throw new Refusal('an op needs "range": [low, high], "codes" or "clear": true');
  }
  if (status < 0) throw new Refusal(lastError(pv));
  engine.applied[dim] = 'clear' in op ? null : op;
}

function restore(pv: PavessoExports, engine: Engine, before: Array<FilterOp | null>): void {
  for (let dim = 0; dim < before.length; ++dim) {
    if (engine.applied[dim] === before[dim]) continue;
    const op = before[dim];
    if (op) applyOp(pv, engine, op);
    else applyOp(pv, engine, { dim, clear: true });
  }
}

// --------------------------------------------------------------- reading

function readCounts(pv: PavessoExports, engine: Engine): Uint32Array[] {
  const counts: Uint32Array[] = [];
  for (let g = 0; g < engine.groups; ++g) {
    const size = pv.pv_group_size(engine.cf, g);
    const at = pv.pv_group_counts(engine.cf, g) >>> 0;
    counts.push(new Uint32Array(pv.memory.buffer, at, size).slice());
  }
  return counts;
}

function readBinning(pv: PavessoExports, engine: Engine, group: number): Binning {
  return withScratch(pv, 6 * 8, (at) => {
    const n = pv.pv_group_binning(engine.cf, group, at);
    return Array.from(new Float64Array(pv.memory.buffer, at, Math.max(n, 0)));
  });
}

function changedRows(pv: PavessoExports, engine: Engine, count: number): Uint32Array {
  return new Uint32Array(pv.memory.buffer, pv.pv_changed(engine.cf) >>> 0, count);
}

export function lastError(pv: PavessoExports): string {
  const bytes = new Uint8Array(pv.memory.buffer, pv.pv_last_error() >>> 0, pv.pv_last_error_length() >>> 0);
  return new TextDecoder().decode(bytes);
}

// -------------------------------------------------------------- helpers

// Hands an array to the module in scratch memory for the length of a call.
function withCopy(
  pv: PavessoExports,
  data: Float64Array | Uint32Array,
  call: (at: number, length: number) => number,
): number {
  return withScratch(pv, data.byteLength, (at) => {
    // The view is made after the allocation: growing memory detaches the old buffer.
    if (data instanceof Float64Array) new Float64Array(pv.memory.buffer, at, data.length).set(data);
    else new Uint32Array(pv.memory.buffer, at, data.length).set(data);
    return call(at, data.length);
  });
}

function withScratch<T>(pv: PavessoExports, bytes: number, use: (at: number) => T): T {
  const at = pv.pv_alloc(bytes) >>> 0;
  if (at === 0) throw new Refusal('not enough memory for the crossfilter');
  try {
    return use(at);
  } finally {
    pv.pv_release(at);
  }
}

// A dimension index as the module takes it; one that is not a whole number
// is named in the refusal as given.
function dimIndex(dim: unknown): number {
  if (typeof dim === 'number' && Number.isInteger(dim) && dim >= 0 && dim < 2 ** 31) return dim;
  throw new Refusal(`no dimension ${String(dim)}`);
}

function checkedBins(bins: unknown): number {
  if (typeof bins === 'number' && Number.isInteger(bins)) return Math.max(-1, Math.min(bins, 2 ** 31 - 1));
  throw new Refusal('bins must be a whole number');
}

function checkedInt(n: unknown, what: string): number {
  if (typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= 0xffffffff) return n;
  throw new Refusal(`${what} must be a whole number`);
}
