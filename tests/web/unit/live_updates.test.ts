import { applyMessage, arrangedLine } from '../../../web/src/shell/live_updates';
import { RenderFlow } from '../../../web/src/shell/render_flow';
import { LOG_LIMIT, Store } from '../../../web/src/store/store';
import { fakeStudio, ManualTimers, settle } from './fakes';
import { runTextCases } from './text_cases';

function setup(routes = {}) {
  const studio = fakeStudio(routes);
  const store = new Store(studio.api);
  const flow = new RenderFlow(store, { loadIntoPlayer: () => undefined }, new ManualTimers());
  const arrange: unknown[] = [];
  const send = (m: object) => applyMessage(store, flow, { arrangeEvent: (e) => arrange.push(e) }, m as never);
  return { studio, store, send, arrange };
}

const paths = (studio: ReturnType<typeof fakeStudio>) => studio.calls.map((c) => `${c.method} ${c.url}`);

describe('live updates', () => {
  it('counts the record from hello and emitted values', () => {
    const { store, send } = setup();
    send({ type: 'hello', record: 7 });
    send({ type: 'delta', deltas: [{ kind: 'value_emitted' }, { kind: 'node_raised' }, { kind: 'value_emitted' }] });
    expect(store.record).toBe(9);
    send({ type: 'hello', record: 'x' });
    expect(store.record).toBe(0);
  });

  it('reloads what a studio event says changed', async () => {
    const { studio, send } = setup();
    send({ type: 'app', event: { kind: 'session' } });
    send({ type: 'app', event: { kind: 'file', path: 'a.klx' } });
    // The event is relayed as the studio made it: one without a kind is no event.
    send({ type: 'app', event: null });
    send({ type: 'app', event: 'session' });
    send({ type: 'app', event: { path: 'b.klx' } });
    await settle();
    expect(paths(studio)).toEqual(['GET /api/app/session', 'GET /api/app/tree']);
  });

  it('reads everything again when the channel says the page fell behind', async () => {
    const { studio, store, send } = setup({ 'GET /api/app/info': () => ({ body: { version: '0.2.0', project: null, projects: [], providers: [], home: '/h', rendering: false } }) });
    send({ type: 'error', message: 'this view fell 3 messages behind and reloaded' });
    await settle();
    expect(paths(studio)).toContain('GET /api/app/info');
    expect(paths(studio)).toContain('GET /api/app/tree');
    expect(store.log.map((e) => e.text)).toContain('this view fell 3 messages behind and reloaded');
  });

  // The summary is the arrangement's report, as the studio sends it.
  runTextCases('tests/web/unit/cases/arranged', (c) => [['text', arrangedLine(JSON.parse(c.find('input') ?? 'null'))]]);

  it('writes the tags, arrangement and distinctions lines', () => {
    const { store, send, arrange } = setup();
    send({ type: 'app', event: { kind: 'tags', state: 'building' } });
    expect(store.tagsBuilding).toBe(true);
    send({ type: 'app', event: { kind: 'tags', state: 'built', stats: { entities: 42, value: 0.876, record: 5 }, note: 'ruvo was not found' } });
    const section = { id: 'a', name: 'a', kind: 'drop', start_bar: 0, end_bar: 8, source: 'stems' };
    const repeat = { record_bars: [8, 16], source_bars: [0, 8], fit: 0.9, present: [], absent: [], undetermined: [], placed: [] };
    const summary = { stem_bars: 8, clips: 10, seconds: 3.14, sections: [section, section], repeats: [repeat] };
    send({ type: 'app', event: { kind: 'arrange', state: 'done', summary } });
    send({ type: 'app', event: { kind: 'distinctions', model: 'llama3.2', revision: 'r0002', distinctions: ['wide', 'dark'] } });
    expect(store.tagsBuilding).toBe(false);
    expect(arrange).toHaveLength(1);
    expect(store.log.map((e) => e.text)).toEqual([
      'tags: 42 parts, 88% of pairs told apart, record 5 (ruvo was not found)',
      'arranged: 10 clips, 2 sections, 1 repeat past the stems (3.1 s)',
      'llama3.2 draws on r0002: wide, dark',
    ]);
  });

  it('reads the built tag graph only once a view has asked for it', async () => {
    const { studio, store, send } = setup();
    const built = { type: 'app', event: { kind: 'tags', state: 'built', stats: {} } };
    send(built);
    await settle();
    expect(paths(studio)).toEqual([]);
    store.want('tags');
    send(built);
    await settle();
    expect(paths(studio)).toEqual(['GET /api/app/tags', 'GET /api/app/tags']);
  });

  it('shows the set activity of a long track read until the set changes', () => {
    const { store, send } = setup();
    send({ type: 'app', event: { kind: 'set-progress', message: 'reading song.wav' } });
    expect(store.setActivity).toBe('reading song.wav');
    send({ type: 'app', event: { kind: 'set' } });
    expect(store.setActivity).toBe('');
  });
});

describe('store', () => {
  it('keeps the last 500 log entries', () => {
    const { store } = setup();
    for (let i = 0; i < LOG_LIMIT + 5; i++) store.logLine('info', `line ${i}`);
    expect(store.log).toHaveLength(LOG_LIMIT);
    expect(store.log[0].text).toBe('line 5');
  });

  it('falls back to empty lists and null when a route is missing, without a log line', async () => {
    const { store } = setup();
    await Promise.all([store.loadRenders(), store.loadMargins(), store.loadTree(), store.loadTags(), store.loadReference(), store.loadArrangement(), store.loadExamples()]);
    expect(store.renders).toEqual([]);
    expect(store.margins).toBeNull();
    expect(store.tree).toEqual([]);
    expect(store.tags).toBeNull();
    expect(store.arrangement).toBeNull();
    expect(store.log).toEqual([]);
  });

  it('says in the Output panel when a call fails for another reason', async () => {
    const { store } = setup({ 'GET /api/app/tree': () => ({ status: 500, body: { error: 'Permission denied (os error 13)' } }) });
    await store.loadTree();
    expect(store.log.map((e) => `${e.level} ${e.text}`)).toEqual(['warn tree: Permission denied (os error 13)']);
  });

  it('reads an array margins reply as no margins, and an object as a revision and its margins', async () => {
    const { store, studio } = setup({ 'GET /api/app/margins': () => ({ body: [] }) });
    await store.loadMargins();
    expect(store.margins).toBeNull();
    studio.routes.set('GET /api/app/margins', () => ({ body: { revision: 'r0002', margins: [{ state: 'inside' }] } }));
    await store.loadMargins();
    expect(store.marginsRevision).toBe('r0002');
    expect(store.margins).toHaveLength(1);
  });

  it('keeps an arrangement only when it has bar_frames', async () => {
    const { store, studio } = setup({ 'GET /api/app/arrangement': () => ({ body: { state: 'none' } }) });
    await store.loadArrangement();
    expect(store.arrangement).toBeNull();
    studio.routes.set('GET /api/app/arrangement', () => ({ body: { bar_frames: 96000 } }));
    await store.loadArrangement();
    expect(store.arrangement).not.toBeNull();
  });
});
