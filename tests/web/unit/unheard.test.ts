import type { Insert, Session, Track } from '../../../web/src/api/types';
import { unheardChanges, unheardChipText, unheardTooltip } from '../../../web/src/store/unheard';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

function track(id: string, extra: Partial<Track> = {}): Track {
  return { ...strip, id, name: id.toUpperCase(), file: `${id}.wav`, role: '', colour: '#fff', offset: 0, frames: 10, channels: 2, bus: 'drums', ...extra };
}

function session(tracks: Track[], extra: Partial<Session> = {}): Session {
  return { name: 's', sample_rate: 48000, tempo: 120, tail_seconds: 4, tracks, buses: [{ ...strip, id: 'drums', name: 'Drums', colour: '#f00' }], master: { ...strip }, ...extra };
}

describe('unheard changes', () => {
  it.each([
    ['nothing changed', session([track('a')]), []],
    ['a new track', session([track('a'), track('b')]), ['added B']],
    ['a removed track', session([]), ['removed A']],
    ['mute and solo', session([track('a', { mute: true, solo: true })]), ['muted A', 'soloed A']],
    ['a gain above the threshold', session([track('a', { gain_db: -1.25 })]), ['A -1.3 dB']],
    ['a gain within 0.05 dB', session([track('a', { gain_db: 0.04 })]), []],
    ['a positive gain', session([track('a', { gain_db: 2 })]), ['A +2.0 dB']],
    ['a pan', session([track('a', { pan: -0.5 })]), ['A pan -0.50']],
    ['effects', session([track('a', { inserts: [{ type: 'eq' } as Insert] })]), ['A effects']],
    ['a bus move', session([track('a', { bus: 'music' })]), ['A → bus music']],
    ['clips', session([track('a', { clips: [{ start: 0, source: 0, length: 5 }] })]), ['A clips']],
    ['the tempo', session([track('a')], { tempo: 128 }), ['tempo 128']],
    ['the master', session([track('a')], { master: { ...strip, gain_db: -3 } }), ['master -3.0 dB']],
  ])('%s', (_what, now, expected) => {
    expect(unheardChanges(session([track('a')]), now)).toEqual(expected);
  });

  it('names a changed bus by its name and a new one by its id', () => {
    const now = session([track('a')]);
    now.buses = [{ ...strip, id: 'drums', name: 'Drums', colour: '#f00', mute: true }, { ...strip, id: 'fx', name: 'FX', colour: '#0f0' }];
    expect(unheardChanges(session([track('a')]), now)).toEqual(['muted bus Drums', 'added bus fx']);
  });

  it('lists at most 30 changes in the chip tooltip', () => {
    const changes = Array.from({ length: 33 }, (_, i) => `c${i}`);
    const lines = unheardTooltip(changes).split('\n');
    expect(lines).toHaveLength(31);
    expect(lines[30]).toBe('… and 3 more');
    expect(unheardChipText(2, 'r0004')).toBe('⚠ 2 change(s) not in r0004');
  });
});
