import type { PatchOp } from '../../../web/src/api/types';
import { approver } from '../../../web/src/chat/approval';
import { measurementMap, round3 } from '../../../web/src/chat/tool_results';
import { DECLINED, runTool, toolLabel, type ToolHost } from '../../../web/src/chat/tools';
import { Store } from '../../../web/src/store/store';
import { fakeStudio, type Handler } from './fakes';
import { runTextCases } from './text_cases';

const SESSION = {
  name: 'song',
  sample_rate: 48000,
  tempo: 120,
  tracks: [],
  buses: [],
  master: { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] },
  tail_seconds: 2,
};

const GRAPH = {
  entities: [
    { id: 'bus:bass', kind: 'bus', label: 'Bass', start_bar: 0, end_bar: 8, words: [], values: [], deposits: [] },
  ],
  values: [],
  concepts: [],
  cells: [],
  stats: {},
};

function studio(routes: Record<string, Handler> = {}) {
  const files = new Map<string, string>([['keltra/master.klx', 'old text']]);
  const fake = fakeStudio({
    'GET /api/app/session': () => ({ body: SESSION }),
    'GET /api/app/tree': () => ({ body: [] }),
    'GET /api/app/margins': () => ({ body: [] }),
    'GET /api/app/renders': () => ({ body: [] }),
    'GET /api/app/tags': () => ({ body: GRAPH }),
    'PUT /api/app/file': (body) => {
      const b = body as { path: string; source: string };
      files.set(b.path, b.source);
      return { body: {} };
    },
    'POST /api/check': (body) => {
      const b = body as { language: string };
      return b.language === 'keltra'
        ? { body: { accepted: false, diagnostics: [{ rule: 'K101', severity: 'error' }, { rule: 'K202', severity: 'warning' }], declarations: [] } }
        : { body: { accepted: true, diagnostics: [], declarations: [] } };
    },
    'POST /api/app/session/patch': () => ({ body: { ...SESSION, name: 'patched' } }),
    ...routes,
  });
  const store = new Store(fake.api);
  const asked: { title: string; content: string }[] = [];
  const saved: string[] = [];
  let answer = true;
  let allowed = false;
  const host: ToolHost = {
    api: fake.api,
    store,
    approve: approver(
      () => allowed,
      async (title, content) => {
        asked.push({ title, content });
        return answer;
      },
    ),
    sleep: async () => undefined,
    later: () => undefined,
    markSaved: (path) => saved.push(path),
    playRender: () => undefined,
    playReference: () => undefined,
    loadedRevision: () => null,
    playPlan: null,
  };
  return {
    fake,
    files,
    store,
    host,
    asked,
    saved,
    answer: (a: boolean) => (answer = a),
    allow: (a: boolean) => (allowed = a),
    calls: (route: string) => fake.calls.filter((c) => `${c.method} ${c.url.split('?')[0]}` === route),
  };
}

// A case's name begins with the tool's; "args" holds the call's arguments.
describe('tool labels', () => {
  runTextCases('tests/web/unit/cases/chat_labels', (c) => [
    ['label', `${toolLabel(c.name.split(' ')[0], JSON.parse(c.text('args')))}\n`],
  ]);
});

describe('approval cards', () => {
  runTextCases('tests/web/unit/cases/chat_approvals', async (c) => {
    // The session the studio holds, when the case gives one.
    const session = c.find('session');
    const s = studio(session ? { 'GET /api/app/session': () => ({ body: { ...SESSION, ...JSON.parse(session) } }) } : {});
    s.answer(false);
    await runTool(c.name.split(' ')[0], c.text('args'), s.host);
    expect(s.asked).toHaveLength(1);
    return [
      ['title', `${s.asked[0].title}\n`],
      ['content', `${s.asked[0].content}\n`],
    ];
  });
});

describe('changes and approval', () => {
  it('declining a write leaves the file untouched and tells the model the user declined', async () => {
    const s = studio();
    s.answer(false);
    const result = await runTool('write_file', '{"path":"keltra/master.klx","content":"new text"}', s.host);
    expect(result).toEqual({ written: false, reason: DECLINED });
    expect(DECLINED).toBe('the user declined');
    expect(s.files.get('keltra/master.klx')).toBe('old text');
    expect(s.calls('PUT /api/app/file')).toEqual([]);
    expect(s.saved).toEqual([]);
  });

  it('an approved write goes to the studio, marks an open tab saved and reloads the tree and the margins', async () => {
    const s = studio();
    const result = (await runTool('write_file', '{"path":"keltra/master.klx","content":"new text"}', s.host)) as {
      written: boolean;
      check: { accepted: boolean };
    };
    expect(result.written).toBe(true);
    expect(result.check.accepted).toBe(false);
    expect(s.files.get('keltra/master.klx')).toBe('new text');
    expect(s.saved).toEqual(['keltra/master.klx']);
    expect(s.calls('GET /api/app/tree')).toHaveLength(1);
    expect(s.calls('GET /api/app/margins')).toHaveLength(1);
  });

  const ops: PatchOp[] = [{ op: 'set', target: 'master', field: 'gain_db', value: -1 }];
  it('with changes allowed, a patch applies without a card and the studio\'s session replaces the page\'s', async () => {
    const s = studio();
    s.allow(true);
    s.answer(false); // a card would decline
    const result = await runTool('patch_session', JSON.stringify({ ops }), s.host);
    expect(result).toEqual({ applied: true, note: 'render to hear and measure the change' });
    expect(s.asked).toEqual([]);
    expect(s.calls('POST /api/app/session/patch')[0].body).toEqual({ ops });
    expect(s.store.session?.name).toBe('patched');
  });

  it('with changes not allowed, a declined patch is not sent', async () => {
    const s = studio();
    s.answer(false);
    const result = await runTool('patch_session', JSON.stringify({ ops }), s.host);
    expect(result).toEqual({ applied: false, reason: DECLINED });
    expect(s.asked).toHaveLength(1);
    expect(s.calls('POST /api/app/session/patch')).toEqual([]);
  });

  it('a declined tag deposits nothing', async () => {
    const s = studio({ 'POST /api/app/tags/deposit': () => ({ body: { record: 3 } }) });
    s.answer(false);
    expect(await runTool('tag', '{"entity":"bus:bass","words":"low"}', s.host)).toEqual({ tagged: false, reason: DECLINED });
    expect(s.calls('POST /api/app/tags/deposit')).toEqual([]);
    s.answer(true);
    expect(await runTool('tag', '{"entity":"bus:bass","words":"low"}', s.host)).toEqual({ tagged: true, record: 3 });
    expect(s.calls('POST /api/app/tags/deposit')[0].body).toEqual({ entity: 'bus:bass', words: 'low', retract: false });
  });
});

describe('running calls', () => {
  it.each([
    ['unreadable arguments', 'get_session', '{nope', { error: 'the arguments were not valid JSON' }],
    ['arguments that are not an object', 'get_session', '[1]', { error: 'the arguments were not valid JSON' }],
    ['a tool that does not exist', 'format_disk', '{}', { error: 'no tool named format_disk' }],
    ['a refusal of the studio', 'read_file', '{"path":"../x"}', { error: 'path outside the project' }],
  ])('%s give an error result', async (_what, name, args, expected) => {
    const s = studio({ 'GET /api/app/file': () => ({ status: 400, body: { error: 'path outside the project' } }) });
    expect(await runTool(name, args, s.host)).toEqual(expected);
  });

  it('takes empty arguments as {}', async () => {
    const s = studio();
    expect(await runTool('list_files', '', s.host)).toEqual([]);
  });

  it('lists the files of the tree without the .wav files', async () => {
    const tree = [
      { name: 'keltra', path: 'keltra', dir: true, children: [{ name: 'a.klx', path: 'keltra/a.klx', dir: false }] },
      { name: 'stems', path: 'stems', dir: true, children: [{ name: 'k.WAV', path: 'stems/k.WAV', dir: false }] },
      { name: 'session.json', path: 'session.json', dir: false },
    ];
    const s = studio({ 'GET /api/app/tree': () => ({ body: tree }) });
    expect(await runTool('list_files', '{}', s.host)).toEqual(['keltra/a.klx', 'session.json']);
  });
});

describe('render', () => {
  const report = {
    revision: 'r0001',
    session: 's',
    created_unix: 0,
    elapsed_ms: 2500,
    sample_rate: 48000,
    frames: 1,
    bounces: [
      { kind: 'master', id: 'master', name: 'Master', file: 'm.wav', measurements: [{ channel: 'loudness.integrated', value: -14.0005, floor: 0.0123, unit: 'LUFS' }] },
      { kind: 'bus', id: 'drums', name: 'Drums', file: 'd.wav', measurements: [{ channel: 'level.peak', value: -1, floor: 0.5, unit: 'dBFS' }] },
    ],
    margins: [
      { file: 'keltra/master.klx', construct: 'm', bound_to: 'master', target: 'loudness', channel: 'loudness.integrated', relation: '<=', bound: -13, value: -14.0005, margin: 0.9995, floor: 0.1, state: 'held', line: 1 },
      { file: 'keltra/master.klx', construct: 'm', bound_to: 'master', target: 'peak', channel: 'level.peak', relation: '<=', bound: -1, value: null, margin: null, floor: 0.1, state: 'unmeasured', line: 2 },
      { file: 'keltra/master.klx', construct: 'm', bound_to: 'master', target: 'x', channel: 'x', relation: '<=', bound: 0, value: null, margin: null, floor: 0, state: 'unbound', line: 3 },
    ],
    notes: ['a note'],
  };

  it('asks the studio to keep the bus bounces when keep is absent, waits, and returns the summary', async () => {
    let polls = 0;
    const s = studio({
      'POST /api/app/render': () => ({ body: { revision: 'r0001' } }),
      'GET /api/app/render/status': () => ({ body: { rendering: ++polls < 3, progress: null } }),
      'GET /api/app/renders': () => ({ body: polls >= 3 ? [report] : [] }),
    });
    const result = await runTool('render', '{}', s.host);
    expect(s.calls('POST /api/app/render')[0].body).toEqual({ keep: 'buses' });
    expect(polls).toBe(3);
    expect(s.store.log.map((l) => l.text)).toContain('assistant: rendering r0001');
    expect(result).toEqual({
      revision: 'r0001',
      seconds_to_render: 2.5,
      master: { 'loudness.integrated': '-14 LUFS ±0.012' },
      buses: { drums: { 'level.peak': '-1 dBFS ±0.50' } },
      margins: [
        'keltra/master.klx:m.loudness <= -13 → -14, margin 1 ±0.1, held',
        'keltra/master.klx:m.peak <= -1 → —, margin — ±0.1, unmeasured',
      ],
      notes: ['a note'],
    });
  });

  it('says the render failed when its revision is not among the renders', async () => {
    const s = studio({
      'POST /api/app/render': () => ({ body: { revision: 'r0002' } }),
      'GET /api/app/render/status': () => ({ body: { rendering: false, progress: null } }),
    });
    expect(await runTool('render', '{"keep":"master"}', s.host)).toEqual({ error: 'render r0002 failed; see the Output panel' });
    expect(s.calls('POST /api/app/render')[0].body).toEqual({ keep: 'master' });
  });

  it('gives up after ten minutes of polling', async () => {
    const s = studio({
      'POST /api/app/render': () => ({ body: { revision: 'r0003' } }),
      'GET /api/app/render/status': () => ({ body: { rendering: true, progress: null } }),
    });
    expect(await runTool('render', '{}', s.host)).toEqual({ error: 'render took more than ten minutes' });
    expect(s.calls('GET /api/app/render/status')).toHaveLength(600);
  });
});

describe('get_timeline', () => {
  const curves = {
    t: [0.1, 0.3, 0.45, 0.6, 0.9, 1.2],
    short_term: [-20, -10, -80, -30, -30, -71],
    rms_db: [-20, -20, -20, -125, -125, -125],
    peak_db: [-3, -1, -2, -6, -5, -4],
    centroid: [1000, 2000, 3000, 500, 600, 700],
    dominant: ['drums', 'bass', 'bass', 'bass', '', ''],
  };

  it('uses windows of at least 0.5 s and averages the short-term loudness by energy', async () => {
    const s = studio({
      'GET /api/app/renders': () => ({ body: [{ revision: 'r0009', bounces: [], margins: [], notes: [], elapsed_ms: 0 }] }),
      'GET /api/app/frames': () => ({ body: curves }),
    });
    await s.store.loadRenders();
    const result = (await runTool('get_timeline', '{"window_seconds":0.1,"to_seconds":1.5}', s.host)) as {
      source: string;
      window_s: number;
      rows: Record<string, unknown>[];
    };
    expect(result.source).toBe('render r0009');
    expect(result.window_s).toBe(0.5);
    // 10·log10((10^-2 + 10^-1) / 2) = -12.596…: the energy mean, not the mean of the dB (-15)
    expect(result.rows).toEqual([
      { at: '0:00', from_s: 0, short_term_lufs: -12.596, rms_dbfs: -20, peak_dbfs: -1, centroid_hz: 2000, loudest_bus: 'bass' },
      { at: '0:00', from_s: 0.5, short_term_lufs: -30, rms_dbfs: -120, peak_dbfs: -5, centroid_hz: 550, loudest_bus: 'bass' },
      { at: '0:01', from_s: 1, short_term_lufs: 'silent', rms_dbfs: -120, peak_dbfs: -4, centroid_hz: 700 },
    ]);
    expect(s.calls('GET /api/app/frames')[0].url).toBe('/api/app/frames?rev=r0009');
  });

  it.each([
    ['render', '{}', 'nothing rendered yet: render first'],
    ['reference', '{"source":"reference"}', 'no reference set'],
  ])('says what is missing for the %s', async (_what, args, text) => {
    const s = studio();
    await s.store.loadSession();
    expect(await runTool('get_timeline', args, s.host)).toBe(text);
  });
});

describe('rounding and measurement texts', () => {
  it.each([
    [1.2345, 1.235],
    [0.0025, 0.003],
    [-0.0025, -0.002],
    [-0.0005, 0],
    [-14, -14],
  ])('round3(%d) = %d, halves toward +∞', (value, rounded) => {
    expect(round3(value)).toBe(rounded);
  });

  it('writes the ten channels it knows as value, unit and floor to 2 significant digits', () => {
    const list = [
      { channel: 'loudness.true_peak', value: -1.23456, floor: 0.25, unit: 'dBTP' },
      { channel: 'spectrum.centroid', value: 1523.4, floor: 12, unit: 'Hz' },
      { channel: 'stereo.correlation', value: 0.5, floor: 0.001234, unit: '' },
      { channel: 'spectrum.other', value: 1, floor: 1, unit: 'x' },
    ];
    expect(measurementMap(list)).toEqual({
      'loudness.true_peak': '-1.235 dBTP ±0.25',
      'spectrum.centroid': '1523.4 Hz ±12',
      'stereo.correlation': '0.5 ±0.0012',
    });
  });
});
