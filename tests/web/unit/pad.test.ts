import { printReport } from '../../../web/src/daw/pad';

const held = [{ p: 0, x: 0.3, y: 0.6, touch: 1, program: 4 }];

describe('pad print report', () => {
  it.each([
    ['within full scale', 0.9, 'printed Reverb into Kick, bars 1–4, from keltra/take-1.klx. Render (F5) to hear it in the song.'],
    [
      'over full scale, in dBFS',
      2,
      "printed Reverb into Kick, bars 1–4, from keltra/take-1.klx (peaks at 6.0 dBFS: the track's fader and the master take it from here). Render (F5) to hear it in the song.",
    ],
    ['without a peak', null, 'printed Reverb into Kick, bars 1–4, from keltra/take-1.klx. Render (F5) to hear it in the song.'],
  ])('a print %s', (_what, peak, text) => {
    expect(printReport(held, 'Kick', 1, 4, { file: 'keltra/take-1.klx', print: { peak } })).toBe(text);
  });
});

import type { PointedPart, Session, Track } from '../../../web/src/api/types';
import {
  PassRecorder,
  adoptPointer,
  defaultBars,
  readouts,
  relativeMove,
  takeEvents,
  touchpadText,
} from '../../../web/src/daw/pad_logic';
import { TouchpadEvents, contactsOf } from '../../../web/src/daw/touchpad';

// Two tracks at 48 kHz, 120 BPM: a bar is 2 s.
const padSession = { tracks: [{ id: 'kick' }, { id: 'bass' }], sample_rate: 48000, tempo: 120 } as unknown as Session;

function pointed(part: Partial<PointedPart>): PointedPart {
  return { label: 'x', start: 0, end: null, tracks: [], entities: [], ...part };
}

describe('the pad adopting the pointer', () => {
  it.each([
    ['a clip: its track and bars', pointed({ start: 8, end: 12, tracks: ['bass'] }), { track: 'bass', from: 5, to: 6 }],
    ['a span that ends on a bar line keeps to the bar before it', pointed({ start: 2, end: 6.0000001, tracks: ['kick'] }), { track: 'kick', from: 2, to: 3 }],
    ['no end: one bar', pointed({ start: 3, tracks: ['kick'] }), { track: 'kick', from: 2, to: 3 }],
    ['a track entity', pointed({ start: 0, end: 4, entities: ['section:a', 'track:bass'] }), { track: 'bass', from: 1, to: 2 }],
    ['more than 120 s: cut to 60 bars', pointed({ start: 0, end: 400, tracks: ['kick'] }), { track: 'kick', from: 1, to: 60 }],
    ['a track the session does not have', pointed({ start: 0, end: 4, tracks: ['gone'] }), null],
    ['no track at all', pointed({ start: 0, end: 4, entities: ['section:a'] }), null],
    ['nothing pointed at', null, null],
  ])('%s', (_what, pointer, span) => {
    expect(adoptPointer(pointer, padSession, 2)).toEqual(span);
  });

  it.each([
    ['the first clip starts in bar 6', [{ start: 10 * 48000 + 5, source: 0, length: 1 }, { start: 20 * 48000, source: 0, length: 1 }], 2, [6, 9]],
    ['no clips', [], 2, [1, 4]],
    ['bars of 50 s: two fit in 120 s', [], 50, [1, 2]],
  ])('without a pointer, four bars from the first clip: %s', (_what, clips, bar, bars) => {
    expect(defaultBars({ clips } as unknown as Track, 48000, bar as number)).toEqual(bars);
  });
});

describe('the pad read-outs', () => {
  it.each([
    [0, 250.4, 0.5, '250 Hz', 'Q 0.5'],
    [1, 1234.5, 2.254, '1.23 kHz', 'Q 2.25'],
    [2, 12345, 16, '12.3 kHz', 'Q 16'],
    [3, 0.75, 0.46, '3/16', '46%'],
    [7, 2, 1, '1/2', '100%'],
    [7, 3, 0, '3 beats', '0%'],
    [4, 0.84, 0.3, '50%', '30%'],
    [5, 0.35, 0.5, '0.35 Hz', '50%'],
    [9, 300, 1, '300 Hz', '100%'],
    [6, 0.0625, 0.5, '1/64', '50% sounds'],
    [8, 8.2, 9, '÷8', '9 bits'],
  ])('program %i at %f, %f', (program, a, b, x, y) => {
    expect(readouts(program, a, b)).toEqual([x, y]);
  });
});

describe('recording a pass', () => {
  const at = (x: number, touch = 1, program = 0) => ({ x, y: 0.5, touch, program });

  it('keeps each change at its loop position for one loop, the end state first at 0', () => {
    // The loop began at 10 s and lasts 4 s; the pass starts at 11.5 s.
    const pass = new PassRecorder(11.5, 10, 4, at(0.1, 0));
    expect(pass.note(at(0.2), 12)).toBe(true);
    expect(pass.note(at(0.3, 1, 4), 13.9)).toBe(true);
    expect(pass.note(at(0.4, 0, 4), 14.2)).toBe(true);
    expect(pass.note(at(0.9), 15.5)).toBe(false);
    const take = pass.take().map((m) => [Number(m.p.toFixed(6)), m.x, m.touch, m.program]);
    expect(take).toEqual([
      [0, 0.4, 0, 4],
      [0.2, 0.4, 0, 4],
      [2, 0.2, 1, 0],
      [3.9, 0.3, 1, 4],
    ]);
  });

  it('without a change, the take holds the setting the pass began with', () => {
    const pass = new PassRecorder(0, 0, 2, at(0.7, 1, 3));
    expect(pass.take()).toEqual([{ p: 0, ...at(0.7, 1, 3) }]);
  });
});

describe('a playing take', () => {
  const take = [
    { p: 0, x: 0, y: 0, touch: 1, program: 0 },
    { p: 1.5, x: 1, y: 1, touch: 0, program: 0 },
  ];
  it.each([
    ['the current and the next loop', 11, 18, [11.5, 14, 15.5]],
    ['from before the loop began', 7, 10.5, [7.5, 10]],
    ['a window with no move', 11.6, 13.9, []],
    ['an empty window', 12, 12, []],
  ])('%s', (_what, from, to, times) => {
    expect(takeEvents(take, 10, 4, from, to).map((e) => e.at)).toEqual(times);
  });
});

describe('the pointer driving the pad', () => {
  it.each([
    ['right on a small surface: 240 px is the whole pad', 0.5, 0.5, 24, 0, 100, [0.6, 0.5]],
    ['up on a wide one: 1.4 times its width', 0.5, 0.5, 0, -56, 400, [0.5, 0.6]],
    ['past the edge stops at it', 0.9, 0.1, 500, 500, 100, [1, 0]],
  ])('%s', (_what, x, y, dx, dy, width, to) => {
    expect(relativeMove(x, y, dx, dy, width).map((v) => Number(v.toFixed(9)))).toEqual(to);
  });
});

describe('the touchpad stream', () => {
  it.each([
    [{ device: 'SYNA1D31', size_mm: [104.5, 68] }, 'SYNA1D31 (104.5 × 68 mm) is the pad: a finger down plays, lifting releases. Esc lets go.'],
    [{ device: 'SYNA1D31', size_mm: [null, null] }, 'SYNA1D31 is the pad: a finger down plays, lifting releases. Esc lets go.'],
    [{}, 'the touchpad is the pad: a finger down plays, lifting releases. Esc lets go.'],
  ])('says which pad it reads: %j', (info, text) => {
    expect(touchpadText(info as never)).toBe(text);
  });

  it('splits events across chunks and keeps only well-formed fingers', () => {
    const seen: [string, unknown][] = [];
    const events = new TouchpadEvents((name, data) => seen.push([name, name === 'frame' ? contactsOf(JSON.parse(data)) : JSON.parse(data)]));
    expect(events.push('event: info\ndata: {"available":true}\n\n:\n\nevent: fr')).toBe(true);
    expect(events.push('ame\r\ndata: {"contacts":[{"id":1,"x":0.25,"y":0.5},{"id":"2","x":1,"y":1},{"id":3,"x":null,"y":0}]}\r\n\r\n')).toBe(true);
    expect(events.push('event: frame\ndata: {"contacts":[]}\n\n')).toBe(true);
    expect(seen).toEqual([
      ['info', { available: true }],
      ['frame', [{ id: 1, x: 0.25, y: 0.5 }]],
      ['frame', []],
    ]);
  });

  it('drops a stream whose event grows past what a touchpad sends', () => {
    const events = new TouchpadEvents(() => undefined);
    expect(events.push(`event: frame\ndata: ${'x'.repeat(20000)}`)).toBe(false);
  });
});
