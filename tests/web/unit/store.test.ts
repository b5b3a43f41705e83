import { Store } from '../../../web/src/store/store';
import { fakeStudio } from './fakes';

const studioRoutes = {
  'GET /api/app/info': () => ({ body: { home: '/h', project: 'p', projects: ['p'], providers: [], rendering: false, version: '0.2.0' } }),
  'GET /api/app/session': () => ({ body: null }),
  'GET /api/app/renders': () => ({ body: [] }),
  'GET /api/app/margins': () => ({ body: [] }),
  'GET /api/app/tree': () => ({ body: [] }),
  'GET /api/app/reference': () => ({ body: { reference: null, measurements: [] } }),
  'GET /api/app/arrangement': () => ({ body: null }),
  'GET /api/app/tags': () => ({ body: null }),
  'GET /api/app/examples': () => ({ body: [] }),
};

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('store loading', () => {
  it('reads the tags and the examples only once a view has asked for them', async () => {
    const studio = fakeStudio(studioRoutes);
    const store = new Store(studio.api);
    const asked = () => studio.calls.map((c) => c.url).filter((u) => /tags|examples/.test(u));
    await store.loadAll();
    await settle();
    expect(asked()).toEqual([]);

    store.want('tags');
    await settle();
    expect(asked()).toEqual(['/api/app/tags']);
    store.want('tags');
    await store.loadAll();
    await settle();
    expect(asked()).toEqual(['/api/app/tags', '/api/app/tags']);
  });
});

describe('moving to another project', () => {
  it("starts the project's state afresh once another project is open, not at the first or the same", async () => {
    let project = 'one';
    const studio = fakeStudio({
      ...studioRoutes,
      'GET /api/app/info': () => ({ body: { home: '/h', project, projects: ['one', 'two'], providers: [], rendering: false, version: '0.2.0' } }),
      'GET /media/bounce/r0001/session.json': () => ({ body: { name: project } }),
    });
    const store = new Store(studio.api);
    const told: string[] = [];
    store.on('project', () => told.push(store.projectName() ?? ''));
    await store.loadInfo();
    const first = store.projectKey();
    expect((await store.heardSession('r0001'))?.name).toBe('one');
    store.setPointer({ label: 'vocal · bars 5–8', start: 8, end: 16, tracks: ['vocal'], entities: [] });
    store.projectOpened('one');
    expect(told).toEqual([]);

    project = 'two';
    await store.loadInfo();
    expect(told).toEqual(['two']);
    expect(store.projectKey()).not.toBe(first);
    expect(store.pointer).toBeNull();
    expect(store.renders).toEqual([]);
    // r0001 is read again: this project's is another render.
    expect((await store.heardSession('r0001'))?.name).toBe('two');
  });
});
