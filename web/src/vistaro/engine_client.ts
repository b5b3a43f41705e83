// The page's side of the filter worker. Requests wait per dimension (a
// newer one for the same dimension replaces the waiting one) and leave as
// one "filter" message only when none is in flight, so a fast brush never
// queues more work than the worker can answer.

import type { Binning, ChartState, FilterOp, GroupSpec } from './types';

// What the mount needs of a worker; a fake in the tests.
export interface WorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  addEventListener(type: 'error', listener: (event: Event) => void): void;
  terminate(): void;
}

export type DimensionInit =
  | { kind: 'numeric'; values: Float64Array }
  | { kind: 'categorical'; codes: Uint32Array; cardinality: number };

export interface EngineInit {
  rows: number;
  dims: DimensionInit[];
  groups: GroupSpec[];
}

type Incoming =
  | { type: 'ready'; binnings: Binning[]; counts: ArrayLike<number>[]; selectedCount: number }
  | {
      type: 'update';
      seq: number;
      counts: ArrayLike<number>[];
      selectedCount: number;
      elapsed: number;
      changed?: ArrayLike<number>;
      mask?: ArrayLike<number>;
    }
  | { type: 'error'; message: string };

export interface EngineClient {
  readonly state: ChartState;
  filter(op: FilterOp): void;
  // The filter each dimension holds now, as last applied by the worker.
  applied(): ReadonlyMap<number, FilterOp>;
  // Dimensions that hold a filter or have one on its way to the worker.
  filteredDimensions(): Set<number>;
  onUpdate(listener: (state: ChartState) => void): () => void;
  destroy(): void;
}

function counts(list: ArrayLike<number>[]): Uint32Array[] {
  return list.map((c) => Uint32Array.from(c));
}

function describeWorkerError(event: Event): string {
  const message = (event as ErrorEvent).message;
  return message ? `the filter worker failed: ${message}` : 'the filter worker could not start';
}

// Starts the worker and resolves once it is ready; a worker that fails
// first rejects, so the caller can try another.
export function startEngine(worker: WorkerLike, init: EngineInit, log: (line: string) => void = console.error): Promise<EngineClient> {
  return new Promise((resolve, reject) => {
    let client: ReturnType<typeof makeClient> | null = null;
    worker.addEventListener('message', (event: MessageEvent) => {
      const message = event.data as Incoming;
      if (client) {
        client.receive(message);
        return;
      }
      if (message.type === 'ready') {
        client = makeClient(worker, init.rows, message, log);
        resolve(client.api);
      } else if (message.type === 'error') {
        reject(new Error(message.message));
      }
    });
    worker.addEventListener('error', (event: Event) => {
      if (client) log(`vistaro engine: ${describeWorkerError(event)}`);
      else reject(new Error(describeWorkerError(event)));
    });
    worker.postMessage({ type: 'init', rows: init.rows, dims: init.dims, groups: init.groups });
  });
}

function makeClient(worker: WorkerLike, rows: number, ready: Extract<Incoming, { type: 'ready' }>, log: (line: string) => void) {
  const baseline = counts(ready.counts);
  const state: ChartState = {
    rows,
    mask: new Uint8Array(rows).fill(1),
    selectedCount: ready.selectedCount,
    counts: counts(ready.counts),
    baseline,
    binnings: ready.binnings.map((b) => Array.from(b)),
    elapsed: 0,
  };
  const waiting = new Map<number, FilterOp>();
  const applied = new Map<number, FilterOp>();
  const listeners = new Set<(state: ChartState) => void>();
  let inFlight: { seq: number; ops: FilterOp[] } | null = null;
  let seq = 0;
  let closed = false;

  function send() {
    if (closed || inFlight || waiting.size === 0) return;
    const ops = [...waiting.values()];
    waiting.clear();
    inFlight = { seq: ++seq, ops };
    worker.postMessage({ type: 'filter', seq, ops });
  }

  function applyUpdate(message: Extract<Incoming, { type: 'update' }>, ops: FilterOp[]) {
    if (message.mask) state.mask.set(message.mask);
    else if (message.changed) {
      const changed = message.changed;
      for (let i = 0; i < changed.length; i++) state.mask[changed[i]] ^= 1;
    }
    state.counts = counts(message.counts);
    state.selectedCount = message.selectedCount;
    state.elapsed = message.elapsed;
    for (const op of ops) {
      if ('clear' in op) applied.delete(op.dim);
      else applied.set(op.dim, op);
    }
    for (const listener of [...listeners]) listener(state);
  }

  function receive(message: Incoming) {
    if (closed) return;
    if (message.type === 'update') {
      if (!inFlight || message.seq !== inFlight.seq) return;
      const { ops } = inFlight;
      inFlight = null;
      applyUpdate(message, ops);
    } else if (message.type === 'error') {
      log(`vistaro engine: ${message.message}`);
      inFlight = null;
    }
    send();
  }

  const api: EngineClient = {
    state,
    filter(op) {
      waiting.set(op.dim, op);
      send();
    },
    applied: () => applied,
    filteredDimensions() {
      const dims = new Set(applied.keys());
      for (const op of [...(inFlight?.ops ?? []), ...waiting.values()]) {
        if ('clear' in op) dims.delete(op.dim);
        else dims.add(op.dim);
      }
      return dims;
    },
    onUpdate(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    destroy() {
      closed = true;
      listeners.clear();
      worker.terminate();
    },
  };
  return { api, receive };
}
