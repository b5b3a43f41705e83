import type { Hit, Region, Session, Track } from '../../../web/src/api/types';
import type { PointedPart } from '../../../web/src/api/types_manual';
import {
  ALONE_LINE,
  FULL_MIX_LINE,
  HITS_LINE,
  bandX,
  bandY,
  byChoices,
  explanation,
  matchRequest,
  parseSongTime,
  parseSpan,
  presetSpan,
  presetTarget,
  readMatchReply,
  songTime,
  targetChoices,
} from '../../../web/src/daw/examples/match_logic';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };
function track(id: string, bus: string, clipStarts: number[], offset = 0): Track {
  return {
    ...strip, id, name: `${id} name`, file: `${id}.wav`, role: '', colour: '', offset, frames: 480000, channels: 2, bus,
    clips: clipStarts.map((start) => ({ start, source: 0, length: 48000 })),
  };
}
const session: Session = {
  name: 's', sample_rate: 48000, tempo: 120, tail_seconds: 2, master: { ...strip },
  buses: [{ ...strip, id: 'drums', name: 'Drums', colour: '' }, { ...strip, id: 'music', name: '', colour: '' }],
  tracks: [track('kick', 'drums', [96000, 48000]), track('keys', 'music', [], 240000)],
};
const pointer = (tracks: string[], start = 0, end: number | null = null): PointedPart => ({ label: '', start, end, tracks, entities: [] });
const region = (label: string, alone = false, start = 10, end = 20): Region => ({ id: 'r1', start, end, label, alone, note: '' });
const hit = (t: number, label: string): Hit => ({ t, label, suggested: false });

describe('match form', () => {
  it('offers the master, each bus and each track', () => {
    expect(targetChoices(session)).toEqual([
      { value: 'master', text: 'the whole mix (master)' },
      { value: 'bus:drums', text: 'bus Drums' },
      { value: 'bus:music', text: 'bus music' },
      { value: 'track:kick', text: 'kick name' },
      { value: 'track:keys', text: 'keys name' },
    ]);
    expect(targetChoices(null)).toEqual([{ value: 'master', text: 'the whole mix (master)' }]);
  });

  const choices = targetChoices(session);
  it.each([
    ['one pointed track wins over the label', pointer(['keys']), 'drums', 'track:keys'],
    ['two pointed tracks do not count', pointer(['keys', 'kick']), 'kick loop', 'bus:drums'],
    ['a pointed track the session lacks falls back', pointer(['gone']), 'drums', 'master'],
    ['drum words choose the drum bus', null, 'Hats alone', 'bus:drums'],
    ['perc counts as a drum word', null, 'percussion', 'bus:drums'],
    ['bass chooses a bass bus, the master without one', null, 'bass', 'master'],
    ['anything else is the master', null, 'vocal', 'master'],
  ])('%s', (_name, p, label, target) => {
    expect(presetTarget(choices, p, label)).toBe(target);
  });

  it('chooses the bass bus when there is one', () => {
    expect(presetTarget([...choices, { value: 'bus:bass', text: 'bus bass' }], null, 'bass line')).toBe('bus:bass');
  });

  it.each([
    ['the pointed span', pointer([], 30, 34.5), 'master', region('x'), { from: 30, to: 34.5 }],
    ['4 s after the first clip of the target, as long as the region', null, 'track:kick', region('x', false, 0, 3), { from: 5, to: 8 }],
    ['at most 8 s', null, 'bus:drums', region('x', false, 0, 30), { from: 5, to: 13 }],
    ['a track without clips starts at its offset', null, 'track:keys', region('x', false, 0, 2), { from: 9, to: 11 }],
    ['the master starts at the earliest track', null, 'master', region('x', false, 0, 2), { from: 5, to: 7 }],
    ['a pointer without an end is not a span', pointer([], 30, null), 'track:kick', region('x', false, 0, 1), { from: 5, to: 6 }],
  ])('the span is %s', (_name, p, target, r, span) => {
    expect(presetSpan(session, p, target, r)).toEqual(span);
  });

  it.each([
    ['0:05', 5],
    ['1:30', 90],
    ['12:00.5', 720.5],
    [' 2:07 ', 127],
    ['1:60', null],
    ['90', null],
    ['1:5', null],
    ['-1:00', null],
    ['', null],
  ])('m:ss %j reads %s', (text, seconds) => {
    expect(parseSongTime(text)).toBe(seconds);
  });

  it.each([
    [5, '0:05'],
    [90, '1:30'],
    [720.5, '12:00.5'],
    [59.96, '1:00'],
  ])('%s s is written %s and reads back', (seconds, text) => {
    expect(songTime(seconds)).toBe(text);
    expect(parseSongTime(text)).toBeCloseTo(Math.round(seconds * 10) / 10, 6);
  });

  it('refuses a span that ends before it starts or is not m:ss', () => {
    expect(parseSpan('0:05', '0:09')).toEqual({ from: 5, to: 9 });
    expect(parseSpan('0:09', '0:05')).toBeNull();
    expect(parseSpan('0:05', '0:05')).toBeNull();
    expect(parseSpan('5', '0:09')).toBeNull();
  });

  it('offers the whole region or the hit labels present in it', () => {
    expect(byChoices([hit(12, 'snare'), hit(11, 'kick'), hit(25, 'hat')], region('drums'))).toEqual([
      { value: '', text: 'the whole region' },
      { value: 'kick', text: 'its kick hits' },
      { value: 'snare', text: 'its snare hits' },
    ]);
  });

  it.each([
    ['the switch', region('drums', true), [hit(12, 'kick')], ALONE_LINE],
    ['the label', region('drums alone'), [], ALONE_LINE],
    ['hits inside', region('drums'), [hit(12, 'kick')], HITS_LINE],
    ['hits only outside', region('drums'), [hit(2, 'kick')], FULL_MIX_LINE],
  ])('explains a region by %s', (_name, r, hits, line) => {
    expect(explanation(r, hits)).toBe(line);
  });

  it('sends hits only when comparing by hits', () => {
    expect(matchRequest('song', region('drums'), '', 'master', { from: 1, to: 2 })).toEqual({
      example: 'song', region: 'r1', target: 'master', from: 1, to: 2,
    });
    expect(matchRequest('song', region('drums'), 'kick', 'bus:drums', { from: 1, to: 2 })).toMatchObject({ hits: 'kick' });
  });
});

describe('match reply', () => {
  it('reads a reply with missing or odd members without failing', () => {
    const reply = readMatchReply({ target: 'master', ops: 'x', notes: ['a', 3], before: { crest_db: 'loud' } });
    expect(reply.target).toBe('master');
    expect(reply.ops).toEqual([]);
    expect(reply.notes).toEqual(['a', '3']);
    expect(reply.before.crest_db).toBeNaN();
    expect(reply.audition).toBeNull();
  });

  it('places bands on a log axis and levels between -45 and 0 dB', () => {
    expect(bandX(25, 25, 20000, 400)).toBe(0);
    expect(bandX(20000, 25, 20000, 400)).toBeCloseTo(400, 9);
    expect(bandX(Math.sqrt(25 * 20000), 25, 20000, 400)).toBeCloseTo(200, 9);
    expect(bandY(0, 150)).toBe(0);
    expect(bandY(-45, 150)).toBe(150);
    expect(bandY(-90, 150)).toBe(150);
    expect(bandY(6, 150)).toBe(0);
    expect(bandY(Number.NaN, 150)).toBe(150);
  });
});
