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
