import {
  handleRequest,
  type DimInput,
  type PavessoExports,
  type UpdateReply,
  type WorkerReply,
  type WorkerState,
} from '../../../web/src/vistaro/worker_core';
import type { FilterOp, GroupSpec } from '../../../web/src/vistaro/types';

// The filter worker's logic over the real crossfilter module (built by
// CMake, named by SORVANI_PAVESSO_WASM; CTest sets it), instantiated with
// an empty import object as the browser's worker does.
const env = (globalThis as unknown as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const wasmPath = env.SORVANI_PAVESSO_WASM;

async function instantiate(): Promise<PavessoExports> {
  const fs = (await import(/* @vite-ignore */ 'node:fs/promises' as string)) as {
    readFile(path: string): Promise<Uint8Array>;
  };
  const bytes = (await fs.readFile(wasmPath!)) as BufferSource;
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return instance.exports as unknown as PavessoExports;
}

let exports: PavessoExports;
let state: WorkerState;

function send(request: unknown): WorkerReply {
  return handleRequest(state, request, () => 0).reply;
}

function update(ops: FilterOp[], seq = 1): UpdateReply {
  const reply = send({ type: 'filter', seq, ops });
  if (reply.type !== 'update') throw new Error(`expected an update, got ${JSON.stringify(reply)}`);
  return reply;
}

const ramp = (n: number) => Float64Array.from({ length: n }, (_, i) => i);

function init(dims: DimInput[], groups: GroupSpec[], rows = 100): WorkerReply {
  return send({ type: 'init', rows, dims, groups });
}

describe.skipIf(!wasmPath)('filter worker over the crossfilter module', () => {
  beforeAll(async () => {
    exports = await instantiate();
  });
  beforeEach(() => {
    if (state?.engine) exports.pv_free(state.engine.cf);
    state = { exports, engine: null };
  });

  it('refuses a filter before init, and after an init that failed', () => {
    expect(send({ type: 'filter', seq: 1, ops: [] })).toEqual({ type: 'error', message: 'filter before init' });
    expect(init([{ kind: 'numeric', values: [1, 2] }], [], 3)).toEqual({
      type: 'error',
      message: 'column has 2 rows, the crossfilter has 3',
    });
    expect(send({ type: 'filter', seq: 1, ops: [] })).toEqual({ type: 'error', message: 'filter before init' });
  });

  it('answers init with the binnings, the counts and the selected count', () => {
    const reply = init(
      [
        { kind: 'numeric', values: ramp(100) },
        { kind: 'categorical', codes: Uint32Array.from({ length: 100 }, (_, i) => i % 3), cardinality: 3 },
        { kind: 'numeric', values: ramp(100).map((v) => 99 - v) },
      ],
      [
        { kind: 'histogram', dim: 0, bins: 4, min: 0, max: 100 },
        { kind: 'category', dim: 1 },
        { kind: 'grid', x: 0, y: 2, xBins: 2, yBins: 2 },
      ],
    );
    expect(reply).toEqual({
      type: 'ready',
      binnings: [[0, 25, 4], [], [0, 49.5, 2, 0, 49.5, 2]],
      counts: [
        new Uint32Array([25, 25, 25, 25]),
        new Uint32Array([34, 33, 33]),
        new Uint32Array([0, 50, 50, 0]),
      ],
      selectedCount: 100,
    });
  });

  it.each([
    ['a few rows flip: their list', [{ dim: 0, range: [0, 89] }], 'changed', 10],
    ['exactly a quarter: still the list', [{ dim: 0, range: [25, 99] }], 'changed', 25],
    ['more than a quarter: the mask', [{ dim: 0, range: [26, 99] }], 'mask', 26],
    ['rows that flip and flip back drop out', [{ dim: 0, range: [50, 99] }, { dim: 0, clear: true }], 'changed', 0],
    ['two moves count the rows between them', [{ dim: 0, range: [0, 79] }, { dim: 0, range: [0, 89] }], 'changed', 10],
    ['filters on two dimensions add up', [{ dim: 0, range: [0, 89] }, { dim: 1, range: [0, 89] }], 'changed', 20],
  ] as Array<[string, FilterOp[], 'changed' | 'mask', number]>)('%s', (_, ops, form, flipped) => {
    init([{ kind: 'numeric', values: ramp(100) }, { kind: 'numeric', values: ramp(100).reverse() }], []);
    const reply = update(ops, 7);
    expect(reply.seq).toBe(7);
    expect(reply.selectedCount).toBe(100 - flipped);
    if (form === 'changed') {
      expect(reply.mask).toBeUndefined();
      expect(reply.changed).toHaveLength(flipped);
    } else {
      expect(reply.changed).toBeUndefined();
      expect(reply.mask!.reduce((a, b) => a + b, 0)).toBe(100 - flipped);
    }
  });

  it('lists exactly the rows that flipped, once each', () => {
    init([{ kind: 'numeric', values: ramp(100) }], []);
    update([{ dim: 0, range: [10, 99] }]);
    const reply = update([{ dim: 0, range: [0, 94] }, { dim: 0, range: [5, 94] }]);
    expect(Array.from(reply.changed!).sort((a, b) => a - b)).toEqual([5, 6, 7, 8, 9, 95, 96, 97, 98, 99]);
  });

  it('starts over on a second init, without the first one\'s filters', () => {
    init([{ kind: 'numeric', values: ramp(100) }], []);
    update([{ dim: 0, range: [0, 9] }]);
    const ready = init([{ kind: 'numeric', values: ramp(10) }], [{ kind: 'histogram', dim: 0, bins: 2 }], 10);
    expect(ready).toMatchObject({ type: 'ready', selectedCount: 10, counts: [new Uint32Array([5, 5])] });
    expect(update([{ dim: 0, range: [0, 1] }]).selectedCount).toBe(2);
  });

  it('serves a table without rows', () => {
    const ready = init([{ kind: 'numeric', values: [] }], [{ kind: 'histogram', dim: 0, bins: 3 }], 0);
    expect(ready).toEqual({ type: 'ready', binnings: [[0, 1 / 3, 3]], counts: [new Uint32Array(3)], selectedCount: 0 });
    const reply = update([{ dim: 0, range: [0, 1] }]);
    expect(reply.changed).toEqual(new Uint32Array(0));
    expect(reply.selectedCount).toBe(0);
  });

  it('applies the ops in order', () => {
    init([{ kind: 'numeric', values: ramp(100) }], []);
    expect(update([{ dim: 0, range: [0, 9] }, { dim: 0, clear: true }]).selectedCount).toBe(100);
    expect(update([{ dim: 0, clear: true }, { dim: 0, range: [0, 9] }]).selectedCount).toBe(10);
  });

  it.each([
    ['a code outside the cardinality', { dim: 1, codes: [0, 3] }, 'code 3 is outside 0..3'],
    ['a range on a categorical dimension', { dim: 1, range: [0, 1] }, 'dimension is not numeric'],
    ['a range upside down', { dim: 0, range: [5, 1] }, 'invalid range [5, 1]'],
    ['a dimension not there', { dim: 9, clear: true }, 'no dimension 9'],
  ] as Array<[string, FilterOp, string]>)('refuses %s and undoes the request', (_, bad, message) => {
    init(
      [
        { kind: 'numeric', values: ramp(100) },
        { kind: 'categorical', codes: Uint32Array.from({ length: 100 }, (_, i) => i % 3), cardinality: 3 },
      ],
      [{ kind: 'category', dim: 1 }],
    );
    update([{ dim: 1, codes: [0] }]);
    expect(send({ type: 'filter', seq: 2, ops: [{ dim: 0, range: [0, 9] }, { dim: 1, clear: true }, bad] })).toEqual({
      type: 'error',
      message,
    });
    // The filters are those of the last update: the next one flips nothing.
    const next = update([]);
    expect(next.selectedCount).toBe(34);
    expect(next.changed).toEqual(new Uint32Array(0));
    expect(next.counts).toEqual([new Uint32Array([34, 33, 33])]);
  });

  it('keeps counts, selected count and the page mask equal to a count from scratch', () => {
    const rows = 500;
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const values = [0, 1, 2].map(() => Float64Array.from({ length: rows }, () => (random() < 0.05 ? NaN : Math.floor(random() * 40))));
    const codes = Uint32Array.from({ length: rows }, () => Math.floor(random() * 4));
    const groups: GroupSpec[] = [
      { kind: 'histogram', dim: 0, bins: 8 },
      { kind: 'histogram', dim: 1, bins: 5, min: 10, max: 30 },
      { kind: 'category', dim: 3 },
    ];
    const ready = init(
      [...values.map((v) => ({ kind: 'numeric' as const, values: v })), { kind: 'categorical', codes, cardinality: 4 }],
      groups,
      rows,
    );
    if (ready.type !== 'ready') throw new Error(JSON.stringify(ready));
    const filters: Array<((r: number) => boolean) | null> = [null, null, null, null];
    const passes = (r: number, except: number) => filters.every((f, d) => d === except || !f || f(r));
    const mask = new Uint8Array(rows).fill(1);
    for (let step = 0; step < 60; ++step) {
      const ops: FilterOp[] = [];
      for (let k = 1 + Math.floor(random() * 3); k > 0; --k) {
        const dim = Math.floor(random() * 4);
        if (random() < 0.2) {
          ops.push({ dim, clear: true });
          filters[dim] = null;
        } else if (dim === 3) {
          const chosen = [0, 1, 2, 3].filter(() => random() < 0.5);
          ops.push({ dim, codes: chosen });
          filters[dim] = (r) => chosen.includes(codes[r]);
        } else {
          const low = Math.floor(random() * 40);
          const high = low + Math.floor(random() * 20);
          ops.push({ dim, range: [low, high] });
          filters[dim] = (r) => values[dim][r] >= low && values[dim][r] <= high;
        }
      }
      const reply = update(ops, step);
      if (reply.changed) for (const r of reply.changed) mask[r] ^= 1;
      else mask.set(reply.mask!);
      const expected = Uint8Array.from({ length: rows }, (_, r) => (passes(r, -1) ? 1 : 0));
      expect(mask).toEqual(expected);
      expect(reply.selectedCount).toBe(expected.reduce((a, b) => a + b, 0));
      groups.forEach((group, g) => {
        const counts = new Uint32Array(reply.counts[g].length);
        for (let r = 0; r < rows; ++r) {
          const dim = group.kind === 'grid' ? group.x : group.dim;
          if (!passes(r, dim)) continue;
          if (group.kind === 'category') counts[codes[r]] += 1;
          else {
            const [low, width, bins] = ready.binnings[g];
            const at = (values[dim][r] - low) / width;
            if (at >= 0 && at <= bins) counts[Math.min(Math.floor(at), bins - 1)] += 1;
          }
        }
        expect(reply.counts[g]).toEqual(counts);
      });
    }
  });
});

if (!wasmPath) {
  describe('filter worker over the crossfilter module', () => {
    it.skip('needs SORVANI_PAVESSO_WASM naming the built module (CTest sets it)', () => {});
  });
}
