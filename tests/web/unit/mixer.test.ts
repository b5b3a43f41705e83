import type { Session, Track } from '../../../web/src/api/types';
import { effectKind, gainText, panText, paramValue } from '../../../web/src/daw/effects';
import { draggedValue, faderPosition, faderValue } from '../../../web/src/daw/fader';
import { stripGroups } from '../../../web/src/daw/mixer';
import { marginCounts, referenceFigures, stripBounce, stripFigures } from '../../../web/src/daw/mixer_figures';
import type { Margin, RenderReport } from '../../../web/src/api/types';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

function track(id: string, bus: string): Track {
  return { ...strip, id, name: id, file: `${id}.wav`, role: '', colour: '#fff', offset: 0, frames: 10, channels: 2, bus };
}

describe('mixer', () => {
  it('groups strips by bus in session order, then the tracks of missing buses', () => {
    const session: Session = {
      name: 's', sample_rate: 48000, tempo: 120, tail_seconds: 4, master: { ...strip },
      buses: [{ ...strip, id: 'music', name: 'Music', colour: '' }, { ...strip, id: 'drums', name: 'Drums', colour: '' }],
      tracks: [track('kick', 'drums'), track('keys', 'music'), track('vox', 'gone'), track('snare', 'drums')],
    };
    expect(stripGroups(session).map((g) => [g.bus?.id ?? null, g.tracks.map((t) => t.id)])).toEqual([
      ['music', ['keys']],
      ['drums', ['kick', 'snare']],
      [null, ['vox']],
    ]);
  });

  it.each([
    [0, 'C'],
    [0.004, 'C'],
    [-0.5, '50% L'],
    [1, '100% R'],
  ])('pan %s reads %s', (pan, text) => expect(panText(pan)).toBe(text));

  it.each([
    [0, '0.0 dB'],
    [-3.25, '-3.3 dB'],
    [6, '+6.0 dB'],
  ])('gain %s reads %s', (db, text) => expect(gainText(db)).toBe(text));

  // A typed value is kept on the parameter's grid and inside its range.
  it.each([
    ['threshold_db', '-18.04', -18],
    ['threshold_db', '-99', -60],
    ['threshold_db', '5', 0],
    ['threshold_db', 'abc', -18],
    ['ratio', '4.26', 4.3],
    ['release_ms', '119.6', 120],
  ])('compressor %s typed %s is stored as %s', (key, text, value) => {
    const param = effectKind('compressor')!.params.find((p) => p.key === key)!;
    expect(paramValue(param, text)).toBe(value);
  });

  const m = (channel: string, value: number, floor = 0.5) => ({ channel, value, floor, unit: '' });
  const report = {
    revision: 'r0002',
    bounces: [
      { kind: 'master', id: 'master', name: 'master', file: 'master.wav', measurements: [m('loudness.integrated', -9.04), m('loudness.true_peak', -0.96)] },
      { kind: 'bus', id: 'drums', name: 'Drums', file: 'bus-drums.wav', measurements: [m('level.crest', 11.25)] },
      { kind: 'track', id: 'drums', name: 'drums', file: 'track-drums.wav', measurements: [m('loudness.range', 4.44)] },
    ],
  } as unknown as RenderReport;

  it.each([
    ['master', ['I -9.0 LUFS', 'TP -1.0 dBTP']],
    ['bus:drums', ['crest 11.3 dB']],
    ['track:drums', ['LRA 4.4 LU']],
    ['track:keys', []],
  ])('the %s strip shows its own bounce: %j', (target, lines) =>
    expect(stripFigures(stripBounce(report, target)?.measurements ?? [])).toEqual(lines));

  it('counts the margins bound to a bus or the master by state, the unbound left out', () => {
    const margin = (bound_to: string, state: string): Margin => ({
      file: 'keltra/a.klx', construct: 'drums', bound_to, target: 'crest', channel: 'level.crest', relation: '>',
      bound: 8, value: 9.5, margin: 1.5, floor: 0.2, state, line: 3,
    });
    const margins = [margin('bus:drums', 'inside'), margin('bus:drums', 'inside'), margin('bus:drums', 'outside'),
      margin('bus:drums', 'unresolved'), margin('bus:keys', 'outside'), margin('master:master', 'inside')];
    expect(marginCounts(margins, 'bus:drums').counts).toEqual(['2 in', '1 out', '1 ?']);
    expect(marginCounts(margins, 'bus:drums').lines[0]).toBe('drums: crest > 8 · 9.5 (inside)');
    expect(marginCounts(margins, 'master').counts).toEqual(['1 in']);
    expect(marginCounts(null, 'master').counts).toEqual([]);
  });

  it('sets the reference beside the latest render: its value, the difference, dimmed within its floor', () => {
    const reference = [m('loudness.integrated', -8.0, 0.5), m('stereo.correlation', 0.5, 0.01), m('spectrum.centroid', 2100.4, 20), m('level.crest', 9, 0.5)];
    const render = [m('loudness.integrated', -9.04), m('stereo.correlation', 0.503), m('spectrum.centroid', 2010), m('level.crest', 9.02)];
    expect(referenceFigures(reference, render)).toEqual([
      { label: 'I', value: '-8.0', difference: '-1.0', within: false },
      { label: 'crest', value: '9.0', difference: '0.0', within: true },
      { label: 'corr', value: '0.50', difference: '0.00', within: true },
      { label: 'centr', value: '2100', difference: '-90', within: false },
    ]);
    expect(referenceFigures(reference, null)[0]).toEqual({ label: 'I', value: '-8.0', difference: '', within: false });
  });
});

describe('fader taper', () => {
  it.each([
    [-60, 0],
    [-40, 0.1],
    [-10, 0.5],
    [0, 0.75],
    [12, 1],
    [-90, 0],
    [20, 1],
  ])('%d dB sits at %d of the travel', (db, at) => {
    expect(faderPosition(db)).toBeCloseTo(at, 9);
  });

  it('gives a dB near 0 more travel than one near the bottom', () => {
    const travel = (db: number) => faderPosition(db + 0.5) - faderPosition(db - 0.5);
    expect(travel(-1)).toBeGreaterThan(4 * travel(-50));
  });

  it('reads every 0.1 dB step back from its place', () => {
    for (let tenth = -600; tenth <= 120; tenth++) {
      expect(faderValue(faderPosition(tenth / 10))).toBeCloseTo(tenth / 10, 9);
    }
  });

  it.each([
    ['a drag', false, -10.7, 10, 100, -6.6],
    ['a fine drag', true, -10.7, 10, 100, -10.2],
    ['no movement', false, -10.7, 0, 100, -10.7],
    ['past the top', false, 6, 400, 100, 12],
  ])('%s moves the value from where it was', (_what, fine, from, dx, length, to) => {
    expect(draggedValue(from, dx, length, fine)).toBeCloseTo(to, 9);
  });
});
