import { checkStatus, markerData } from '../../../web/src/editor/check_status';
import { planCompletions, programCompletions } from '../../../web/src/editor/completions';
import { languageOf, METRICS } from '../../../web/src/editor/language_data';
import type { Diagnostic, Session } from '../../../web/src/api/types';

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };
const session: Session = {
  name: 's',
  sample_rate: 48000,
  tempo: 120,
  tail_seconds: 4,
  tracks: [{ ...strip, id: 'kick', name: 'Kick', file: '', role: '', colour: '', offset: 0, frames: 0, channels: 1, bus: 'drums' }],
  buses: [{ ...strip, id: 'drums', name: 'Drums', colour: '' }],
  master: { ...strip },
};

const labels = (line: string) => planCompletions(line, session).map((i) => i.label);

describe('languages of files', () => {
  it.each([
    ['keltra/a.klx', 'keltra'],
    ['dornet/a.drn', 'dornet'],
    ['set.mix', 'mix'],
    ['plans/loop.plan', 'plan'],
    ['session.json', 'json'],
    ['README.md', 'markdown'],
    ['notes.txt', 'plaintext'],
  ])('%s is %s', (path, language) => expect(languageOf(path)).toBe(language));
});

describe('plan completions', () => {
  it('offers an effect\'s parameters, then from and to, once the effect is named', () => {
    expect(labels('  kick: reverb ')).toEqual(['size', 'damping', 'predelay_ms', 'width', 'mix', 'from', 'to']);
    expect(labels('  kick: gain -3; delay beats 0.5 ')).toEqual([
      'beats', 'time_ms', 'feedback', 'damp_hz', 'mix', 'ping_pong', 'from', 'to',
    ]);
    const from = planCompletions('  kick: eq ', session).find((i) => i.label === 'from');
    expect(from?.insertText).toBe('from ${1:0:17}');
  });

  it('offers the changes after a target\'s colon, and again after a ";"', () => {
    const changes = ['eq', 'compressor', 'saturate', 'delay', 'reverb', 'width', 'limiter', 'clip', 'mute', 'drop', 'solo', 'gain', 'pan'];
    expect(labels('  kick: ')).toEqual(changes);
    expect(labels('  "the hats": reverb mix 0.3; ')).toEqual(changes);
  });

  it('offers keywords, snippets and the session\'s parts elsewhere, also on range lines', () => {
    for (const line of ['', '  ', 'range 0:15', 'preroll 0:02']) {
      const l = labels(line);
      expect(l).toContain('pass');
      expect(l).toContain('kick: ');
      expect(l).toContain('bus drums: ');
      expect(l).toContain('master: ');
    }
  });
});

describe('program completions', () => {
  it('offers each keltra target as a snippet with its meaning', () => {
    const items = programCompletions('keltra');
    const integrated = items.find((i) => i.label === 'integrated');
    expect(integrated?.insertText).toBe('integrated >= ${1:0.0}#${2:0.01}');
    expect(integrated?.documentation).toBe(METRICS[0][1]);
    expect(items.find((i) => i.label === 'construct' && i.snippet)?.insertText).toContain('stage mix');
  });

  it('offers the deck controls and the "at" block in mix, and "seek" in dornet', () => {
    const mix = programCompletions('mix');
    expect(mix.filter((i) => i.detail === 'deck control').map((i) => i.label)).toEqual(['gain', 'low', 'mid', 'high', 'filter']);
    expect(mix.find((i) => i.detail === 'a block at a set time')).toBeTruthy();
    expect(programCompletions('dornet').find((i) => i.label === 'seek' && i.snippet)?.insertText).toContain('otherwise decline');
  });
});

describe('check status', () => {
  const d = (severity: Diagnostic['severity'], line: number): Diagnostic => ({ severity, rule: 'rule:x', message: 'm', remedy: 'r', line, column: 1 });
  it.each([
    [{ accepted: true, diagnostics: [], declarations: [] }, 'accepted'],
    [{ accepted: true, diagnostics: [d('warning', 2)], declarations: [] }, 'accepted · 1 warning(s)'],
    [{ accepted: false, diagnostics: [d('error', 2), d('error', 3), d('warning', 1)], declarations: [] }, 'refused · 2 error(s)'],
    [{ accepted: true, diagnostics: [], declarations: [], summary: ['pass a', 'pass b'], seconds: 12 }, '2 pass(es), 12 s of listening · accepted'],
    [{ accepted: false, diagnostics: [d('error', 1)], declarations: [], summary: [], seconds: 0 }, '0 pass(es), 0 s of listening · refused · 1 error(s)'],
  ])('%j reads "%s"', (report, text) => expect(checkStatus(report).text).toBe(text));

  it('marks a finding at line 0 on line 1, with its remedy under the message', () => {
    const [m] = markerData([d('error', 0)], 'keltra');
    expect(m).toEqual({ severity: 'error', line: 1, message: 'm\nremedy: r', code: 'rule:x', source: 'keltra' });
  });
});
