import {
  addedText,
  checksText,
  deckName,
  decksOf,
  markerGroup,
  markerKind,
  markerPrompt,
  proposalErrors,
  proposalHeading,
  withProposal,
  readMarkerEdit,
  renderedText,
  savedText,
  trackFacts,
  trackPath,
  type SetTrack,
} from '../../../web/src/daw/set_text';
import type { SetTimeline } from '../../../web/src/daw/set_canvas';

function track(analysis: Partial<NonNullable<SetTrack['analysis']>> | null): SetTrack {
  return {
    id: 't1', name: 'Night Drive', file: '/music/night drive.flac', frames: 0, sample_rate: 44100,
    analysis: analysis && {
      tempo: 124.004, first_beat: 0.1, grid_strength: 0.876, edited: false,
      key: { name: 'A minor', camelot: '8A', confidence: 0.3 },
      markers: [{ id: 'intro', kind: 'intro', start_bar: 1, end_bar: 17 }, { id: 'drop1', kind: 'drop', start_bar: 17, end_bar: 49 }],
      ...analysis,
    },
  };
}

describe('set view texts', () => {
  it.each([
    ['"/music/a b.wav"', '/music/a b.wav'],
    ['  /music/c.mp3 ', '/music/c.mp3'],
    ['"', '"'],
    ['', ''],
  ])('takes the path %j as %j', (typed, path) => expect(trackPath(typed)).toBe(path));

  it('says what was added and how to put it on a deck', () => {
    expect(addedText(track({}))).toBe('added Night Drive: 124.00 BPM, 8A A minor, 2 markers. Put it on a deck: deck x = "night drive.flac"');
    expect(addedText(track(null))).toBe('added Night Drive');
  });

  it.each([
    // The studio's name for the track is the one that reaches it: another
    // folder's night drive.flac in the set leaves only the id.
    [{ deck_name: 'night-drive-2' }, 'night-drive-2', 'deck x = "night-drive-2"'],
    [{ deck_name: 'night drive.flac' }, 'night drive.flac', 'deck x = "night drive.flac"'],
    // A reply without one (an older studio) falls back to the file name.
    [{}, 'night drive.flac', 'deck x = "night drive.flac"'],
  ])('lists %j as the name a deck reaches it by', (names, listed, hint) => {
    const t = { ...track({}), ...names };
    expect(deckName(t)).toBe(listed);
    expect(addedText(t).endsWith(`Put it on a deck: ${hint}`)).toBe(true);
  });

  it.each([
    [{}, '124.00 BPM · 8A A minor · 48 bars · grid 0.88'],
    [{ key: { name: 'C major', camelot: '8B', confidence: 0.01 }, edited: true }, '124.00 BPM · 8B C major (unsure) · 48 bars · grid 0.88 · edited'],
    [{ markers: [] }, '124.00 BPM · 8A A minor · 0 bars · grid 0.88'],
  ])('tells the facts of %j', (analysis, facts) => expect(trackFacts(track(analysis))).toBe(facts));

  it('names the decks a track is on', () => {
    const deck = (id: string, track_id: string) => ({ id, track: 0, track_id, segments: [], controls: [], effects: [] });
    const t: SetTimeline = { sample_rate: 44100, bar_frames: 1, length: 1, decks: [deck('a', 't1'), deck('b', 't2'), deck('c', 't1')] };
    expect(decksOf(t, 't1')).toBe('deck a, c');
    expect(decksOf(t, 't9')).toBe('not on a deck');
    expect(decksOf(null, 't1')).toBe('not on a deck');
  });

  it('says whether the saved set checks, and what it declares', () => {
    const report = (accepted: boolean, names: string[]) => ({ accepted, diagnostics: [], declarations: names.map((name) => ({ kind: 'deck', name, defaulted: [] })) });
    expect(savedText(report(true, []))).toBe('saved; the set checks');
    expect(savedText(report(false, []))).toBe('saved; the set does not check yet (see the problems)');
    expect(checksText(report(true, ['a', 'b']))).toBe('checks: a; b');
    expect(checksText(report(true, []))).toBe('checks');
  });

  it('tells a finished render', () => {
    expect(renderedText({ file: 'set-1.wav', seconds: 64, render_seconds: 3.14, peak_db: -0.96 })).toBe(
      'rendered set-1.wav: 64.0 s in 3.1 s, peak -1.0 dBFS; playing');
    // A silent set has no peak to tell.
    expect(renderedText({ file: 'r2.wav', seconds: 8, render_seconds: 0.5, peak_db: null })).toBe(
      'rendered r2.wav: 8.0 s in 0.5 s, peak – dBFS; playing');
  });

  it('offers the grid and markers to edit as one line', () => {
    expect(markerPrompt(track({})!.analysis!)).toBe('tempo=124.004 first=0.100, intro 1, drop1 17');
  });

  it.each([
    ['intro', 'intro', ''],
    ['drop1a', 'drop', 'drop1'],
    ['break2', 'break', ''],
    ['verse3b', 'verse', 'verse3'],
    ['x', 'x', ''],
  ])('a marker named %s is a %s of group %j', (id, kind, group) => {
    expect(markerKind(id)).toBe(kind);
    expect(markerGroup(id)).toBe(group);
  });

  it('reads the edited line: tempo, first beat and the whole new list of markers', () => {
    const a = track({})!.analysis!;
    expect(readMarkerEdit('tempo=125 first=0.25, intro 1, drop1a 17,drop1b 25 ,', a)).toEqual({
      tempo: 125,
      first_beat: 0.25,
      markers: [
        { id: 'intro', kind: 'intro', group: '', start_bar: 1, end_bar: 0 },
        { id: 'drop1a', kind: 'drop', group: 'drop1', start_bar: 17, end_bar: 0 },
        { id: 'drop1b', kind: 'drop', group: 'drop1', start_bar: 25, end_bar: 0 },
      ],
    });
    // What is not set stays.
    expect(readMarkerEdit('outro 40', a)).toMatchObject({ tempo: 124.004, first_beat: 0.1, markers: [{ id: 'outro', start_bar: 40 }] });
  });

  it.each([
    ['tempo=fast', 'tempo= takes a number, not "fast"'],
    ['intro', '"intro": name a marker and its bar, as in drop1 33'],
    ['1drop 5', '"1drop 5": name a marker and its bar, as in drop1 33'],
  ])('refuses %j', (text, error) => expect(readMarkerEdit(text, track({})!.analysis!)).toEqual({ error }));

  it.each([
    [true, 1, 'checks (qwen)'],
    [true, 3, 'checks (qwen, 3 tries)'],
    [false, 3, 'the checker refuses it (qwen, 3 tries):'],
  ])('heads a proposal that checks (%s) after %s tries: %s', (accepted, attempts, heading) => {
    const diagnostics = accepted ? [] : [{ severity: 'error' as const, rule: 'deck', message: 'no deck c', remedy: 'declare deck c', line: 1, column: 1 }];
    const reply = { text: '', model: 'qwen', attempts, timeline: null, check: { accepted, diagnostics, declarations: [] } };
    expect(proposalHeading(reply)).toBe(heading);
    expect(proposalErrors(reply)).toEqual(accepted ? [] : ['no deck c → declare deck c']);
  });

  it.each([
    ['set "x"\ndeck a = "a.wav"\n\n', 'at bar 9 { a: stop }\n', 'set "x"\ndeck a = "a.wav"\nat bar 9 { a: stop }\n'],
    ['set "x"', '\nat bar 9 { a: stop }', 'set "x"\nat bar 9 { a: stop }\n'],
    ['', 'tempo 124', 'tempo 124\n'],
  ])('appends accepted lines at the end of %j', (source, lines, result) => expect(withProposal(source, lines)).toBe(result));
});
