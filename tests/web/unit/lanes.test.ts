import type { Track } from '../../../web/src/api/types';
import { clipEntities, gridStep, laneAt, laneLayout, sectionColour } from '../../../web/src/daw/lanes';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

describe('arrangement lanes', () => {
  it('stacks the ruler, sections, both overviews and one row per track', () => {
    expect(laneLayout(2).map((l) => [l.kind, l.top, l.height])).toEqual([
      ['ruler', 0, 22],
      ['sections', 22, 22],
      ['reference', 44, 56],
      ['render', 100, 56],
      ['track', 156, 36],
      ['track', 192, 36],
    ]);
    expect(laneAt(laneLayout(2), 191)?.track).toBe(0);
    expect(laneAt(laneLayout(2), 192)?.track).toBe(1);
    expect(laneAt(laneLayout(2), 228)).toBeNull();
  });

  it('names clips by the bar they start in, counted from 0, numbering the later ones', () => {
    const bar = 96000;
    const track: Track = {
      ...strip, id: 'bass', name: 'Bass', file: 'b.wav', role: '', colour: '', offset: 0, frames: 0, channels: 2, bus: 'm',
      clips: [
        { start: 4 * bar + 10, source: 0, length: 100 },
        { start: 0, source: 0, length: 100 },
        { start: 4 * bar, source: 0, length: 100 },
      ],
    };
    expect(clipEntities(track, bar)).toEqual(['clip:bass@4.2', 'clip:bass@0', 'clip:bass@4']);
  });

  it.each([
    ['drop', '#d9534f'],
    ['end', '#3a3a3a'],
    ['verse', '#555'],
  ])('colours a %s section %s', (kind, colour) => expect(sectionColour(kind)).toBe(colour));

  it.each([
    [50, 1],
    [44, 1],
    [30, 2],
    [5, 16],
  ])('at %s px a bar the grid steps %s bar(s)', (px, step) => expect(gridStep(px)).toBe(step));
});
