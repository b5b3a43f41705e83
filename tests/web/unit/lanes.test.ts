import type { Track } from '../../../web/src/api/types';
import type { PointedPart } from '../../../web/src/api/types_manual';
import {
  arrangedText,
  pointByKey,
  type PointKey,
  clipEntities,
  gridStep,
  laneAt,
  laneLayout,
  loudnessY,
  peakSpan,
  sectionColour,
  sectionNote,
  zoomAround,
} from '../../../web/src/daw/lanes';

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

  const repeat = { record_bars: [16, 24] as [number, number], source_bars: [0, 8] as [number, number], fit: 0.912 };
  it.each([
    ['a section only the reference holds', { start_bar: 40, end_bar: 44, source: 'reference' }, [repeat], 0.95, 'Only the reference holds these bars: no stem plays them.'],
    ['a repeat, from the repeat that covers it', { start_bar: 16, end_bar: 20, source: 'repeat' }, [repeat], 0.954, 'Repeats stem bars 1–8 (fit 0.91; the stems fit their own bars at 0.95).'],
    ['a repeat no repeat covers', { start_bar: 30, end_bar: 32, source: 'repeat' }, [repeat], 0.95, 'Repeats earlier stem bars.'],
    ['a section of the stems', { start_bar: 0, end_bar: 8, source: 'stems' }, [repeat], 0.95, 'bars 1–8'],
  ])('notes %s', (_what, section, repeats, own, note) => expect(sectionNote(section, repeats, own)).toBe(note));

  it.each([
    [null, 'not arranged yet'],
    [{ song_bars: 64, stem_bars: 48, repeats: [{}, {}], unexplained: [] }, '64 bars · stems 48 · 2 repeat(s)'],
    [{ song_bars: 64, stem_bars: 48, repeats: [], unexplained: [[48, 56], [60, 61]] }, '64 bars · stems 48 · 0 repeat(s) · reference only: 49–56, 61'],
  ] as const)('the arrange status of %j reads %s', (a, text) =>
    expect(arrangedText(a as Parameters<typeof arrangedText>[0])).toBe(text));

  it('reduces peaks to the columns they fall in, ignoring frames past the file', () => {
    const peaks: [number, number][] = [[-0.1, 0.2], [-0.5, 0.4], [-0.2, 0.9]];
    expect(peakSpan(peaks, 1024, 0, 1024)).toEqual([-0.1, 0.2]);
    expect(peakSpan(peaks, 1024, 1000, 2100)).toEqual([-0.5, 0.9]);
    expect(peakSpan(peaks, 1024, 5000, 6000)).toBeNull();
    expect(peakSpan(peaks, 1024, -3000, -1)).toBeNull();
  });

  it.each([
    [0, 0],
    [-40, 56],
    [-20, 28],
    [6, 0],
    [-70, 56],
    [Number.NEGATIVE_INFINITY, 56],
  ])('short-term %s LUFS sits %s px down a 56 px lane', (lufs, y) => expect(loudnessY(lufs, 0, 56)).toBe(y));

  it('zooms around the mouse, keeping the time under it in place, within the limits', () => {
    // 10 px/s, 100 px scrolled, mouse at 50 px: 15 s is under the mouse.
    const z = zoomAround(10, 100, 50, 1.2, 0.5, 400);
    expect(z.zoom).toBeCloseTo(12);
    expect((50 + z.left) / z.zoom).toBeCloseTo(15);
    expect(zoomAround(390, 0, 0, 1.2, 0.5, 400).zoom).toBe(400);
    expect(zoomAround(0.5, 0, 0, 1 / 1.2, 0.5, 400).zoom).toBe(0.5);
    expect(zoomAround(10, 0, 50, 1 / 1.2, 0.5, 400).left).toBe(0);
  });
});

describe('pointing from the keyboard', () => {
  const RATE = 48000;
  const BAR = 2;
  const clip = (start: number, length: number) => ({ start: start * RATE, length: length * RATE, source: 0 });
  const track = (id: string, clips: ReturnType<typeof clip>[]) =>
    ({ id, name: id, bus: 'other', file: `${id}.wav`, offset: 0, frames: 16 * RATE, clips }) as unknown as Track;
  const TRACKS = [track('kick', [clip(0, 4), clip(8, 4)]), track('pad', []), track('bass', [clip(2, 2), clip(10, 4)])];
  const point = (pointer: PointedPart | null, key: PointKey) => pointByKey(TRACKS, pointer, key, RATE, BAR);

  it.each([
    ['nothing pointed, right', null, 'ArrowRight', 'kick · bars 1–2', 'clip:kick@0'],
    ['nothing pointed, down', null, 'ArrowDown', 'kick · bars 1–2', 'clip:kick@0'],
  ] as const)('%s: the first part of the first track', (_what, pointer, key, label, entity) => {
    expect(point(pointer, key)).toMatchObject({ label, entities: [entity], tracks: ['kick'] });
  });

  it('steps along a track and down to the nearest part of the next', () => {
    const first = point(null, 'ArrowRight')!;
    const next = point(first, 'ArrowRight')!;
    expect(next).toMatchObject({ label: 'kick · bars 5–6', entities: ['clip:kick@4'], start: 8, end: 12 });
    expect(point(next, 'ArrowRight')).toBeNull();
    expect(point(first, 'ArrowLeft')).toBeNull();
    // A track without clips is one part; below it the clip nearest bar 5.
    const pad = point(next, 'ArrowDown')!;
    expect(pad).toMatchObject({ label: 'pad · bars 1–8', entities: ['track:pad'] });
    expect(point({ ...pad, start: 8 }, 'ArrowDown')).toMatchObject({ label: 'bass · bars 6–7', entities: ['clip:bass@5'] });
    expect(point(point(pad, 'ArrowUp'), 'ArrowUp')).toBeNull();
  });

  it('from a dragged span, steps to the part at or after its start', () => {
    const span: PointedPart = { label: 'kick · bars 2–3', start: 2, end: 6, tracks: ['kick'], entities: [] };
    expect(point(span, 'ArrowRight')).toMatchObject({ entities: ['clip:kick@4'] });
    expect(point(span, 'ArrowLeft')).toMatchObject({ entities: ['clip:kick@0'] });
  });
});
