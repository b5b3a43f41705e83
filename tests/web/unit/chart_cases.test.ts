import type { RenderReport, Session } from '../../../web/src/api/types';
import { columnsFor, type FrameCurves, framesChart, historyChart, NEEDS_TWO_RENDERS } from '../../../web/src/charts/chart_definitions';
import { EVERY_RENDER_MODE, NOTHING_RENDERED, NOT_FRAMES, ONE_RENDER_MODE, drawFailureLines, framesFailure, statusText } from '../../../web/src/charts/charts_text';
import { InvalidSpecError, validateSpec } from '../../../web/src/vistaro/check';
import type { ChartSpec, FieldType } from '../../../web/src/vistaro/types';
import { runTextCases } from './text_cases';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };
const session: Session = {
  name: 'Night Drive',
  sample_rate: 48000,
  tempo: 120,
  tail_seconds: 2,
  master: { ...strip },
  buses: [],
  tracks: [],
  reference: { name: 'ref', file: 'ref.wav', offset: 48000, frames: 0, channels: 2, sample_rate: 48000 },
};
const curves: FrameCurves = {
  t: [0, 0.1],
  bar: [1, 1],
  rms_db: [-20, -18],
  peak_db: [-6, -5],
  correlation: [0.9, 0.8],
  centroid: [1200, 1500],
  momentary: [-19, -17],
  short_term: [-21, -20],
  dominant: ['drums', 'bass'],
};

function report(revision: string, created: number): RenderReport {
  const measurements = [['loudness.integrated', -10], ['loudness.true_peak', -1], ['loudness.range', 5], ['level.crest', 9], ['spectrum.centroid', 2000], ['stereo.correlation', 0.6]];
  return {
    revision, session: 's', created_unix: created, elapsed_ms: 0, sample_rate: 48000, frames: 0, margins: [], notes: [],
    bounces: [{ kind: 'master', id: 'master', name: 'master', file: 'm.wav', measurements: measurements.map(([channel, value]) => ({ channel: channel as string, value: value as number, floor: 0, unit: '' })) }],
  };
}

function chart(which: string) {
  if (which === 'history') {
    const data = historyChart([report('r0002', 2), report('r0001', 1)]);
    if (typeof data === 'string') throw new Error(data);
    return data;
  }
  return framesChart({ session, revision: 'r0002', render: curves, reference: which === 'render with reference' ? curves : null });
}

// The engine's own validator, told each column's type as the mount would
// load it: the tab's specifications must pass it.
function engineProblems(spec: ChartSpec, columns: Record<string, unknown[]>): string[] {
  const types = new Map<string, FieldType>(
    Object.entries(columns).map(([name, values]) => [name, typeof values[0] === 'string' ? 'nominal' : 'quantitative']),
  );
  return validateSpec(spec, types).map((p) => `${p.path}: ${p.message}`);
}

describe('the Charts tab specifications', () => {
  runTextCases('tests/web/unit/cases/charts', (c) => {
    const which = c.find('chart');
    if (which !== undefined) {
      const data = chart(which.trim());
      expect(engineProblems(data.spec, data.columns)).toEqual([]);
      return c.find('title') !== undefined
        ? [['title', `${data.spec.title}\n`]]
        : [['spec', `${JSON.stringify(data.spec, null, 2)}\n`]];
    }
    const status = c.find('status');
    if (status !== undefined) {
      const [rows, selected, filtered] = status.trim().split(' ');
      return [['text', `${statusText(Number(rows), Number(selected), filtered === 'filtered')}\n`]];
    }
    const spec = c.find('spec');
    if (spec !== undefined) {
      const problems = validateSpec(JSON.parse(spec));
      return [['lines', drawFailureLines(new InvalidSpecError(problems)).map((l) => `${l}\n`).join('')]];
    }
    const error = c.find('error');
    if (error !== undefined) return [['lines', drawFailureLines(new Error(error.trim())).map((l) => `${l}\n`).join('')]];
    const frames = c.find('frames of');
    if (frames !== undefined) {
      const [revision, ...message] = frames.trim().split(' ');
      return [['text', `${framesFailure(revision, message.join(' ') || NOT_FRAMES)}\n`]];
    }
    c.text('messages');
    return [['messages', [NOTHING_RENDERED, NEEDS_TWO_RENDERS, ONE_RENDER_MODE, EVERY_RENDER_MODE].map((l) => `${l}\n`).join('')]];
  });
});

// Views under 300 px wide draw their axis titles over their neighbours: a
// tab narrower than three of them shows fewer columns, never none.
describe('the Charts tab layout', () => {
  it.each([
    [0, 1],
    [370, 1],
    [611, 1],
    [612, 2],
    [923, 2],
    [924, 3],
    [2400, 3],
  ])('a tab %i px wide lays the views out in %i column(s)', (width, columns) => {
    expect(columnsFor(chart('render with reference').spec, width, 12)).toBe(columns);
  });
});
