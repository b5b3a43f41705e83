import {
  barNumberStep,
  controlValue,
  dbY,
  deckColour,
  filterY,
  markerColour,
  markerSeconds,
  segmentFramesAt,
  setCanvasHeight,
  setX,
  type ControlRamp,
} from '../../../web/src/daw/set_canvas';

const RATE = 48000;
const BAR = 96000; // 120 BPM

describe('set canvas', () => {
  it.each([
    [0, 30],
    [1, 88],
    [3, 204],
  ])('with %s deck(s) it is %s px high', (decks, px) => expect(setCanvasHeight(decks)).toBe(px));

  it.each([
    // frame, length in frames, width, x
    [0, 16 * BAR, 1050, 40],
    [16 * BAR, 16 * BAR, 1050, 1040],
    [8 * BAR, 16 * BAR, 1050, 540],
    // A set shorter than eight bars is drawn eight bars wide.
    [2 * BAR, 4 * BAR, 850, 240],
  ])('frame %s of a set %s frames long sits at x %s in %s px', (frame, length, width, x) =>
    expect(setX(frame, { length, bar_frames: BAR }, width)).toBeCloseTo(x));

  it.each([
    [8, 8],
    [96, 8],
    [97, 16],
    [256, 16],
    [257, 32],
  ])('%s bars are numbered every %s', (bars, step) => expect(barNumberStep(bars)).toBe(step));

  it('colours markers and decks as the view says', () => {
    expect(['intro', 'build', 'drop', 'break', 'outro', 'verse'].map(markerColour)).toEqual(
      ['#5a6270', '#b8952e', '#c2453c', '#3d74b5', '#5a6270', '#555']);
    expect([0, 5, 6].map(deckColour)).toEqual(['#4ec9b0', '#b5cea8', '#4ec9b0']);
  });

  it('places a marker at first beat plus four beats a bar', () => {
    expect(markerSeconds(0.25, 120, 1)).toBe(0.25);
    expect(markerSeconds(0.25, 120, 17)).toBe(32.25);
  });

  it.each([
    ['a plain segment', { from: BAR, to: 9 * BAR, pos: 10, rate: 1 }, 12, [BAR + 2 * RATE]],
    ['a marker before the segment plays', { from: BAR, to: 9 * BAR, pos: 10, rate: 1 }, 4, []],
    ['a marker after the segment ends', { from: BAR, to: 2 * BAR, pos: 10, rate: 1 }, 13, []],
    ['a faster segment', { from: 0, to: null, pos: 0, rate: 2 }, 8, [4 * RATE]],
    // A 4 s loop from 8 s entered at 6 s: 9 s sounds at 3 s, then every 4 s.
    ['a loop, wrapped into each pass', { from: 0, to: 16 * RATE, pos: 6, rate: 1, looped: [8, 4] as [number, number] }, 9, [3 * RATE, 7 * RATE, 11 * RATE, 15 * RATE]],
    ['a mark before the loop, heard once', { from: 0, to: 16 * RATE, pos: 6, rate: 1, looped: [8, 4] as [number, number] }, 7, [RATE]],
  ])('finds the frames of %s', (_what, seg, seconds, frames) => {
    const got = segmentFramesAt(seg, seconds, RATE);
    expect(got.length).toBe(frames.length);
    got.forEach((f, i) => expect(f).toBeCloseTo(frames[i]));
  });

  it('reads a control from the last ramp begun, in order, holding its end', () => {
    const ramps: ControlRamp[] = [
      { control: 'gain', from: 100, to: 200, start: -60, end: 0, order: 0 },
      { control: 'gain', from: 150, to: 150, start: -6, end: -6, order: 1 },
      { control: 'gain', from: 400, to: 500, start: 0, end: null, order: 2 },
    ];
    expect(controlValue(ramps, 50, 0)).toBe(0);
    expect(controlValue(ramps.slice(0, 1), 150, 0)).toBe(-30);
    expect(controlValue(ramps, 160, 0)).toBe(-6);
    expect(controlValue(ramps, 450, 0)).toBe(0);
    expect(controlValue(ramps, 500, 0)).toBe(-Infinity);
  });

  it.each([
    [6, 0],
    [-60, 18],
    [-27, 9],
    [12, 0],
    [-Infinity, 18],
  ])('%s dB sits %s px into the curve band', (db, y) => expect(dbY(db, 0)).toBeCloseTo(y));

  it.each([
    [0, 9],
    [1, 0],
    [-1, 18],
  ])('the filter at %s sits %s px into the band', (v, y) => expect(filterY(v, 0)).toBe(y));
});
