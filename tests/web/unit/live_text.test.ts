import {
  acceptedText,
  barAt,
  clockSpread,
  clockText,
  entryGist,
  entryHead,
  guestLine,
  hintText,
  hostLine,
  invalidatedFrom,
  latestEntries,
  liveClock,
  localTimeOfBar,
  proposedTail,
  refusedText,
  type LiveEntry,
  type LiveStatus,
} from '../../../web/src/daw/live_text';
import { runTextCases } from './text_cases';

const ID = 'a'.repeat(64);

function entry(seq: number, kind: string, at_bar: number | null = null, text = ''): LiveEntry {
  return { seq, by: 'ana', kind, at_bar, text };
}

describe('the live session line', () => {
  it.each([
    [{ role: 'host', set: 'dusk', addr: '127.0.0.1:7790' }, 'hosting dusk on 127.0.0.1:7790'],
    [{ role: 'host', set: 'dusk', addr: '[fd7a::5]:7790' }, 'hosting dusk on [fd7a::5]:7790'],
    [{ role: 'host', set: 'dusk', addr: ID }, 'hosting dusk over the internet'],
    [{ role: 'host', set: 'dusk', addr: null }, 'hosting dusk over the internet'],
  ] as [LiveStatus, string][])('a host: %j', (s, text) => expect(hostLine(s)).toBe(text));

  it.each([
    [{ role: 'guest', master_set: 'dusk', master: '100.64.0.2:7790' }, 'following dusk at 100.64.0.2:7790'],
    [{ role: 'guest', master_set: 'dusk', master: ID }, "following dusk from a friend's studio"],
  ] as [LiveStatus, string][])('a guest: %j', (s, text) => expect(guestLine(s)).toBe(text));

  it('gives the clock spread as half the round trip rounded up', () => {
    expect([0, 1, 7, 8].map(clockSpread)).toEqual(['clock ±0 ms', 'clock ±1 ms', 'clock ±4 ms', 'clock ±4 ms']);
  });
});

describe('the live clock', () => {
  // The studio read its clock 250 ms ahead of the master's; 2 s a bar.
  const status = (clock: LiveStatus['clock']): LiveStatus => ({ role: 'guest', clock, bar_ms: 2000, local_now: 10_250, master_now: 10_000 });

  it('moves the master clock to local time by the skew', () => {
    const c = liveClock(status({ state: 'playing', bar: 5, at_ms: 20_000 }))!;
    expect(c.skewMs).toBe(250);
    expect(localTimeOfBar(c, 5)).toBe(20_250);
    expect(localTimeOfBar(c, 6.5)).toBe(23_250);
    expect(barAt(c, 23_250)).toBe(6.5);
  });

  it.each([
    ['before the start', { state: 'playing', bar: 5, at_ms: 20_000 }, 17_300, 'starts in 3 s'],
    ['just before the start', { state: 'playing', bar: 5, at_ms: 20_000 }, 20_249, 'starts in 1 s'],
    ['while playing', { state: 'playing', bar: 5, at_ms: 20_000 }, 23_270, 'bar 6.51'],
    ['stopped part-way', { state: 'stopped', bar: 17.625 }, 0, 'stopped at bar 17.63'],
    ['never started', { state: 'stopped', bar: 1 }, 0, 'stopped at bar 1'],
  ] as [string, LiveStatus['clock'], number, string][])('%s', (_, clock, now, text) => {
    expect(clockText(liveClock(status(clock))!, now)).toBe(text);
  });

  it('has no clock without a session', () => {
    expect(liveClock({ role: null })).toBeNull();
  });
});

describe('the record entries', () => {
  it.each([
    [entry(3, 'mix', 9, 'at bar 9 { a: stop }'), '#3 ana mix @9', 'at bar 9 { a: stop }'],
    [entry(4, 'mix', 12.5, '-- the drop\n\ndeck b = "b.wav"\n-- then\nat bar 13 {\n  b: start\n}'), '#4 ana mix @12.5', 'deck b = "b.wav" ⏎ at bar 13 {'],
    [entry(5, 'play', null, 'from bar 1'), '#5 ana play', 'from bar 1'],
    [entry(6, 'mix', null, 'x'.repeat(200)), '#6 ana mix', `${'x'.repeat(139)}…`],
  ])('%j', (e, head, gist) => {
    expect(entryHead(e)).toBe(head);
    expect(entryGist(e.text)).toBe(gist);
    expect(entryGist(e.text).length).toBeLessThanOrEqual(140);
  });

  it('shows the last eight, newest first', () => {
    const all = Array.from({ length: 11 }, (_, i) => entry(i + 1, 'mix'));
    expect(latestEntries(all).map((e) => e.seq)).toEqual([11, 10, 9, 8, 7, 6, 5, 4]);
    expect(latestEntries(undefined)).toEqual([]);
  });

  it('finds the earliest bar that new mix entries act from', () => {
    const entries = [entry(1, 'tracks'), entry(2, 'mix', 5), entry(3, 'mix', 12), entry(4, 'mix', 9), entry(5, 'mix'), entry(6, 'play')];
    expect(invalidatedFrom(entries, 0)).toBe(5);
    expect(invalidatedFrom(entries, 2)).toBe(9);
    expect(invalidatedFrom(entries, 4)).toBeNull();
  });
});

describe('saving and proposing in a live set', () => {
  const saved = 'tempo 120\ndeck a = "a.wav"\nat bar 1 { a: start }\n';

  it.each([
    ['lines added at the end', `${saved}at bar 9 { a: stop }\n`, { tail: 'at bar 9 { a: stop }' }],
    ['trailing blanks of the record ignored', `${saved.trimEnd()}\n\n  \nat bar 9 { a: stop }  \n\n`, { tail: 'at bar 9 { a: stop }' }],
  ])('%s', (_, edited, result) => expect(proposedTail(saved, edited)).toEqual(result));

  // The hint and the refusals, as the producer reads them.
  runTextCases('tests/web/unit/cases/live_rules', (c) => {
    const lookahead = c.find('lookahead');
    if (lookahead !== undefined) return [['hint', `${hintText(Number(lookahead))}\n`]];
    const told = proposedTail(c.find('saved') ?? '', c.find('edited') ?? '');
    return [['refusal', `${'refusal' in told ? told.refusal : `no refusal: ${JSON.stringify(told)}`}\n`]];
  });

  it.each([
    [{ accepted: true, seq: 7, at_bar: 9 }, 'accepted as entry #7, acting at bar 9.00'],
    [{ accepted: true, seq: 8, at_bar: null }, 'accepted as entry #8'],
  ])('accepted: %j', (r, text) => expect(acceptedText(r)).toBe(text));

  it.each([
    [
      { accepted: false, refusals: [{ message: 'this acts at bar 9.00, but the set is already at bar 12.35', remedy: 'next possible: bar 15' }, { message: 'second', remedy: 'r' }] },
      'refused: this acts at bar 9.00, but the set is already at bar 12.35 → next possible: bar 15',
    ],
    [{ error: 'the master did not answer: timed out' }, 'refused: the master did not answer: timed out'],
    [null, 'refused: no answer'],
  ])('refused: %j', (r, text) => expect(refusedText(r)).toBe(text));
});
