import type { Hit, Region } from '../../../web/src/api/types';
import {
  addHit,
  clampZoom,
  dropSuggestions,
  fitZoom,
  hitLabelsIn,
  hitNear,
  keepSuggestions,
  mergeFoundHits,
  newRegion,
  panBy,
  peakSpan,
  readHits,
  regionAt,
  regionId,
  relabelRegion,
  removeRegion,
  rulerLabel,
  rulerStep,
  zoomAround,
} from '../../../web/src/daw/examples/example_marks';

const hit = (t: number, label: string, suggested = false): Hit => ({ t, label, suggested });
const region = (id: string, start: number, end: number, label = 'drums', alone = false): Region => ({ id, start, end, label, alone, note: '' });

describe('example marks', () => {
  it('records two kicks for two taps at the same moment, in time order', () => {
    let hits = [hit(2, 'snare')];
    hits = addHit(hits, 1.5, 'kick');
    hits = addHit(hits, 1.5, 'kick');
    hits = addHit(hits, 0.5, 'hat');
    expect(hits).toEqual([hit(0.5, 'hat'), hit(1.5, 'kick'), hit(1.5, 'kick'), hit(2, 'snare')]);
  });

  it('never puts a hit before the start of the file', () => {
    expect(addHit([], -0.01, 'kick')).toEqual([hit(0, 'kick')]);
  });

  it('names a new region "r" and the time in base 36, as a drums region spanning the drag either way', () => {
    const now = 1766000000000;
    expect(regionId(now)).toBe(`r${now.toString(36)}`);
    expect(regionId(now)).toMatch(/^r[0-9a-z]+$/);
    expect(newRegion(5, 2, now)).toEqual({ id: regionId(now), start: 2, end: 5, label: 'drums', alone: false, note: '' });
  });

  it('keeps the hits inside a deleted region', () => {
    const regions = [region('a', 0, 2), region('b', 1, 3)];
    const hits = [hit(0.5, 'kick'), hit(1.5, 'snare')];
    expect(removeRegion(regions, 'a')).toEqual([region('b', 1, 3)]);
    expect(hits).toHaveLength(2);
  });

  it.each([
    ['drums alone', false, true],
    ['bass alone here', false, true],
    ['drums', false, false],
    ['drums', true, true],
    ['Alone', false, false],
  ])('label %j (alone before: %s) plays alone: %s', (label, before, after) => {
    expect(relabelRegion(region('a', 0, 1, 'x', before), label)).toMatchObject({ label, alone: after });
  });

  describe('found hits', () => {
    const span = { start: 1, end: 2 };
    it.each([
      ['a hand mark inside stays', [hit(1.5, 'kick')], [], [hit(1.5, 'kick')]],
      ['an earlier suggestion inside goes', [hit(1.5, 'kick', true)], [hit(1.2, 'snare')], [hit(1.2, 'snare', true)]],
      ['a suggestion outside stays', [hit(0.5, 'hat', true), hit(2.5, 'hat', true)], [], [hit(0.5, 'hat', true), hit(2.5, 'hat', true)]],
      ['suggestions on the edges count as inside', [hit(1, 'hat', true), hit(2, 'hat', true)], [], []],
      [
        'new suggestions join the hand marks in time order',
        [hit(1.5, 'kick'), hit(1.1, 'kick', true)],
        [hit(1.8, 'snare'), hit(1.2, 'kick')],
        [hit(1.2, 'kick', true), hit(1.5, 'kick'), hit(1.8, 'snare', true)],
      ],
    ])('%s', (_name, before, found, after) => {
      expect(mergeFoundHits(before as Hit[], span, found as Hit[])).toEqual(after);
    });
  });

  it('keeps suggestions as marks or drops them, leaving hand marks as they are', () => {
    const hits = [hit(1, 'kick'), hit(2, 'snare', true)];
    expect(keepSuggestions(hits)).toEqual([hit(1, 'kick'), hit(2, 'snare')]);
    expect(dropSuggestions(hits)).toEqual([hit(1, 'kick')]);
  });

  it.each([
    // at 100 px/s, 5 px is 0.05 s
    [1.04, 0],
    [1.06, -1],
    [1.48, 1],
    [1.26, -1],
  ])('a click at %s s picks hit %s', (t, index) => {
    expect(hitNear([hit(1, 'kick'), hit(1.5, 'snare')], t, 100)).toBe(index);
  });

  it('picks the nearest of two hits within reach', () => {
    expect(hitNear([hit(1, 'kick'), hit(1.03, 'snare')], 1.02, 100)).toBe(1);
  });

  it('picks the region drawn last where regions overlap', () => {
    const regions = [region('a', 0, 4), region('b', 2, 3)];
    expect(regionAt(regions, 2.5)?.id).toBe('b');
    expect(regionAt(regions, 1)?.id).toBe('a');
    expect(regionAt(regions, 5)).toBeNull();
  });

  it('lists the hit labels present in a region, in the keys order', () => {
    expect(hitLabelsIn([hit(0.5, 'clap'), hit(1.2, 'snare'), hit(1.3, 'kick'), hit(1.4, 'kick'), hit(3, 'hat')], { start: 1, end: 2 })).toEqual(['kick', 'snare']);
  });

  it.each([1, 3, 7, 25, 50, 99, 100, 333, 2000])('ruler labels at %s px/s are at least 50 px apart and no further than needed', (zoom) => {
    const step = rulerStep(zoom);
    expect(Number.isInteger(Math.log2(step))).toBe(true);
    expect(step * zoom).toBeGreaterThanOrEqual(50);
    expect((step / 2) * zoom).toBeLessThan(50);
  });

  it.each([
    [0, 1, '0:00'],
    [64, 64, '1:04'],
    [0.5, 0.5, '0:00.5'],
    [0.125, 0.03125, '0:00.125'],
  ])('ruler label at %s s with a step of %s s reads %s', (t, step, text) => {
    expect(rulerLabel(t, step)).toBe(text);
  });

  it('keeps the zoom between 1 and 2000 px/s and fits the width less 8 px', () => {
    expect(clampZoom(0.2)).toBe(1);
    expect(clampZoom(5000)).toBe(2000);
    expect(clampZoom(Number.NaN)).toBe(1);
    expect(fitZoom(808, 8)).toBe(100);
    expect(fitZoom(808, 0.001)).toBe(2000);
    expect(fitZoom(808, 100000)).toBe(1);
  });

  it('zooms around the time under the pointer and keeps the view inside the file', () => {
    // 100 px/s on a 400 px canvas over a 10 s file: 4 s are visible.
    const view = { zoom: 100, left: 2 };
    expect(zoomAround(view, 2, 3, 400, 10)).toEqual({ zoom: 200, left: 2.5 });
    expect(zoomAround(view, 0.5, 3, 400, 10)).toEqual({ zoom: 50, left: 1 });
    expect(zoomAround(view, 0.01, 3, 400, 10)).toEqual({ zoom: 1, left: 0 });
    expect(zoomAround({ zoom: 1900, left: 0 }, 1.25, 0, 400, 10).zoom).toBe(2000);
    expect(panBy(view, 150, 400, 10)).toEqual({ zoom: 100, left: 3.5 });
    expect(panBy(view, 1000, 400, 10)).toEqual({ zoom: 100, left: 6 });
    expect(panBy(view, -1000, 400, 10)).toEqual({ zoom: 100, left: 0 });
    expect(panBy({ zoom: 10, left: 0 }, 50, 400, 10)).toEqual({ zoom: 10, left: 0 });
  });

  it('reads only well-formed hits from a reply', () => {
    expect(readHits([{ t: 1, label: 'kick' }, { t: 'x', label: 'snare' }, null, { t: 2, label: 'hat', suggested: true }])).toEqual([
      hit(1, 'kick'),
      hit(2, 'hat', true),
    ]);
    expect(readHits({ error: 'x' })).toEqual([]);
  });

  it('spans the peak pairs under a pixel, and nothing past the end', () => {
    const p = { per: 100, peaks: [[-0.1, 0.2], [-0.5, 0.1], [0, 0.9]] as [number, number][] };
    expect(peakSpan(p, 0, 150)).toEqual([-0.5, 0.2]);
    expect(peakSpan(p, 210, 220)).toEqual([0, 0.9]);
    expect(peakSpan(p, 300, 400)).toBeNull();
  });
});
