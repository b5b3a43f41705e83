import { ApiError, changedOnDisk, isMissingRoute, withToken } from '../../../web/src/api/client';
import { fakeStudio } from './fakes';

describe('API client', () => {
  it('sends the bearer token, and JSON bodies with their content type', async () => {
    const studio = fakeStudio({ 'PUT /api/app/file': () => ({ body: { ok: true } }) });
    await studio.api.writeFile('keltra/a.klx', 'floor 0.01');
    const call = studio.calls[0];
    expect(call.headers.Authorization).toBe('Bearer sv_test');
    expect(call.headers['Content-Type']).toBe('application/json');
    expect(call.body).toEqual({ path: 'keltra/a.klx', source: 'floor 0.01' });
  });

  it.each([
    ['the reply\'s "error" text', 409, '{"error":"no project open"}', 'no project open'],
    ['plain-text refusals as they are', 422, 'Failed to deserialize the JSON body', 'Failed to deserialize the JSON body'],
    ['the status text without a body', 500, '', 'Internal Server Error'],
  ])('a failure carries %s', async (_what, status, text, message) => {
    const studio = fakeStudio({
      'GET /api/app/session': () => ({ status, text, statusText: 'Internal Server Error' }),
    });
    const error = await studio.api.session().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).status).toBe(status);
    expect((error as ApiError).message).toBe(message);
  });

  it('sends what a save was made over, and tells a change on disk from the other refusals', async () => {
    const refusals: [string, number, unknown, boolean][] = [
      ['a change on disk', 409, { error: 'plans/a.plan changed on disk since it was opened: reload it, or save again to replace it', digest: 'ab' }, true],
      ['a file removed on disk', 409, { error: 'plans/a.plan changed on disk since it was opened: reload it, or save again to replace it', digest: '' }, true],
      ['another project', 409, { error: 'plans/a.plan was opened in project a, but b is open now: open a again to save it' }, false],
      ['no project', 409, { error: 'no project open' }, false],
      ['a text that does not read', 422, { error: 'session.json: expected value', digest: 'ab' }, false],
    ];
    for (const [what, status, body, changed] of refusals) {
      const studio = fakeStudio({ 'PUT /api/app/file': () => ({ status, body }) });
      const error = await studio.api.writeFile('plans/a.plan', 'plan a', { base: 'cd', project: 'a' }).catch((e: unknown) => e);
      expect(studio.calls[0].body, what).toEqual({ path: 'plans/a.plan', source: 'plan a', base: 'cd', project: 'a' });
      expect(changedOnDisk(error), what).toBe(changed);
      if (changed) expect((error as ApiError).reply.digest).toBe((body as { digest: string }).digest);
    }
  });

  it('says the studio is not answering when the request cannot be made', async () => {
    const { Api } = await import('../../../web/src/api/client');
    const api = new Api('t', async () => {
      throw new TypeError('Failed to fetch');
    });
    const error = (await api.info().catch((e: unknown) => e)) as ApiError;
    expect(error.status).toBe(0);
    expect(error.message).toBe('the studio is not answering (Failed to fetch)');
  });

  it('tells the shell about every 401', async () => {
    const studio = fakeStudio({
      'GET /api/app/info': () => ({ status: 401, body: { error: 'token missing or rejected; open the studio from its own window' } }),
    });
    let told = 0;
    studio.api.onUnauthorized = () => told++;
    await expect(studio.api.info()).rejects.toThrow('token missing or rejected');
    expect(told).toBe(1);
  });

  it('knows a route the studio does not have from a thing that is not there', async () => {
    const studio = fakeStudio({ 'GET /api/app/tags': () => ({ status: 404, body: { error: 'no tags yet' } }) });
    const missing = await studio.api.renders().catch((e: unknown) => e);
    expect(isMissingRoute(missing)).toBe(true);
    const absent = await studio.api.tags().catch((e: unknown) => e);
    expect(isMissingRoute(absent)).toBe(false);
    expect((absent as ApiError).message).toBe('no tags yet');
  });

  // Settings, the tag search and the plan check show what a failed call
  // says: for a route this studio lacks, the words the tabs use.
  it.each([
    ['a key', (s: ReturnType<typeof fakeStudio>) => s.api.setKey('openai', 'sk')],
    ['a phrase', (s: ReturnType<typeof fakeStudio>) => s.api.resolve('the bass')],
    ['a plan', (s: ReturnType<typeof fakeStudio>) => s.api.checkPlan('plan x')],
  ])('a missing route says "not in this build yet" for %s', async (_what, call) => {
    const error = (await call(fakeStudio({})).catch((e: unknown) => e)) as ApiError;
    expect(error.status).toBe(404);
    expect(error.message).toBe('not in this build yet');
  });

  it('adds the token to media addresses with ? or &', () => {
    expect(withToken('/media/stem/a', 'sv x')).toBe('/media/stem/a?t=sv%20x');
    expect(withToken('/media/x?rev=r1', 'sv')).toBe('/media/x?rev=r1&t=sv');
  });
});
