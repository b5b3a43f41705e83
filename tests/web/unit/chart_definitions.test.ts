import type { Margin, RenderReport, Session } from '../../../web/src/api/types';
import {
  type FrameCurves,
  NEEDS_TWO_RENDERS,
  framesChart,
  historyChart,
  historyRenders,
  readFrameCurves,
  revisionNumber,
} from '../../../web/src/charts/chart_definitions';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

function session(reference?: { offset: number }, sampleRate = 48000): Session {
  return {
    name: 'Night Drive',
    sample_rate: sampleRate,
    tempo: 120,
    tail_seconds: 2,
    master: { ...strip },
    buses: [],
    tracks: [],
    ...(reference
      ? { reference: { name: 'ref', file: 'ref.wav', offset: reference.offset, frames: 0, channels: 2, sample_rate: 44100 } }
      : {}),
  };
}

// Frames at 0.0, 0.1, … with the given RMS levels; the other curves carry
// the frame's index so a row can be traced back to its frame.
function curves(rms: number[], dominant: string[] = rms.map((_, i) => `bus${i}`)): FrameCurves {
  const index = rms.map((_, i) => i);
  return {
    t: index.map((i) => i / 10),
    bar: index.map((i) => 1 + i),
    rms_db: rms,
    peak_db: index.map((i) => -i),
    correlation: index.map((i) => i / 100),
    centroid: index.map((i) => 1000 + i),
    momentary: index.map((i) => -20 - i),
    short_term: index.map((i) => -30 - i),
    dominant,
  };
}

function report(revision: string, created: number, master: Record<string, number> | null, margins: string[] = []): RenderReport {
  return {
    revision,
    session: 'session.json',
    created_unix: created,
    elapsed_ms: 0,
    sample_rate: 48000,
    frames: 0,
    bounces: master
      ? [
          {
            kind: 'master',
            id: 'master',
            name: 'master',
            file: `bounces/${revision}/master.wav`,
            measurements: Object.entries(master).map(([channel, value]) => ({ channel, value, floor: 0, unit: '' })),
          },
        ]
      : [],
    margins: margins.map((state) => ({ state }) as Margin),
    notes: [],
  };
}

describe('the chart of one render', () => {
  it('keeps the frames above -90 dB RMS, the render first, then the reference moved to song time', () => {
    const chart = framesChart({
      session: session({ offset: 96000 }),
      revision: 'r0003',
      render: curves([-12, -90, -95, -60.5]),
      reference: curves([-91, -8], ['x', 'y']),
    });
    const c = chart.columns;
    expect(c.t).toEqual([0, 0.3, 2 + 0.1]);
    expect(c.bar).toEqual([1, 4, 2]);
    expect(c.rms_db).toEqual([-12, -60.5, -8]);
    expect(c.peak_db).toEqual([-0, -3, -1]);
    expect(c.centroid).toEqual([1000, 1003, 1001]);
    expect(c.correlation).toEqual([0, 0.03, 0.01]);
    expect(c.momentary).toEqual([-20, -23, -21]);
    expect(c.short_term).toEqual([-30, -33, -31]);
    expect(c.source).toEqual(['render r0003', 'render r0003', 'reference']);
    expect(c.dominant).toEqual(['bus0', 'bus3', 'reference']);
    expect(chart.spec.title).toBe('Night Drive · r0003 against the reference');
  });

  it.each([
    ['the session rate', session({ offset: 44100 }, 44100), 1],
    ['48 kHz when the session has no rate', session({ offset: 24000 }, 0), 0.5],
    ['no shift without an offset', null, 0],
  ])('shifts reference times by the offset over %s', (_, s, shift) => {
    const chart = framesChart({ session: s, revision: 'r1', render: curves([]), reference: curves([-10, -10]) });
    expect(chart.columns.t).toEqual([shift, shift + 0.1]);
  });

  it('has the same columns for every field, each as long as the rows', () => {
    const chart = framesChart({ session: session(), revision: 'r1', render: curves([-1, -2, -200]), reference: null });
    expect(Object.keys(chart.columns).sort()).toEqual(Object.keys(chart.spec.fields ?? {}).sort());
    for (const column of Object.values(chart.columns)) expect(column).toHaveLength(2);
    expect(chart.spec.title).toBe('Night Drive · r1');
  });

  it('uses only fields it declares in its views', () => {
    const chart = framesChart({ session: session(), revision: 'r1', render: curves([-1]), reference: null });
    const fields = new Set(Object.keys(chart.spec.fields ?? {}));
    for (const view of chart.spec.views) {
      for (const channel of [view.x, view.y, view.z, view.color, view.field]) {
        if (channel !== undefined) expect(fields.has(channel), `${view.id} uses ${channel}`).toBe(true);
      }
    }
  });

  it('hands out a fresh specification each time, so a caller cannot change the next one', () => {
    const input = { session: session(), revision: 'r1', render: curves([-1]), reference: null };
    const first = framesChart(input);
    first.spec.views[0].title = 'changed';
    (first.spec.fields ?? {}).t.title = 'changed';
    const second = framesChart(input);
    expect(second.spec.views[0].title).toBe('short-term loudness over the song');
    expect((second.spec.fields ?? {}).t.title).toBe('time in the song (s)');
  });
});

describe('reading frame curves', () => {
  const good = curves([-1, -2]);

  it.each([
    ['null', null],
    ['an array', []],
    ['an error reply', { error: 'nothing rendered yet' }],
    ['a series of another length', { ...good, bar: [1] }],
    ['a series missing', { ...good, centroid: undefined }],
    ['a series of texts', { ...good, rms_db: ['-1', '-2'] }],
  ])('refuses %s', (_, reply) => {
    expect(readFrameCurves(reply)).toBeNull();
  });

  it('reads curves, filling a short or odd list of loudest buses with empty labels', () => {
    const read = readFrameCurves({ ...good, dominant: [7], buses: [] });
    expect(read?.dominant).toEqual(['', '']);
    expect(read?.short_term).toEqual(good.short_term);
    expect(readFrameCurves({ ...good, dominant: undefined })?.dominant).toEqual(['', '']);
  });
});

describe('the chart of every render', () => {
  const m = (integrated: number | null, rest: Record<string, number> = {}) =>
    integrated === null ? rest : { 'loudness.integrated': integrated, ...rest };

  it('takes the measured renders oldest first, the newest-first list notwithstanding', () => {
    const renders = [
      report('r0004', 400, m(-9)),
      report('r0003', 300, m(null, { 'loudness.true_peak': -1 })),
      report('r0002', 200, null),
      report('r0001', 100, m(-14)),
    ];
    expect(historyRenders(renders).map((r) => r.revision)).toEqual(['r0001', 'r0004']);
  });

  it('keeps the list order (reversed) for renders made in the same second', () => {
    const renders = [report('r0011', 100, m(-9)), report('r0010', 100, m(-10)), report('r0009', 100, m(-11))];
    expect(historyRenders(renders).map((r) => r.revision)).toEqual(['r0009', 'r0010', 'r0011']);
  });

  it.each([
    ['no renders', []],
    ['one render', [report('r0001', 1, m(-10))]],
    ['two renders, one unmeasured', [report('r0002', 2, m(-10)), report('r0001', 1, null)]],
  ])('asks for a second render with %s', (_, renders) => {
    expect(historyChart(renders as RenderReport[])).toBe(NEEDS_TWO_RENDERS);
  });

  it('has one row per render with its master figures and the targets outside', () => {
    const chart = historyChart([
      report('r0012', 2, m(-9.5, { 'loudness.true_peak': -0.4, 'loudness.range': 6, 'level.crest': 11, 'spectrum.centroid': 2100, 'stereo.correlation': 0.7 }), ['outside', 'inside', 'outside', 'unbound']),
      report('r0007', 1, m(-12)),
    ]);
    if (typeof chart === 'string') throw new Error(chart);
    expect(chart.spec.title).toBe('Render history (master)');
    expect(chart.columns).toEqual({
      n: [7, 12],
      integrated: [-12, -9.5],
      true_peak: [NaN, -0.4],
      lra: [NaN, 6],
      crest: [NaN, 11],
      centroid: [NaN, 2100],
      correlation: [NaN, 0.7],
      outside: [0, 2],
    });
  });

  it.each([
    ['r0012', 12],
    ['r7', 7],
    ['take-2b3', 23],
    ['latest', NaN],
  ])('reads revision %s as %s', (revision, n) => {
    expect(revisionNumber(revision)).toBe(n);
  });
});
