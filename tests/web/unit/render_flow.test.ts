import type { RenderReport } from '../../../web/src/api/types';
import { POLL_MS, RenderFlow } from '../../../web/src/shell/render_flow';
import { Store } from '../../../web/src/store/store';
import { fakeStudio, ManualTimers, settle } from './fakes';

function report(revision: string, states: string[] = []): RenderReport {
  return {
    revision,
    session: 's',
    created_unix: 1,
    elapsed_ms: 12345,
    sample_rate: 48000,
    frames: 1,
    bounces: [],
    margins: states.map((state) => ({ state }) as never),
    notes: [],
  };
}

function setup(renders: RenderReport[] = []) {
  const status = { rendering: true, progress: null as unknown };
  const studio = fakeStudio({
    'POST /api/app/render': () => ({ body: { revision: 'r0003' } }),
    'GET /api/app/render/status': () => ({ body: status }),
    'GET /api/app/renders': () => ({ body: renders }),
    'GET /api/app/margins': () => ({ body: [] }),
    'GET /api/app/tree': () => ({ body: [] }),
  });
  const store = new Store(studio.api);
  const timers = new ManualTimers();
  const loaded: string[] = [];
  const flow = new RenderFlow(store, { loadIntoPlayer: (r) => loaded.push(r) }, timers);
  return { studio, store, timers, flow, status, renders, loaded };
}

const texts = (store: Store) => store.log.map((e) => `${e.level} ${e.text}`);

describe('render flow', () => {
  it('starts a render with the keep choice and follows it by polling every 4 s', async () => {
    const { studio, store, timers, flow } = setup();
    await flow.start('buses');
    expect(studio.calls[0].body).toEqual({ keep: 'buses' });
    expect(store.progress).toEqual({ revision: 'r0003', fraction: 0 });
    expect(timers.delays()).toEqual([POLL_MS]);
  });

  it('does nothing while a render is in progress', async () => {
    const { studio, store, flow } = setup();
    store.setProgress({ revision: 'r0002', fraction: 0.5 });
    await flow.start('master');
    expect(studio.calls).toHaveLength(0);
  });

  it('logs a refused start', async () => {
    const { studio, store, flow } = setup();
    studio.routes.set('POST /api/app/render', () => ({ status: 409, body: { error: 'a render is already running' } }));
    await flow.start('master');
    expect(texts(store)).toEqual(['error render: a render is already running']);
    expect(store.progress).toBeNull();
  });

  it('keeps the larger fraction of the poll and what it knew', async () => {
    const { store, timers, flow, status } = setup();
    flow.onEvent({ kind: 'render', state: 'progress', revision: 'r0003', fraction: 0.6 });
    status.progress = { kind: 'render', state: 'progress', revision: 'r0003', fraction: 0.4 };
    timers.runAll();
    await settle();
    expect(store.progress).toEqual({ revision: 'r0003', fraction: 0.6 });
    expect(timers.delays()).toEqual([POLL_MS]);
  });

  it('finishes once when both the "done" event and a poll see the end', async () => {
    const { store, timers, flow, status, renders, loaded } = setup();
    flow.onEvent({ kind: 'render', state: 'started', revision: 'r0003' });
    renders.push(report('r0003', ['inside', 'outside', 'outside']));
    status.rendering = false;
    flow.onEvent({ kind: 'render', state: 'done', revision: 'r0003', report: report('r0003') });
    timers.runAll();
    await settle();
    expect(texts(store)).toEqual(['info rendered r0003 in 12.3 s · 3 margins, 2 outside']);
    expect(loaded).toEqual(['r0003']);
    expect(store.progress).toBeNull();
    expect(timers.delays()).toEqual([]);
  });

  it('ends a render that stopped without a result with a warning, not a stuck progress bar', async () => {
    const { store, timers, flow, status } = setup();
    flow.onEvent({ kind: 'render', state: 'progress', revision: 'r0004', fraction: 0.2 });
    status.rendering = false;
    timers.runAll();
    await settle();
    expect(store.progress).toBeNull();
    expect(texts(store)).toEqual(['warn render r0004 stopped without a result; see the output panel']);
    expect(timers.delays()).toEqual([]);
  });

  it('keeps polling through a failed status call', async () => {
    const { studio, store, timers, flow } = setup();
    flow.onEvent({ kind: 'render', state: 'progress', revision: 'r0005', fraction: 0.1 });
    studio.routes.set('GET /api/app/render/status', () => ({ status: 500, body: { error: 'x' } }));
    timers.runAll();
    await settle();
    expect(timers.delays()).toEqual([POLL_MS]);
    expect(store.progress).not.toBeNull();
  });

  it('clears the progress and logs the error of a failed render', () => {
    const { store, flow } = setup();
    flow.onEvent({ kind: 'render', state: 'progress', revision: 'r0006', fraction: 0.1 });
    flow.onEvent({ kind: 'render', state: 'failed', revision: 'r0006', error: 'no tracks to render' });
    expect(store.progress).toBeNull();
    expect(texts(store)).toEqual(['error render r0006 failed: no tracks to render']);
  });

  it('after a reconnection, picks up a render that runs', async () => {
    const { store, timers, flow, status } = setup();
    status.progress = { revision: 'r0007', fraction: 0.3 };
    await flow.checkOnce();
    expect(store.progress).toEqual({ revision: 'r0007', fraction: 0.3 });
    expect(timers.delays()).toEqual([POLL_MS]);
  });

  it("finishes another project's r0001 too, and the player takes it", async () => {
    const { store, flow, renders, loaded } = setup();
    store.projectOpened('one');
    renders.push(report('r0001'));
    flow.onEvent({ kind: 'render', state: 'started', revision: 'r0001' });
    flow.onEvent({ kind: 'render', state: 'done', revision: 'r0001' });
    await settle();
    store.projectOpened('two');
    flow.onEvent({ kind: 'render', state: 'progress', revision: 'r0001', fraction: 1 });
    flow.onEvent({ kind: 'render', state: 'done', revision: 'r0001' });
    await settle();
    expect(store.progress).toBeNull();
    expect(loaded).toEqual(['r0001', 'r0001']);
    expect(texts(store)).toHaveLength(2);
  });

  // A look at the status that the page's move to another project overtakes,
  // while the status is read or while the renders are: the render it knew
  // is the left project's, and nothing of it is told or played here.
  it.each(['GET /api/app/render/status', 'GET /api/app/renders'])(
    'tells nothing of the left project\'s render when the move comes during %s',
    async (route) => {
      const { studio, store, timers, flow, status, renders, loaded } = setup();
      store.projectOpened('one');
      await flow.start('master');
      status.rendering = false;
      renders.push(report('r0003'));
      const answer = studio.routes.get(route)!;
      studio.routes.set(route, (...args) => {
        store.projectOpened('two');
        return answer(...args);
      });
      timers.runAll();
      await settle();
      expect(texts(store)).toEqual([]);
      expect(loaded).toEqual([]);
      expect(store.progress).toBeNull();
    },
  );

  it('believes no status read asked for before the render finished', async () => {
    const { studio, store, timers, flow, status, renders } = setup();
    flow.onEvent({ kind: 'render', state: 'progress', revision: 'r0003', fraction: 0.9 });
    // The read goes out while the render runs; "done" arrives before its answer.
    let answer: () => void = () => undefined;
    studio.routes.set('GET /api/app/render/status', () => ({ body: { rendering: true, progress: { revision: 'r0003', fraction: 1 } } }));
    const reading = new Promise<void>((r) => (answer = r));
    const real = studio.api.renderStatus;
    studio.api.renderStatus = async () => {
      const reply = await real();
      await reading;
      return reply;
    };
    timers.runAll();
    await settle();
    renders.push(report('r0003'));
    status.rendering = false;
    flow.onEvent({ kind: 'render', state: 'done', revision: 'r0003' });
    await settle();
    answer();
    await settle();
    expect(store.progress).toBeNull();
    expect(timers.delays()).toEqual([]);
  });

  it('takes the progress away when the poll sees the end after "done"', async () => {
    const { store, timers, flow, status, renders } = setup();
    flow.onEvent({ kind: 'render', state: 'done', revision: 'r0003' });
    await settle();
    // A status read from before the end put the progress back.
    store.setProgress({ revision: 'r0003', fraction: 1 });
    renders.push(report('r0003'));
    status.rendering = false;
    await flow.checkOnce();
    expect(store.progress).toBeNull();
    expect(timers.delays()).toEqual([]);
  });
  describe("another project's render", () => {
    // The page shows "two"; the studio renders "one", which the page left.
    const showingTwo = () => {
      const flow = setup();
      flow.store.projectOpened('one');
      flow.store.projectOpened('two');
      return flow;
    };
    const other = { kind: 'render', project: 'one', revision: 'r0003' };

    it.each([
      ['started', {}],
      ['progress', { fraction: 0.5 }],
      ['done', { report: report('r0003') }],
      ['failed', { error: 'no tracks to render' }],
    ])('ignores its "%s" event: no progress, no log line, nothing played', async (state, more) => {
      const { store, flow, renders, loaded, timers } = showingTwo();
      renders.push(report('r0003'));
      flow.onEvent({ ...other, state, ...more });
      await settle();
      expect(store.progress).toBeNull();
      expect(texts(store)).toEqual([]);
      expect(loaded).toEqual([]);
      expect(timers.delays()).toEqual([]);
    });

    it('ignores a status reply that tells of its render, and does not poll on', async () => {
      const { store, flow, status, timers } = showingTwo();
      Object.assign(status, { project: 'one', progress: { ...other, state: 'progress', fraction: 0.4 } });
      await flow.checkOnce();
      expect(store.progress).toBeNull();
      expect(timers.delays()).toEqual([]);
    });

    it('follows a status reply that tells of the shown project\'s render', async () => {
      const { store, flow, status } = showingTwo();
      Object.assign(status, { project: 'two', progress: { ...other, project: 'two', state: 'progress', fraction: 0.4 } });
      await flow.checkOnce();
      expect(store.progress).toEqual({ revision: 'r0003', fraction: 0.4 });
    });

    it('drops the progress of the render followed when the page moves to another project', async () => {
      const { store, flow, renders, loaded } = setup();
      store.projectOpened('one');
      flow.onEvent({ ...other, state: 'progress', fraction: 0.3 });
      expect(store.progress).toEqual({ revision: 'r0003', fraction: 0.3 });
      store.projectOpened('two');
      expect(store.progress).toBeNull();
      renders.push(report('r0003'));
      flow.onEvent({ ...other, state: 'done', report: report('r0003') });
      await settle();
      expect(texts(store)).toEqual([]);
      expect(loaded).toEqual([]);
    });

    it('forgets a render whose start is answered after the page moved to another project', async () => {
      const { studio, store, flow } = setup();
      store.projectOpened('one');
      studio.routes.set('POST /api/app/render', () => {
        store.projectOpened('two');
        return { body: { revision: 'r0003' } };
      });
      await flow.start('buses');
      expect(store.progress).toBeNull();
    });

    it('is followed again back in its project, and its end goes into the player', async () => {
      const { store, flow, renders, loaded } = setup();
      store.projectOpened('one');
      flow.onEvent({ ...other, state: 'progress', fraction: 0.3 });
      store.projectOpened('two');
      store.projectOpened('one');
      flow.onEvent({ ...other, state: 'progress', fraction: 0.8 });
      expect(store.progress).toEqual({ revision: 'r0003', fraction: 0.8 });
      renders.push(report('r0003'));
      flow.onEvent({ ...other, state: 'done', report: report('r0003') });
      await settle();
      expect(store.progress).toBeNull();
      expect(texts(store)).toEqual(['info rendered r0003 in 12.3 s · 0 margins, 0 outside']);
      expect(loaded).toEqual(['r0003']);
    });
  });
});
