import type { GraphValue, Session } from '../../../web/src/api/types';
import { barSeconds, clockText, counted, formatValue, songSeconds } from '../../../web/src/store/format';
import { marginSummary } from '../../../web/src/store/measures';
import { sortMargins } from '../../../web/src/panels/panels';
import { latestPerChannel, valueLine } from '../../../web/src/views/graph';
import { planTemplate, withExtension, isPlainFileName } from '../../../web/src/views/templates';

describe('number display', () => {
  it.each([
    [1.234567891, '1.23457'],
    [0, '0'],
    [0.00005, '5.000e-5'],
    [1234567, '1.235e+6'],
    [-16.25, '-16.25'],
    [Number.NaN, 'NaN'],
    [Number.POSITIVE_INFINITY, 'Infinity'],
    [[1, 2.5], '1, 2.5'],
    [{ a: 1 }, '{"a":1}'],
  ])('%j shows as %s', (value, text) => expect(formatValue(value)).toBe(text));

  it('writes the clock in minutes, seconds and tenths', () => {
    expect(clockText(0)).toBe('0:00.0');
    expect(clockText(75.26)).toBe('1:15.2');
  });

  it.each([
    [[1, 'section'], '1 section'],
    [[0, 'section'], '0 sections'],
    [[2, 'section'], '2 sections'],
    [[1.5, 'beat'], '1.5 beats'],
    [[-1, 'bar'], '-1 bar'],
    [[1, 'pass', 'passes'], '1 pass'],
    [[3, 'pass', 'passes'], '3 passes'],
    [[12000, 'row', 'rows', '12,000'], '12,000 rows'],
  ] as [Parameters<typeof counted>, string][])('counts %j as %s', (call, text) => expect(counted(...call)).toBe(text));
});

describe('song length', () => {
  const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };
  const base: Session = { name: 's', sample_rate: 48000, tempo: 120, tracks: [], buses: [], master: strip, tail_seconds: 4 };
  const t = { ...strip, name: '', file: '', role: '', colour: '', channels: 2, bus: '' };

  it('is the latest end of a track: its last clip, or its whole file from its offset', () => {
    const s = {
      ...base,
      tracks: [
        { ...t, id: 'a', offset: 48000, frames: 96000 },
        { ...t, id: 'b', offset: 0, frames: 10, clips: [{ start: 0, source: 0, length: 48000 }, { start: 144000, source: 0, length: 48000 }] },
      ],
    };
    expect(songSeconds(s)).toBe(4);
  });

  it('reaches to the reference\'s end when that is later, at its own rate', () => {
    const s = { ...base, reference: { name: 'r', file: '', offset: 48000, frames: 441000, channels: 2, sample_rate: 44100 } };
    expect(songSeconds(s)).toBe(11);
  });

  it('takes 4 beats a bar, and 2 s without a session', () => {
    expect(barSeconds(base)).toBe(2);
    expect(barSeconds({ ...base, tempo: 60 })).toBe(4);
    expect(barSeconds(null)).toBe(2);
  });
});

describe('margins', () => {
  const m = (state: string) => ({ state }) as never;
  it.each([
    [[], 'no targets bound'],
    [[m('unbound')], 'no targets bound'],
    [[m('inside'), m('inside')], 'all inside'],
    [[m('outside'), m('unresolved'), m('inside')], '1 out · 1 ?'],
  ])('%j sums up as "%s"', (margins, text) => expect(marginSummary(margins)).toBe(text));

  it('sorts outside, unresolved, inside, unmeasured, unbound', () => {
    const sorted = sortMargins(['unbound', 'inside', 'outside', 'unmeasured', 'unresolved'].map(m));
    expect(sorted.map((x: { state: string }) => x.state)).toEqual(['outside', 'unresolved', 'inside', 'unmeasured', 'unbound']);
  });
});

describe('runtime graph values', () => {
  it('keeps the latest value per channel', () => {
    const v = (channel: string, magnitude: unknown, extra: Partial<GraphValue> = {}): GraphValue => ({
      channel,
      magnitude,
      kind: 'reading',
      unit: 'dB',
      floor: 0.5,
      record: 1,
      origin: 'render',
      reads: [],
      ...extra,
    });
    expect(latestPerChannel([v('a', 1), v('b', 2), v('a', 3)]).map((x) => x.magnitude)).toEqual([2, 3]);
    expect(valueLine(v('crest', 6))).toBe('crest  6 dB ± 0.5');
    expect(valueLine(v('x', 'y', { kind: 'finding', unit: '', floor: 0.25 }))).toBe('x  y finding');
  });
});

describe('new files', () => {
  it('adds the extension once and keeps names inside their folder', () => {
    expect(withExtension('bass', '.klx')).toBe('bass.klx');
    expect(withExtension('bass.klx', '.klx')).toBe('bass.klx');
    expect(isPlainFileName('bass.klx')).toBe(true);
    expect(isPlainFileName('../bass.klx')).toBe(false);
    expect(isPlainFileName('.hidden')).toBe(false);
  });

  it('writes a plan over the pointed span and at most six pointed tracks', () => {
    const pointer = { label: 'the drop', start: 75, end: null, tracks: ['t1', 't2', 't3', 't4', 't5', 't6', 't7'], entities: [] };
    const text = planTemplate('loop', pointer);
    expect(text).toContain('-- the drop\nplan loop\nrange 1:15 to 1:19\n');
    expect(text.match(/: reverb mix 0\.3/g)).toHaveLength(6);
    expect(text).toContain('pass as it is\n  play 2\n');
  });

  it('writes a default plan without a pointer', () => {
    const text = planTemplate('loop', null);
    expect(text).toContain('-- a plan: a loop, heard pass after pass\nplan loop\nrange 0:15 to 0:20\n');
    expect(text).toContain('  "the hats": delay beats 0.75 mix 0.3\n  play 4\n');
  });
});
