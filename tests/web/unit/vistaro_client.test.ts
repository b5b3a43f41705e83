import { startEngine, type EngineInit, type WorkerLike } from '../../../web/src/vistaro/engine_client';

// A worker that records what the page sends and answers when told to.
class FakeWorker implements WorkerLike {
  sent: Array<Record<string, unknown>> = [];
  terminated = false;
  private onMessage: Array<(e: MessageEvent) => void> = [];
  private onError: Array<(e: Event) => void> = [];
  postMessage(message: unknown) {
    this.sent.push(message as Record<string, unknown>);
  }
  addEventListener(type: 'message' | 'error', listener: ((e: MessageEvent) => void) | ((e: Event) => void)) {
    if (type === 'message') this.onMessage.push(listener as (e: MessageEvent) => void);
    else this.onError.push(listener as (e: Event) => void);
  }
  answer(data: unknown) {
    for (const l of this.onMessage) l({ data } as MessageEvent);
  }
  fail(message: string) {
    for (const l of this.onError) l({ message } as unknown as Event);
  }
  terminate() {
    this.terminated = true;
  }
  filters() {
    return this.sent.filter((m) => m.type === 'filter');
  }
}

const init: EngineInit = {
  rows: 8,
  dims: [
    { kind: 'numeric', values: new Float64Array(8) },
    { kind: 'numeric', values: new Float64Array(8) },
  ],
  groups: [{ kind: 'histogram', dim: 0, bins: 2 }],
};

const ready = { type: 'ready', binnings: [[0, 1, 2]], counts: [new Uint32Array([5, 3])], selectedCount: 8 };

async function started(log: string[] = []) {
  const worker = new FakeWorker();
  const pending = startEngine(worker, init, (line) => log.push(line));
  worker.answer(ready);
  return { worker, client: await pending, log };
}

function update(seq: number, extra: Record<string, unknown>) {
  return { type: 'update', seq, counts: [new Uint32Array([1, 2])], selectedCount: 3, elapsed: 1.25, ...extra };
}

describe('the filter worker client', () => {
  it('sends init and takes the counts at ready as the baseline', async () => {
    const { worker, client } = await started();
    expect(worker.sent[0]).toMatchObject({ type: 'init', rows: 8, groups: init.groups });
    expect(Array.from(client.state.baseline[0])).toEqual([5, 3]);
    expect(Array.from(client.state.mask)).toEqual([1, 1, 1, 1, 1, 1, 1, 1]);
    expect(client.state.binnings).toEqual([[0, 1, 2]]);
  });

  it('keeps one message in flight and merges what waits per dimension', async () => {
    const { worker, client } = await started();
    client.filter({ dim: 0, range: [0, 1] });
    client.filter({ dim: 0, range: [0, 2] });
    client.filter({ dim: 1, range: [5, 6] });
    client.filter({ dim: 0, range: [0, 3] });
    expect(worker.filters()).toEqual([{ type: 'filter', seq: 1, ops: [{ dim: 0, range: [0, 1] }] }]);
    worker.answer(update(1, { changed: new Uint32Array([0, 1]) }));
    expect(worker.filters()[1]).toEqual({ type: 'filter', seq: 2, ops: [{ dim: 0, range: [0, 3] }, { dim: 1, range: [5, 6] }] });
  });

  it('flips the listed rows, or copies a whole mask, and tells every subscriber', async () => {
    const { worker, client } = await started();
    const seen: number[][] = [];
    client.onUpdate((s) => seen.push(Array.from(s.mask)));
    client.filter({ dim: 0, range: [0, 1] });
    worker.answer(update(1, { changed: new Uint32Array([0, 7]) }));
    client.filter({ dim: 0, range: [0, 2] });
    worker.answer(update(2, { mask: new Uint8Array([1, 1, 0, 0, 0, 0, 0, 1]) }));
    expect(seen).toEqual([
      [0, 1, 1, 1, 1, 1, 1, 0],
      [1, 1, 0, 0, 0, 0, 0, 1],
    ]);
    expect(client.state.selectedCount).toBe(3);
    expect(client.state.elapsed).toBe(1.25);
    expect(Array.from(client.state.counts[0])).toEqual([1, 2]);
    expect(Array.from(client.state.baseline[0])).toEqual([5, 3]);
  });

  it('records the applied filters; a clear removes its dimension', async () => {
    const { worker, client } = await started();
    client.filter({ dim: 0, range: [0, 1] });
    worker.answer(update(1, { changed: new Uint32Array([]) }));
    client.filter({ dim: 1, codes: [2] });
    worker.answer(update(2, { changed: new Uint32Array([]) }));
    client.filter({ dim: 0, clear: true });
    worker.answer(update(3, { changed: new Uint32Array([]) }));
    expect([...client.applied().entries()]).toEqual([[1, { dim: 1, codes: [2] }]]);
  });

  it('counts a filter on its way as held until a clear follows it', async () => {
    const { worker, client } = await started();
    client.filter({ dim: 0, range: [0, 1] });
    client.filter({ dim: 1, range: [0, 1] });
    expect([...client.filteredDimensions()].sort()).toEqual([0, 1]);
    client.filter({ dim: 1, clear: true });
    expect([...client.filteredDimensions()]).toEqual([0]);
    worker.answer(update(1, { changed: new Uint32Array([]) }));
    worker.answer(update(2, { changed: new Uint32Array([]) }));
    expect([...client.filteredDimensions()]).toEqual([0]);
  });

  it('logs a worker error and sends the next request', async () => {
    const { worker, client, log } = await started();
    client.filter({ dim: 0, range: [0, 1] });
    client.filter({ dim: 1, range: [0, 1] });
    worker.answer({ type: 'error', message: 'invalid range [1, 0]' });
    expect(log).toEqual(['vistaro engine: invalid range [1, 0]']);
    expect(worker.filters()).toHaveLength(2);
    expect(client.applied().size).toBe(0);
  });

  it('ignores an answer to a request it did not send', async () => {
    const { worker, client } = await started();
    const seen: number[] = [];
    client.onUpdate((s) => seen.push(s.selectedCount));
    worker.answer(update(7, { changed: new Uint32Array([0]) }));
    expect(seen).toEqual([]);
    expect(client.state.mask[0]).toBe(1);
  });

  it('fails to start with the worker\'s message, or when the worker cannot load', async () => {
    const a = new FakeWorker();
    const pa = startEngine(a, init);
    a.answer({ type: 'error', message: "the chart engine's module is not in this build" });
    await expect(pa).rejects.toThrow("the chart engine's module is not in this build");
    const b = new FakeWorker();
    const pb = startEngine(b, init);
    b.fail('');
    await expect(pb).rejects.toThrow('the filter worker could not start');
  });

  it('stops the worker and tells no one after destroy', async () => {
    const { worker, client } = await started();
    const seen: number[] = [];
    client.onUpdate((s) => seen.push(s.selectedCount));
    client.filter({ dim: 0, range: [0, 1] });
    client.destroy();
    worker.answer(update(1, { changed: new Uint32Array([0]) }));
    expect(worker.terminated).toBe(true);
    expect(seen).toEqual([]);
  });

  it('an unsubscribed listener hears nothing more', async () => {
    const { worker, client } = await started();
    const seen: number[] = [];
    const stop = client.onUpdate((s) => seen.push(s.selectedCount));
    client.filter({ dim: 0, range: [0, 1] });
    worker.answer(update(1, { changed: new Uint32Array([]) }));
    stop();
    client.filter({ dim: 0, range: [0, 2] });
    worker.answer(update(2, { changed: new Uint32Array([]) }));
    expect(seen).toEqual([3]);
  });
});
