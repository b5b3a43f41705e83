import type { Session, Track } from '../../../web/src/api/types';
import { effectKind, gainText, panText, paramValue } from '../../../web/src/daw/effects';
import { stripGroups } from '../../../web/src/daw/mixer';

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
});
