import type { Hit, Region } from '../../../web/src/api/types';
import { NotesSaver } from '../../../web/src/daw/examples/notes_saver';
import { ManualTimers, fakeStudio, settle } from './fakes';

const kick = (t: number): Hit => ({ t, label: 'kick', suggested: false });
const regions: Region[] = [];

function saverFor(status: () => number) {
  const studio = fakeStudio({
    'PUT /api/app/examples/song/notes': (body) =>
      status() === 200 ? { body: { slug: 'song', name: 'song', ...(body as object) } } : { status: status(), body: { error: 'no such example' } },
  });
  const timers = new ManualTimers();
  const saved: unknown[] = [];
  const failed: [string, boolean][] = [];
  const saver = new NotesSaver({
    timers,
    send: (slug, r, h) => studio.api.saveExampleNotes(slug, r, h),
    saved: (_slug, reply) => saved.push(reply),
    failed: (_slug, message, gone) => failed.push([message, gone]),
  });
  const puts = () => studio.calls.filter((c) => c.method === 'PUT').map((c) => c.body);
  return { saver, timers, saved, failed, puts };
}

describe('saving example marks', () => {
  it('sends one save 400 ms after the last of several changes, with the latest marks', async () => {
    const { saver, timers, puts } = saverFor(() => 200);
    saver.changed('song', regions, [kick(1)]);
    saver.changed('song', regions, [kick(1), kick(1)]);
    expect(timers.delays()).toEqual([400]);
    expect(puts()).toEqual([]);
    timers.runAll();
    await settle();
    expect(puts()).toEqual([{ regions: [], hits: [kick(1), kick(1)] }]);
    expect(saver.dirty()).toBe(false);
  });

  it('sends at once when an action needs the marks, and nothing when all is saved', async () => {
    const { saver, timers, puts } = saverFor(() => 200);
    saver.changed('song', regions, [kick(2)]);
    expect(await saver.flush()).toBe(true);
    expect(timers.delays()).toEqual([]);
    expect(await saver.flush()).toBe(true);
    expect(puts()).toHaveLength(1);
  });

  it.each([
    [404, true],
    [500, false],
  ])('keeps an edit refused with %s pending and tells why (example gone: %s), then sends it again', async (refusal, gone) => {
    let status = refusal;
    const { saver, failed, saved, puts } = saverFor(() => status);
    saver.changed('song', regions, [kick(3)]);
    expect(await saver.flush()).toBe(false);
    expect(failed).toEqual([['no such example', gone]]);
    expect(saved).toEqual([]);
    expect(saver.dirty()).toBe(true);
    status = 200;
    expect(await saver.flush()).toBe(true);
    expect(puts()).toEqual([{ regions: [], hits: [kick(3)] }, { regions: [], hits: [kick(3)] }]);
    expect(saved).toHaveLength(1);
  });

  it('still sends a change made while the previous save was on its way', async () => {
    const { saver, timers, puts } = saverFor(() => 200);
    saver.changed('song', regions, [kick(1)]);
    const first = saver.flush();
    saver.changed('song', regions, [kick(1), kick(2)]);
    expect(await first).toBe(false);
    expect(saver.dirty()).toBe(true);
    timers.runAll();
    await settle();
    expect(puts().map((b) => (b as { hits: Hit[] }).hits.length)).toEqual([1, 2]);
    expect(saver.dirty()).toBe(false);
  });
});
