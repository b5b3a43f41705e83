import type { PlanReport, Session } from '../../../web/src/api/types';
import { Looper } from '../../../web/src/daw/looper';
import { Player, type MediaElement } from '../../../web/src/daw/player';
import {
  nowPlaying,
  PLAN_AHEAD,
  passPlayhead,
  planChipText,
  PlanPlayer,
  schedulePasses,
} from '../../../web/src/daw/plan_player';
import { Store } from '../../../web/src/store/store';
import { FakeContext, fakeOutput, fakeStudio, ManualTimers, settle } from './fakes';

describe('plan schedule', () => {
  it.each([
    // passes (length, play), slots (pass, at, count), end
    ['one pass once', [[4, 1]], [[0, 100, 1]], 104],
    ['counts back to back', [[4, 2], [3, 1], [2, 3]], [[0, 100, 2], [1, 108, 1], [2, 111, 3]], 117],
    ['an endless pass ends nothing and leaves the later passes out', [[4, 1], [3, 0], [2, 1]], [[0, 100, 1], [1, 104, 0]], Infinity],
    ['an endless first pass never reaches the second', [[4, 0], [3, 1]], [[0, 100, 0]], Infinity],
  ] as const)('%s', (_what, passes, slots, end) => {
    const schedule = schedulePasses(passes.map(([length, play]) => ({ length, play })), 100);
    expect(schedule.slots.map((s) => [s.pass, s.at, s.count])).toEqual(slots);
    expect(schedule.end).toBe(end);
  });

  it.each([
    // time, pass, loop, count, into (null: nothing plays)
    [99, 0, 1, 2, 0],
    [100, 0, 1, 2, 0],
    [105, 0, 2, 2, 5],
    [107.999, 0, 2, 2, 7.999],
    [108, 1, 1, 1, 0],
    [110.5, 1, 1, 1, 2.5],
    [111, null, 0, 0, 0],
  ])('at %s s the plan plays pass %s, loop %s of %s', (t, pass, loop, count, into) => {
    const schedule = schedulePasses([{ length: 4, play: 2 }, { length: 3, play: 1 }], 100);
    const now = nowPlaying(schedule, t);
    if (pass === null) {
      expect(now).toBeNull();
      return;
    }
    expect(now).toMatchObject({ pass, loop, count });
    expect(now!.into).toBeCloseTo(into);
  });

  it('an endless pass counts its loops without end', () => {
    const schedule = schedulePasses([{ length: 2, play: 1 }, { length: 4, play: 0 }], 0);
    expect(nowPlaying(schedule, 2 + 4 * 1000 + 1)).toMatchObject({ pass: 1, loop: 1001, count: 0 });
  });

  it.each([
    // start, end, into, song seconds
    [8, 16, 0, 8],
    [8, 16, 3, 11],
    [8, 16, 8, 8],
    [8, 16, 19, 11],
    [8, 8, 5, 8],
  ])('a pass from %s to %s s, %s s in, is at song second %s', (start, end, into, at) => {
    expect(passPlayhead({ start, end }, into)).toBeCloseTo(at);
  });

  it.each([
    [{ pass: 1, loop: 2, count: 3, into: 0 }, 4, 'drums in', '▶ build · pass 2/4 “drums in” · 2/3'],
    [{ pass: 0, loop: 7, count: 0, into: 0 }, 2, 'loop', '▶ build · pass 1/2 “loop” · loop 7'],
  ])('the chip reads %j', (now, passes, name, text) => {
    expect(planChipText('build', now, passes, name)).toBe(text);
  });
});

// ---- the player on a stand-in studio and audio context

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

function planSession(): Session {
  return { name: 's', sample_rate: 48000, tempo: 120, tail_seconds: 4, tracks: [], buses: [], master: { ...strip }, sections: [] };
}

function pass(index: number, play: number, extra: Partial<PlanReport['passes'][number]> = {}) {
  return {
    index, name: `p${index + 1}`, summary: `summary ${index + 1}`, url: `/media/plan/build/pass-${index + 1}.wav`,
    start: 8, end: 16, play, changes: [], measurements: [], ...extra,
  };
}

function report(passes: ReturnType<typeof pass>[]): PlanReport {
  return { name: 'build', slug: 'build', passes, notes: [], diagnostics: [], seconds: 2.345 };
}

function planFixture(reply: PlanReport | { status: number; body: unknown }) {
  const sources: string[] = [];
  const studio = fakeStudio({
    'POST /api/app/plan/render': (body) => {
      sources.push((body as { source: string }).source);
      return 'status' in reply ? reply : { body: reply };
    },
  });
  const store = new Store(studio.api);
  store.session = planSession();
  store.renders = [{ revision: 'r0001' } as never];
  const ctx = new FakeContext();
  const timers = new ManualTimers();
  const frames: (() => void)[] = [];
  const fetched: string[] = [];
  // Audio of each pass: its length in seconds, or an HTTP status to fail.
  const audio = new Map<string, number | string>();
  const output = fakeOutput(ctx);
  const host = {
    store,
    ...output.host,
    fetch: async (url: string, init: RequestInit) => {
      fetched.push(`${url} ${new Headers(init.headers).get('Authorization')}`);
      const path = url.split('?')[0];
      const a = audio.get(path) ?? '8';
      return typeof a === 'number' ? new Response('gone', { status: a }) : new Response(a);
    },
    setTimeout: (fn: () => void, ms: number) => timers.setTimeout(fn, ms),
    clearTimeout: (h: unknown) => timers.clearTimeout(h),
    frame: (fn: () => void) => void frames.push(fn),
  };
  const media: MediaElement = {
    src: '', currentTime: 0, paused: true, preload: '',
    play: async () => undefined, pause: () => undefined, addEventListener: () => undefined,
        removeAttribute: () => undefined, load: () => undefined,
  };
  const player = new Player({ store, media, out: output.out, frame: () => undefined });
  const plan = new PlanPlayer(host);
  const looper = new Looper(host);
  player.attachLooper(looper);
  player.attachPlanPlayer(plan);
  const tick = () => frames.splice(0).forEach((fn) => fn());
  return { store, ctx, out: output.out, timers, plan, player, looper, sources, fetched, audio, tick };
}

const lines = (store: Store) => store.log.map((l) => l.text);

describe('plan player', () => {
  it('renders, tells the time it took, and plays the passes back to back from 0.12 s ahead', async () => {
    const f = planFixture(report([pass(0, 1), pass(1, 2, { start: 16, end: 20 }), pass(2, 1)]));
    f.audio.set('/media/plan/build/pass-2.wav', '4');
    f.player.playPlan('plan build\n', 'plans/build.plan');
    expect(f.player.planChip()).toEqual({ text: 'rendering build.plan…', tooltip: '' });
    await settle();
    expect(f.sources).toEqual(['plan build\n']);
    expect(lines(f.store)).toContain('plan build: 3 passes rendered in 2.3 s');
    expect(f.fetched).toEqual([1, 2, 3].map((n) => `/media/plan/build/pass-${n}.wav Bearer sv_test`));
    const at = 10 + PLAN_AHEAD;
    expect(f.ctx.sources.map((s) => [s.started?.[0], s.loop])).toEqual([
      [at, false],
      [at + 8, true],
      [at + 16, false],
    ]);
    // The twice-played pass stops after its second copy.
    expect(f.ctx.sources[1].stopped).toBeCloseTo(at + 16);
    expect(f.player.planChip()).toEqual({ text: '▶ build · pass 1/3 “p1” · 1/1', tooltip: 'summary 1' });

    // 13 s in: the second copy of the second pass, 1 s into a 4 s pass.
    f.ctx.currentTime = at + 13;
    f.tick();
    expect(f.player.planChip()).toEqual({ text: '▶ build · pass 2/3 “p2” · 2/2', tooltip: 'summary 2' });
    expect(f.store.playhead).toBeCloseTo(17);
    expect(f.store.playing).toBe(true);
  });

  it('stops when the last copy has played, by the audio clock', async () => {
    const f = planFixture(report([pass(0, 2)]));
    await f.plan.play(report([pass(0, 2)]));
    const end = 10 + PLAN_AHEAD + 16;
    f.ctx.currentTime = end - 1;
    // A timer that fires early waits again.
    f.timers.runAll();
    expect(f.plan.active()).toBe(true);
    f.ctx.currentTime = end;
    f.timers.runAll();
    expect(f.plan.active()).toBe(false);
    expect(f.player.planChip()).toBeNull();
    expect(f.store.playing).toBe(false);
  });

  it('a first pass that loops without end never reaches the second', async () => {
    const f = planFixture(report([pass(0, 0), pass(1, 1)]));
    await f.plan.play(report([pass(0, 0), pass(1, 1)]));
    expect(f.ctx.sources.length).toBe(1);
    expect(f.ctx.sources[0].loop).toBe(true);
    expect(f.ctx.sources[0].stopped).toBeNull();
    expect(f.timers.pending.size).toBe(0);
    f.ctx.currentTime = 10 + PLAN_AHEAD + 8 * 50 + 3;
    f.tick();
    expect(f.player.planChip()?.text).toBe('▶ build · pass 1/2 “p1” · loop 51');
    expect(f.store.playhead).toBeCloseTo(11);
  });

  it.each([
    ['a pass whose audio does not fetch', report([pass(0, 1), pass(1, 1)]), 'pass 2: 404'],
    ['a plan with errors', { status: 422, body: { error: 'the plan has errors', diagnostics: [] } }, 'plan: the plan has errors'],
  ] as const)('%s is told and nothing plays', async (_what, reply, message) => {
    const f = planFixture(reply as PlanReport);
    f.audio.set('/media/plan/build/pass-2.wav', 404);
    f.player.playPlan('plan build\n', 'plans/build.plan');
    await settle();
    expect(lines(f.store)).toContain(message);
    expect(f.ctx.sources).toEqual([]);
    expect(f.plan.active()).toBe(false);
    expect(f.player.planChip()).toBeNull();
  });

  it('a render stopped before it answers is not played', async () => {
    const f = planFixture(report([pass(0, 1)]));
    f.player.playPlan('plan build\n', 'plans/build.plan');
    f.player.space();
    await settle();
    expect(f.ctx.sources).toEqual([]);
    expect(f.player.planChip()).toBeNull();
  });

  it('the looper stops when a plan renders; the loop key, Space, Stop and playing a file stop the plan', async () => {
    const f = planFixture(report([pass(0, 0)]));
    f.store.playhead = 1;
    f.player.toggleLoop();
    expect(f.player.looperPlaying()).toBe(true);
    f.player.playPlan('plan build\n', 'plans/build.plan');
    expect(f.player.looperPlaying()).toBe(false);
    expect(f.out.sounding()).toBe(f.plan);
    await settle();
    expect(f.plan.active()).toBe(true);

    const stoppers: [string, () => void][] = [
      ['the loop key', () => f.player.toggleLoop()],
      ['Space', () => f.player.space()],
      ['Stop', () => f.player.stop()],
      ['playing a file', () => f.player.play()],
      ['the chip', () => f.player.stopPlan()],
    ];
    for (const [what, act] of stoppers) {
      f.looper.stop();
      await f.plan.play(report([pass(0, 0)]));
      const sounding = f.ctx.sources.at(-1)!;
      act();
      expect([what, f.plan.active()]).toEqual([what, false]);
      expect([what, sounding.stopped]).toEqual([what, 0]);
    }
  });
});
