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
