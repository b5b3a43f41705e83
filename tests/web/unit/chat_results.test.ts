import type { ExampleEntry, Session, TagGraph } from '../../../web/src/api/types';
import type { PlanCheckReply, PlanReport, ResolveReply } from '../../../web/src/api/types_manual';
import {
  AUDITION_PLAYING,
  entityDetail,
  examplesResult,
  matchResult,
  planResult,
  resolveResult,
  searchTags,
  sessionSummary,
} from '../../../web/src/chat/tool_results';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

describe('the session as the model reads it', () => {
  // 120 BPM at 48 kHz: a bar is 2 s, 96000 frames.
  const session = {
    name: 'song',
    sample_rate: 48000,
    tempo: 120,
    tail_seconds: 2,
    master: { ...strip, gain_db: -1 },
    buses: [{ id: 'drums', name: 'Drums', colour: '', ...strip, solo: true }],
    tracks: [
      { id: 'kick', name: 'kick', file: '', role: '', colour: '', offset: 0, frames: 480000, channels: 2, bus: 'drums', ...strip, mute: true,
        clips: [{ start: 0, source: 0, length: 96000 }, { start: 192000, source: 0, length: 100000 }] },
      { id: 'pad', name: 'pad', file: '', role: '', colour: '', offset: 96000, frames: 96001, channels: 2, bus: 'drums', ...strip,
        inserts: [{ type: 'gain', db: 1, bypass: false }] },
    ],
    reference: { name: 'master.wav', file: '', offset: 24000, frames: 441000 * 2, channels: 2, sample_rate: 44100 },
    sections: [{ id: 's1', name: 'Intro', kind: 'intro', start_bar: 0, end_bar: 4, source: 'record' }],
  } as unknown as Session;

  it('counts bars from 1 per clip, a clip-less track as one clip, and the song to the later end', () => {
    const summary = sessionSummary(session);
    expect(summary.tracks).toEqual([
      { id: 'kick', bus: 'drums', bars: ['1-1', '3-4'], gain_db: 0, pan: 0, mute: true },
      { id: 'pad', bus: 'drums', bars: ['2-3'], gain_db: 0, pan: 0, inserts: [{ type: 'gain', db: 1, bypass: false }] },
    ]);
    // the reference ends at 0.5 s + 20 s, after the last clip (6.083 s)
    expect(summary.song_seconds).toBe(20.5);
    expect(summary.reference).toEqual({ name: 'master.wav', starts_s: 0.5, length_s: 20 });
    expect(summary.master).toEqual({ gain_db: -1, pan: 0 });
    expect(summary.buses).toEqual([{ id: 'drums', gain_db: 0, pan: 0, solo: true }]);
    expect(summary.sections).toEqual([{ id: 's1', name: 'Intro', kind: 'intro', bars: '1-4', source: 'record' }]);
  });
});

describe('the tag graph', () => {
  const graph = {
    entities: [
      { id: 'bus:bass', kind: 'bus', label: 'Bass', start_bar: 0, end_bar: 8, words: ['low'], values: ['v1', 'v2'], deposits: ['warm thing'] },
      { id: 'sec:2', kind: 'section', label: 'Chorus two', start_bar: 8, end_bar: 16, words: ['hook'], values: [], deposits: [] },
      { id: 'trk:pad', kind: 'track', label: 'Pad', start_bar: 0, end_bar: 16, words: ['warmth'], values: [], deposits: [] },
    ],
    values: [
      { vid: 'v1', facet: 'weight', name: 'heavy', cues: ['a', 'b', 'c', 'd', 'e', 'f'], carriers: 1 },
      { vid: 'v2', facet: 'space', name: 'narrow', cues: [], carriers: 1 },
    ],
    concepts: [{ id: 'c1', names: ['low end', 'bottom'], extension: ['bus:bass'], broader: [] }],
    cells: [],
    stats: {},
  } as unknown as TagGraph;

  it('describes an entity with its user words first, value names, five cues and its concepts', () => {
    expect(entityDetail(graph, 'bus:bass')).toEqual({
      id: 'bus:bass',
      label: 'Bass',
      bars: '1-8',
      tags: ['warm thing', 'heavy', 'narrow'],
      called: ['warm thing'],
      kind: 'bus',
      words: ['low'],
      values: [
        { facet: 'weight', value: 'heavy', cues: ['a', 'b', 'c', 'd', 'e'] },
        { facet: 'space', value: 'narrow', cues: [] },
      ],
      concepts: ['low end / bottom'],
    });
    expect(entityDetail(graph, 'bus:none')).toEqual({ error: 'no entity bus:none' });
  });

  it.each([
    ['a word in a label', 'the CHORUS', ['sec:2']],
    ['the beginning of a word or a user word', 'warm', ['bus:bass', 'trk:pad']],
    ['nothing for words of two letters', 'ba lo', []],
  ])('searches by %s', (_what, query, ids) => {
    const found = searchTags(graph, query) as { matches: { id: string }[]; total: number };
    expect(found.matches.map((m) => m.id)).toEqual(ids);
    expect(found.total).toBe(ids.length);
  });
});

describe('resolving words', () => {
  const reply = (state: string, deposited: string[] = []) =>
    ({
      class: [{ id: 'sec:2', kind: 'section', label: 'Chorus', bars: [8, 16] }],
      classes: [[{ id: 'a' }], [{ id: 'b' }]],
      determination: {
        state,
        class: ['sec:2'],
        classes: [],
        deposited,
        record: 7,
        probes: [
          { name: 'label', invoked: true, reached: ['1', '2', '3', '4', '5', '6', '7'] },
          { name: 'bars', invoked: false, reached: [] },
        ],
      },
    }) as unknown as ResolveReply;

  it.each([
    ['convergent', 'found', undefined],
    ['contested', 'classes', 'the probes disagree: ask the user which they mean'],
    ['empty', undefined, 'nothing matched; ask the user to point at it in the arrangement'],
  ])('tells the %s state', (state, member, note) => {
    const result = resolveResult(reply(state), null, 'the hook');
    if (member) expect(result[member]).toBeDefined();
    expect(result.note).toBe(note);
    expect(result.probes).toEqual([{ probe: 'label', reached: ['1', '2', '3', '4', '5', '6'] }]);
    expect(result.recorded_words).toBeUndefined();
  });

  it('names the recorded words and the record when words were deposited', () => {
    const result = resolveResult(reply('convergent', ['sec:2']), 'Chorus', 'the hook');
    expect(result).toMatchObject({ pointing_at: 'Chorus', recorded_words: 'the hook', record: 7 });
  });
});

describe('examples, matches and plans', () => {
  it('counts the hits by label without the suggested ones', () => {
    const example = {
      slug: 'kit',
      name: 'Kit',
      seconds: 3.14159,
      regions: [
        { id: 'r1', start: 0.12345, end: 1.5, label: 'drums', alone: true, note: '' },
        { id: 'r2', start: 2, end: 3, label: 'fill', alone: false, note: 'busy' },
      ],
      hits: [
        { t: 0, label: 'kick', suggested: false },
        { t: 1, label: 'kick', suggested: true },
        { t: 2, label: 'snare', suggested: false },
      ],
    } as unknown as ExampleEntry;
    expect(examplesResult([example])).toEqual([
      {
        example: 'kit',
        name: 'Kit',
        seconds: 3.142,
        regions: [
          { id: 'r1', label: 'drums', alone: true, from: 0.123, to: 1.5 },
          { id: 'r2', label: 'fill', alone: false, from: 2, to: 3, note: 'busy' },
        ],
        hits: { kick: 1, snare: 1 },
      },
    ]);
  });

  it('keeps the six largest band differences between 40 Hz and 12.5 kHz, reference minus yours', () => {
    const bands = [20, 40, 100, 1000, 2000, 4000, 8000, 12500, 16000];
    const reply = {
      target: 'bus:drums',
      from: 1.23456,
      to: 5,
      what: 'drums',
      distance_before: 3.33333,
      distance_after: 1.11111,
      bands,
      reference: { bands: [9, 1, 2, 3, 4, 5, 6, 7, 9], crest_db: 10.5555, width: 0.5, centroid_hz: 1500.6 },
      before: { bands: [0, 0, 0, 0, 0, 0, 0, 0, 0], crest_db: 8, width: 0.25, centroid_hz: 1200.4 },
      after: { bands: [], crest_db: 9, width: 0.3, centroid_hz: 1300 },
      ops: [{ op: 'insert' }],
      notes: ['n'],
    };
    const result = matchResult(reply, true);
    expect(result.compared).toBe('bus:drums 1.235–5 s against drums');
    expect(result.shape_distance_db).toEqual({ before: 3.333, with_proposal: 1.111 });
    expect(result.reference).toEqual({ crest_db: 10.556, width: 0.5, centroid_hz: 1501 });
    expect(result.band_differences_db).toEqual([
      { hz: 12500, db: 7 },
      { hz: 8000, db: 6 },
      { hz: 4000, db: 5 },
      { hz: 2000, db: 4 },
      { hz: 1000, db: 3 },
      { hz: 100, db: 2 },
    ]);
    expect(result.audition).toBe(AUDITION_PLAYING);
    expect(matchResult(reply, false).audition).toBe('not played');
  });

  it('reports each pass of a played plan and the warnings of its check', () => {
    const report = {
      passes: [
        { name: 'a', summary: 'dry', play: 0, measurements: [{ channel: 'spectrum.centroid', value: 1234.56, floor: 1, unit: 'Hz' }] },
        { name: 'b', summary: 'wet', play: 2, measurements: [{ channel: 'loudness.integrated', value: -9.87654, floor: 0.1, unit: 'LUFS' }] },
      ],
    } as unknown as PlanReport;
    const check = {
      accepted: true,
      diagnostics: [
        { severity: 'warning', line: 3, message: 'slow', rule: 'P1' },
        { severity: 'error', line: 4, message: 'x', rule: 'P2' },
      ],
    } as unknown as PlanCheckReply;
    expect(planResult(report, check)).toEqual({
      played: true,
      passes: [
        { pass: 'a', summary: 'dry', loops: 'until stopped', integrated_lufs: null, true_peak_dbtp: null, centroid_hz: 1235, low_ratio: null, correlation: null },
        { pass: 'b', summary: 'wet', loops: 2, integrated_lufs: -9.877, true_peak_dbtp: null, centroid_hz: null, low_ratio: null, correlation: null },
      ],
      warnings: ['line 3: slow'],
    });
  });
});
