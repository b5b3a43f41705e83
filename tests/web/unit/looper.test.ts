import type { Session } from '../../../web/src/api/types';
import {
  barsOfSpan,
  Looper,
  loopChipText,
  loopPlan,
  loopRegionFor,
  type LoopRegion,
} from '../../../web/src/daw/looper';
import { Player, type MediaElement } from '../../../web/src/daw/player';
import { Store } from '../../../web/src/store/store';
import type { AudioOut } from '../../../web/src/daw/audio_out';
import { FakeContext, fakeOutput, fakeStudio, ManualTimers, settle, type Handler } from './fakes';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

// 120 BPM: a bar is 2 s.
function session(): Session {
  return {
    name: 's', sample_rate: 48000, tempo: 120, tail_seconds: 4, tracks: [], buses: [], master: { ...strip },
    sections: [
      { id: 'a', name: 'intro', kind: 'intro', start_bar: 0, end_bar: 4, source: 'stems' },
      { id: 'b', name: 'drop', kind: 'drop', start_bar: 4, end_bar: 12, source: 'stems' },
    ],
  };
}

interface Fixture {
  looper: Looper;
  store: Store;
  ctx: FakeContext;
  out: AudioOut<FakeContext>;
  timers: ManualTimers;
  plans: string[];
  paused: number;
  audio: { status: number; seconds: string };
}

function looperFixture(render: Handler = () => ({ body: { passes: [{ url: '/media/plan/loop.wav', start: 8 }] } })): Fixture {
  const plans: string[] = [];
  const studio = fakeStudio({
    'POST /api/app/plan/render': (body, url) => {
      plans.push((body as { source: string }).source);
      return render(body, url);
    },
  });
  const store = new Store(studio.api);
  store.session = session();
  const ctx = new FakeContext();
  const timers = new ManualTimers();
  const output = fakeOutput(ctx);
  const f: Fixture = { looper: null as unknown as Looper, store, ctx, out: output.out, timers, plans, paused: 0, audio: { status: 200, seconds: '8' } };
  // Something already sounding, which the loop stops when it starts.
  output.out.claim({ stop: () => f.paused++ }, false);
  f.looper = new Looper({
    store,
    ...output.host,
    fetch: async (url, init) => {
      expect(url).not.toContain('t=');
      expect(new Headers(init.headers).get('Authorization')).toBe('Bearer sv_test');
      return new Response(f.audio.status === 200 ? f.audio.seconds : 'gone', { status: f.audio.status });
    },
    setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
    clearTimeout: (h) => timers.clearTimeout(h),
    frame: () => undefined,
  });
  return f;
}

const drop: LoopRegion = { from: 5, to: 12, label: 'drop' };

describe('looper', () => {
  it('asks for the five-line loop plan of the bars', () => {
    expect(loopPlan(drop)).toBe('plan loop\nrange bars 5-12\npreroll 2s\npass loop\n  play loop\n');
  });

  it.each([
    // start, end, bar seconds, first, last
    [0, 2, 2, 1, 1],
    [8, 24, 2, 5, 12],
    // A hair under a bar line counts as on it, at either end.
    [7.9999999, 8.0000001, 2, 5, 5],
    [3, 3, 2, 2, 2],
    [3, 5.5, 2, 2, 3],
  ])('the span %s–%s s at %s s a bar is bars %s to %s', (start, end, bar, from, to) => {
    expect(barsOfSpan(start, end, bar)).toEqual({ from, to });
  });

  it.each([
    ['the pointed span', { label: 'bass · bars 3–4', start: 4, end: 8, tracks: ['bass'], entities: [] }, 0, { from: 3, to: 4, label: 'bass · bars 3–4' }],
    ['one bar from a pointed moment', { label: 'here', start: 6, end: null, tracks: [], entities: [] }, 0, { from: 4, to: 4, label: 'here' }],
    ['the section under the playhead', null, 9, { from: 5, to: 12, label: 'drop' }],
    ['four bars from the playhead past the sections', null, 30, { from: 16, to: 19, label: 'bars 16–19' }],
  ] as const)('the loop key loops %s', (_what, pointer, playhead, region) => {
    const { store } = looperFixture();
    store.pointer = pointer ? { ...pointer, tracks: [...pointer.tracks], entities: [] } : null;
    store.playhead = playhead;
    expect(loopRegionFor(store)).toEqual(region);
  });

  it('renders a take, schedules it ahead and loops it, the playhead inside the loop', async () => {
    const f = looperFixture();
    f.looper.start(drop);
    expect(f.paused).toBe(1);
    expect(f.looper.chip()).toBe('⟳ drop · bars 5–12 · rendering…');
    await settle();
    expect(f.plans).toEqual([loopPlan(drop)]);
    const [source] = f.ctx.sources;
    expect(source.loop).toBe(true);
    expect(source.started?.[0]).toBeCloseTo(10.03);
    expect(source.started?.[1]).toBe(0);
    expect(f.looper.chip()).toBe('⟳ drop · bars 5–12');
    // 9 s after the start of an 8 s loop that begins at song second 8.
    f.ctx.currentTime = 19.03;
    expect(f.looper.position()).toBeCloseTo(9);
  });

  it('replaces the take after a change with a 25 ms cross-fade at the same place in the loop', async () => {
    const f = looperFixture();
    f.looper.start(drop);
    await settle();
    f.ctx.currentTime = 13.03; // 3 s into the loop
    f.store.emit('session');
    f.store.emit('session');
    expect(f.timers.delays()).toEqual([250]);
    f.timers.runAll();
    await settle();
    expect(f.plans.length).toBe(2);
    const [old, fresh] = f.ctx.sources;
    const [oldGain, freshGain] = f.ctx.gains;
    const at = 13.06;
    expect(fresh.started?.[0]).toBeCloseTo(at);
    expect(fresh.started?.[1]).toBeCloseTo(3.03);
    expect(old.stopped).toBeCloseTo(at + 0.025);
    expect(freshGain.gain.events.map(([k, v]) => [k, v])).toEqual([['set', 0], ['ramp', 1]]);
    expect(freshGain.gain.events[1][2]).toBeCloseTo(at + 0.025);
    expect(oldGain.gain.events.slice(-2).map(([k, v]) => [k, v])).toEqual([['set', 1], ['ramp', 0]]);
    expect(oldGain.gain.events.at(-1)![2]).toBeCloseTo(at + 0.025);
  });

  it('a take asked for while one renders is made once after it', async () => {
    let release: () => void = () => undefined;
    const f = looperFixture();
    f.looper.start(drop);
    await settle();
    const first = f.plans.length;
    // Hold the next render until told.
    const gate = new Promise<void>((r) => (release = r));
    const slow = f.store.api.renderPlan;
    f.store.api.renderPlan = async (source: string) => {
      await gate;
      return slow(source);
    };
    for (let i = 0; i < 3; i++) {
      f.store.emit('session');
      f.timers.runAll();
    }
    await settle();
    release();
    await settle();
    await settle();
    expect(f.plans.length - first).toBe(2);
  });

  it.each([
    ['a reply without a pass', () => ({ body: { passes: [] } }), 200, 'loop: nothing rendered'],
    ['a studio without the plan route', () => ({ status: 404, body: { error: 'not found' } }), 200, 'loop: not in this build yet'],
    ['audio that does not fetch', undefined, 404, "loop: the loop's audio: 404"],
  ] as const)('%s is told and stops a loop that plays nothing yet', async (_what, render, audioStatus, message) => {
    const f = looperFixture(render);
    f.audio.status = audioStatus;
    f.looper.start(drop);
    await settle();
    expect(f.store.log.map((l) => l.text)).toContain(message);
    expect(f.looper.running()).toBe(false);
    expect(f.looper.chip()).toBeNull();
  });

  it('a failed later take keeps the loop that plays', async () => {
    const f = looperFixture();
    f.looper.start(drop);
    await settle();
    f.audio.status = 500;
    f.store.emit('session');
    f.timers.runAll();
    await settle();
    expect(f.store.log.map((l) => l.text)).toContain("loop: the loop's audio: 500");
    expect(f.looper.running()).toBe(true);
    expect(f.ctx.sources[0].stopped).toBeNull();
  });

  it('the same region again stops it; a take of a stopped loop is dropped', async () => {
    const f = looperFixture();
    f.looper.toggle(drop);
    f.looper.toggle({ ...drop, label: 'again' });
    await settle();
    expect(f.looper.running()).toBe(false);
    expect(f.ctx.sources).toEqual([]);
  });

  it('a new region starts from its beginning, cross-faded from the old loop', async () => {
    const f = looperFixture();
    f.looper.start(drop);
    await settle();
    f.ctx.currentTime = 13.03;
    f.looper.toggle({ from: 1, to: 4, label: 'intro' });
    await settle();
    expect(f.ctx.sources[1].started?.[1]).toBe(0);
    expect(f.ctx.sources[0].stopped).toBeCloseTo(13.06 + 0.025);
    expect(loopChipText(f.looper.region!, f.looper.rendering)).toBe('⟳ intro · bars 1–4');
  });

  describe('on the transport', () => {
    function transportFixture() {
      const f = looperFixture();
      const media: MediaElement = {
        src: '', currentTime: 0, paused: true, preload: '',
        play: async () => undefined, pause: () => undefined, addEventListener: () => undefined,
        removeAttribute: () => undefined, load: () => undefined,
      };
      const player = new Player({ store: f.store, media, out: f.out, frame: () => undefined });
      player.attachLooper(f.looper);
      f.store.renders = [{ revision: 'r0001' } as never];
      return { ...f, player };
    }

    it('the loop key loops the section under the playhead, and stops it with nothing pointed at', async () => {
      const f = transportFixture();
      f.store.playhead = 9;
      f.player.toggleLoop();
      await settle();
      expect(f.player.loopChip()).toBe('⟳ drop · bars 5–12');
      expect(f.player.looperPlaying()).toBe(true);
      f.player.toggleLoop();
      expect(f.player.loopChip()).toBeNull();
      expect(f.ctx.sources[0].stopped).not.toBeNull();
    });

    it('with a pointer the loop key moves the loop to the pointed bars', async () => {
      const f = transportFixture();
      f.player.toggleLoop();
      await settle();
      f.store.pointer = { label: 'the bass line', start: 4, end: 8, tracks: ['bass'], entities: [] };
      f.player.toggleLoop();
      expect(f.player.loopChip()).toBe('⟳ the bass line · bars 3–4 · rendering…');
    });

    it.each([
      ['playing a file', (p: Player) => p.play()],
      ['Space', (p: Player) => p.space()],
      ['Stop', (p: Player) => p.stop()],
    ])('%s stops the loop', async (_what, act) => {
      const f = transportFixture();
      f.player.toggleLoop();
      await settle();
      act(f.player);
      expect(f.player.looperPlaying()).toBe(false);
      expect(f.store.playing).toBe(false);
    });
  });
});
