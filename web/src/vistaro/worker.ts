// The charts' filter worker: one per mounted chart, started by the mount as
// a module worker. It loads the crossfilter module the build emitted and
// answers each message in turn through worker_core.
import wasmUrl from 'virtual:pavesso-wasm';
import { handleRequest, type Outgoing, type PavessoExports, type WorkerState } from './worker_core';

// The worker's global scope (the page's DOM types describe a window).
interface WorkerScope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}
const scope = self as unknown as WorkerScope;
let state: Promise<WorkerState | null> | null = null;
let queue: Promise<void> = Promise.resolve();

async function load(): Promise<WorkerState | null> {
  if (wasmUrl === null) return null;
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`loading the chart engine's module: ${response.status} ${response.statusText}`);
  const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), {});
  return { exports: instance.exports as unknown as PavessoExports, engine: null };
}

async function answer(request: unknown): Promise<Outgoing> {
  const isInit = (request as { type?: unknown } | null)?.type === 'init';
  // Loaded on the first "init": a filter before it needs no module to refuse.
  if (!state && isInit) state = load();
  const ready = state ? await state.catch((error: unknown) => error as Error) : null;
  if (ready instanceof Error) {
    state = null;
    return { reply: { type: 'error', message: ready.message }, transfer: [] };
  }
  if (!ready) {
    const message = isInit ? "the chart engine's module is not in this build" : 'filter before init';
    return { reply: { type: 'error', message }, transfer: [] };
  }
  return handleRequest(ready, request);
}

scope.onmessage = (event: MessageEvent) => {
  queue = queue.then(async () => {
    const { reply, transfer } = await answer(event.data);
    scope.postMessage(reply, transfer);
  });
};
