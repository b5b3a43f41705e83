import { AudioOut } from '../../../web/src/daw/audio_out';
import { FakeContext } from './fakes';

// An output whose contexts are fakes at the rate the session has when
// each is made; `made` keeps every one.
function output(rate = { now: 48000 }) {
  const made: FakeContext[] = [];
  const out = new AudioOut(
    () => rate.now,
    (sampleRate) => {
      const ctx = new FakeContext();
      ctx.sampleRate = sampleRate;
      made.push(ctx);
      return ctx;
    },
  );
  const player = (name: string, stopped: string[]) => ({ stop: () => stopped.push(name) });
  return { out, made, rate, player };
}

describe('audio output', () => {
  it('makes one context, suspended until a player claims it and again once it falls silent', () => {
    const { out, made, player } = output();
    const stopped: string[] = [];
    const example = player('example', stopped);
    const ctx = out.context();
    expect(ctx.state).toBe('suspended');
    out.claim(example);
    expect(ctx.state).toBe('running');
    expect(out.context()).toBe(ctx);
    out.release(example);
    expect(ctx.state).toBe('suspended');
    expect(made).toHaveLength(1);
    expect(stopped).toEqual([]);
  });

  it('lets one player sound at a time: a claim stops the one before, a stale release changes nothing', () => {
    const { out, player } = output();
    const stopped: string[] = [];
    const [loop, plan, pad] = ['loop', 'plan', 'pad'].map((n) => player(n, stopped));
    out.claim(loop);
    out.claim(plan);
    out.claim(plan);
    out.claim(pad);
    expect(stopped).toEqual(['loop', 'plan']);
    out.release(plan);
    expect(out.sounding()).toBe(pad);
    expect(out.context().state).toBe('running');
    out.stopAll();
    expect(stopped).toEqual(['loop', 'plan', 'pad']);
  });

  it('keeps the context suspended for a player of an audio element, and stops the one before', () => {
    const { out, player } = output();
    const stopped: string[] = [];
    const pad = player('pad', stopped);
    out.claim(pad);
    out.claim(player('song', stopped), false);
    expect(stopped).toEqual(['pad']);
    expect(out.context().state).toBe('suspended');
  });

  it('follows the session to another rate once nothing plays on the old context', () => {
    const { out, made, rate, player } = output();
    const stopped: string[] = [];
    const loop = player('loop', stopped);
    out.claim(loop);
    rate.now = 44100;
    // Still sounding: the loop keeps its context.
    expect(out.context().sampleRate).toBe(48000);
    // A new player takes over: the old context goes, the new one is at the
    // session's rate.
    out.claim(player('plan', stopped));
    expect(stopped).toEqual(['loop']);
    expect(made.map((c) => [c.sampleRate, c.state])).toEqual([
      [48000, 'closed'],
      [44100, 'running'],
    ]);
  });
});
