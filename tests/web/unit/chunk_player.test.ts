import { ChunkPlayer, type ChunkAudio, type ChunkSound, type ChunkVoice } from '../../../web/src/daw/chunk_player';
import type { LiveClock } from '../../../web/src/daw/live_text';

// A wall clock and an audio clock that move only when the test says, audio
// that records what it was asked to play and stop, and chunk requests the
// test answers by hand, in any order.
interface FakeVoice extends ChunkVoice {
  span: string;
  when: number;
  offset: number;
  stoppedAt: number | null;
}

interface Pending {
  from: number;
  to: number;
  resolve(bytes: ArrayBuffer): void;
  reject(e: Error): void;
}

class ChunkBench {
  wall = 1_000_000; // local ms
  audioTime = 50; // audio seconds
  voices: FakeVoice[] = [];
  requests: Pending[] = [];
  reports: string[] = [];
  player: ChunkPlayer;

  constructor() {
    const bench = this;
    const audio: ChunkAudio = {
      now: () => bench.audioTime,
      // A chunk's bytes are its span; a bar of the test's set is 2 s.
      decode: async (bytes) => {
        const [from, to] = new TextDecoder().decode(bytes).split('-').map(Number);
        return { duration: (to - from) * 2, span: `${from}-${to}` } as ChunkSound;
      },
      play: (sound, when, offset) => {
        const voice: FakeVoice = {
          span: (sound as ChunkSound & { span: string }).span,
          when,
          offset,
          stoppedAt: null,
          stop(at?: number) {
            voice.stoppedAt = at ?? bench.audioTime;
          },
        };
        bench.voices.push(voice);
        return voice;
      },
    };
    this.player = new ChunkPlayer({
      audio,
      wallNow: () => bench.wall,
      fetchChunk: (from, to) =>
        new Promise<ArrayBuffer>((resolve, reject) => bench.requests.push({ from, to, resolve, reject })),
      report: (text) => bench.reports.push(text),
    });
  }

  // The set clock: bar `bar` struck at the local time `atMs`, 2 s a bar.
  clock(bar: number, atMs: number, playing = true): LiveClock {
    return { playing, bar, atMs, barMs: 2000, skewMs: 0 };
  }

  advance(ms: number): void {
    this.wall += ms;
    this.audioTime += ms / 1000;
  }

  // Answers the oldest open request and lets the player finish with it.
  async answer(tick: Promise<void>): Promise<void> {
    const r = this.requests.shift()!;
    r.resolve(new TextEncoder().encode(`${r.from}-${r.to}`).buffer as ArrayBuffer);
    await tick;
  }

  // Ticks until nothing more is asked for, answering each request.
  async fill(): Promise<void> {
    for (;;) {
      const tick = this.player.tick();
      if (this.requests.length === 0) {
        await tick;
        return;
      }
      await this.answer(tick);
    }
  }

  playing(): string[] {
    return this.voices.filter((v) => v.stoppedAt === null).map((v) => v.span);
  }
}

describe('the chunk player', () => {
  it('schedules two bars at a time from the start bar and waits at six bars ahead', async () => {
    const b = new ChunkBench();
    b.player.setListening(true);
    // Started at bar 1, struck 3 s from now.
    b.player.setClock(b.clock(1, b.wall + 3000));
    await b.fill();
    // From bar -0.5, bar 5 is 5.5 bars ahead and bar 7 is too far.
    expect(b.player.scheduled.map((s) => s.from)).toEqual([1, 3, 5]);
    // Bar 1 is 3 s away on both clocks, so its audio starts 3 s on.
    expect(b.voices[0]).toMatchObject({ span: '1-3', when: b.audioTime + 3, offset: 0 });
    expect(b.voices[1]).toMatchObject({ span: '3-5', when: b.audioTime + 7, offset: 0 });
    // At bar 1 exactly, bar 7 is 6 bars ahead: it waits; a little later it goes.
    b.advance(3000);
    await b.fill();
    expect(b.player.scheduled.map((s) => s.from)).toEqual([1, 3, 5]);
    b.advance(200);
    await b.fill();
    expect(b.player.scheduled.map((s) => s.from)).toEqual([1, 3, 5, 7]);
  });

  it('joins a chunk late when its first bar has passed and skips one that is over', async () => {
    const b = new ChunkBench();
    b.player.setListening(true);
    // Playing since bar 10 was struck 1 s ago: the current bar is 10.5.
    b.player.setClock(b.clock(10, b.wall - 1000));
    const tick = b.player.tick();
    expect(b.requests.map((r) => [r.from, r.to])).toEqual([[11, 13]]);
    // The render took 3 s: bar 11 was struck 2 s ago.
    b.advance(3000);
    await b.answer(tick);
    expect(b.voices[0]).toMatchObject({ span: '11-13', when: b.audioTime, offset: 2 });

    const c = new ChunkBench();
    c.player.setListening(true);
    c.player.setClock(c.clock(10, c.wall - 1000));
    const slow = c.player.tick();
    c.advance(6000); // bars 11 and 12 have gone by
    await c.answer(slow);
    expect(c.voices).toEqual([]);
    expect(c.player.scheduled).toEqual([]);
  });

  it('drops chunks that ended more than a bar ago and goes on from the end of the scheduled audio', async () => {
    const b = new ChunkBench();
    b.player.setListening(true);
    b.player.setClock(b.clock(1, b.wall + 3000));
    await b.fill();
    expect(b.player.scheduled.map((s) => s.from)).toEqual([1, 3, 5]);
    b.advance(3000 + 8200); // bar 5.1: the chunk 1-3 ended 2.1 bars ago, 3-5 only 0.1
    await b.fill();
    expect(b.player.scheduled.map((s) => s.from)).toEqual([3, 5, 7, 9, 11]);
  });

  it('does nothing while the clock is stopped, listening is off or a chunk is on its way', async () => {
    const b = new ChunkBench();
    b.player.setClock(b.clock(1, b.wall + 3000));
    await b.player.tick();
    expect(b.requests).toEqual([]);
    b.player.setListening(true);
    b.player.setClock(b.clock(4, b.wall, false));
    await b.player.tick();
    expect(b.requests).toEqual([]);
    b.player.setClock(b.clock(1, b.wall + 3000));
    const first = b.player.tick();
    await b.player.tick();
    expect(b.requests.length).toBe(1);
    await b.answer(first);
  });

  it('stops every scheduled chunk at once when listening is turned off', async () => {
    const b = new ChunkBench();
    b.player.setListening(true);
    b.player.setClock(b.clock(1, b.wall + 3000));
    await b.fill();
    expect(b.playing()).toEqual(['1-3', '3-5', '5-7']);
    // A request on its way when listening stops is not played either.
    b.advance(3200);
    const tick = b.player.tick();
    expect(b.requests.length).toBe(1);
    b.player.setListening(false);
    expect(b.voices.map((v) => v.stoppedAt)).toEqual([b.audioTime, b.audioTime, b.audioTime]);
    await b.answer(tick);
    expect(b.playing()).toEqual([]);
    expect(b.player.scheduled).toEqual([]);
  });

  it('cuts the chunk that spans an invalidated bar and stops those after it', async () => {
    const b = new ChunkBench();
    b.player.setListening(true);
    b.player.setClock(b.clock(1, b.wall + 3000));
    await b.fill();
    const start = b.voices[0].when;
    b.player.invalidate(4.5);
    // 1-3 plays on; 3-5 ends at bar 4.5 (3 s after its start, 3 bars in);
    // 5-7 stops now.
    expect(b.voices.map((v) => v.stoppedAt)).toEqual([null, start + 7, b.audioTime]);
    expect(b.player.scheduled).toEqual([
      { from: 1, to: 3 },
      { from: 3, to: 4.5 },
    ]);
    // The next chunk starts where the cut left off.
    const tick = b.player.tick();
    expect(b.requests.map((r) => [r.from, r.to])).toEqual([[4.5, 6]]);
    await b.answer(tick);
  });

  it('does not play a chunk whose reply arrives after an invalidation', async () => {
    for (const when of ['before decoding', 'while decoding'] as const) {
      const b = new ChunkBench();
      b.player.setListening(true);
      b.player.setClock(b.clock(1, b.wall + 3000));
      const tick = b.player.tick();
      const r = b.requests.shift()!;
      if (when === 'before decoding') b.player.invalidate(2);
      r.resolve(new TextEncoder().encode('1-3').buffer as ArrayBuffer);
      if (when === 'while decoding') b.player.invalidate(2);
      await tick;
      expect(b.voices, when).toEqual([]);
      expect(b.player.scheduled, when).toEqual([]);
      // The next tick asks again, for what the set is now.
      const again = b.player.tick();
      expect(b.requests.map((x) => [x.from, x.to]), when).toEqual([[1, 3]]);
      await b.answer(again);
      expect(b.playing(), when).toEqual(['1-3']);
    }
  });

  it('stops what was scheduled when the master starts or stops the clock again', async () => {
    const b = new ChunkBench();
    b.player.setListening(true);
    const running = b.clock(1, b.wall + 3000);
    b.player.setClock(running);
    await b.fill();
    // The studio's next status of the same clock keeps the audio.
    b.advance(500);
    b.player.setClock({ ...running, skewMs: 3 });
    expect(b.playing().length).toBe(3);
    b.player.setClock(b.clock(2.4, b.wall, false));
    expect(b.playing()).toEqual([]);
  });

  it('says what failed and tries again on the next tick', async () => {
    const b = new ChunkBench();
    b.player.setListening(true);
    b.player.setClock(b.clock(1, b.wall + 3000));
    const tick = b.player.tick();
    b.requests.shift()!.reject(new Error('no set is open'));
    await tick;
    expect(b.reports).toEqual(['live play: no set is open']);
    const again = b.player.tick();
    expect(b.requests.length).toBe(1);
    await b.answer(again);
  });
});
