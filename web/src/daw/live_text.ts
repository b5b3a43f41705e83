// What the live panel reads from the studio's live status and says about
// it: the session line, the clock, the record's entries, and the rules for
// saving and proposing while the set is live. Kept apart from the DOM so
// the wording and the clock arithmetic can be checked on their own.

import { counted } from '../store/format';

export interface LiveClockState {
  state: string; // "playing" or "stopped"
  bar: number | null;
  at_ms?: number; // while playing: the master's time the bar is struck
}

export interface LiveEntry {
  seq: number;
  by: string;
  kind: string;
  at_bar: number | null;
  text: string;
}

export interface LivePeer {
  name: string;
  joined: boolean;
  revoked: boolean;
}

export interface LiveStatus {
  role: 'host' | 'guest' | null;
  set?: string;
  master_set?: string;
  addr?: string | null;
  master?: string | null;
  clock?: LiveClockState;
  bar_ms?: number | null;
  local_now?: number;
  master_now?: number;
  entries?: LiveEntry[];
  length?: number;
  lookahead_bars?: number;
  peers?: LivePeer[];
  rtt_ms?: number;
  status?: string;
}

export const NAME_KEY = 'sorvani.live.name';
export const ENTRIES_SHOWN = 8;
export const ENTRY_CHARS = 140;
export const INVITE_QUESTION = "Friend's name:";
export const INVITE_PLACEHOLDER = 'paste the invite a friend sent you: lunvik://…';
export const PLAY_TITLE = 'Start the set clock for everyone (in 3 s)';
// The set view's Save is what proposes added lines in a live set.
export const RECORD_RULE = 'in a live set the lines above are the record: add new lines at the end, then Save';
export const NOTHING_TO_PROPOSE = 'nothing added to propose';

export function inviteText(name: string): string {
  return (
    `Invite for ${name}. Send it to them privately (a chat message is fine); they paste it into Join in their studio. ` +
    'It lets in only them, until you revoke it: '
  );
}

export function hintText(lookaheadBars: number): string {
  return (
    'In a live set, add lines at the end of set.mix and Save to propose them; the master accepts them in order. ' +
    `A change acts at least ${counted(lookaheadBars, 'bar')} after the set’s present.`
  );
}

// A bar as the panel shows it where no precision is given: at most two
// decimals, none when whole.
export function barText(bar: number): string {
  return String(Number(bar.toFixed(2)));
}

// An address a friend can reach directly (an IP with a port) is named; an
// endpoint id is not an address anyone reads.
function isAddress(text: string | null | undefined): text is string {
  return typeof text === 'string' && (text.includes('.') || text.includes(':'));
}

export function hostLine(s: LiveStatus): string {
  return `hosting ${s.set ?? s.master_set ?? ''}` + (isAddress(s.addr) ? ` on ${s.addr}` : ' over the internet');
}

export function guestLine(s: LiveStatus): string {
  return `following ${s.master_set ?? s.set ?? ''}` + (isAddress(s.master) ? ` at ${s.master}` : " from a friend's studio");
}

export function clockSpread(rttMs: number): string {
  return `clock ±${Math.ceil(Math.max(0, rttMs) / 2)} ms`;
}

// The set's clock as this page keeps it: the master's clock moved to local
// time by the skew the studio measured (its local time minus the master's).
export interface LiveClock {
  playing: boolean;
  bar: number; // the start bar while playing, the stop bar otherwise
  atMs: number; // the master's time of `bar` while playing
  barMs: number;
  skewMs: number;
}

export function liveClock(s: LiveStatus): LiveClock | null {
  if (!s.role || !s.clock) return null;
  const barMs = typeof s.bar_ms === 'number' && s.bar_ms > 0 ? s.bar_ms : 0;
  const skewMs = (s.local_now ?? 0) - (s.master_now ?? 0);
  const playing = s.clock.state === 'playing' && barMs > 0 && typeof s.clock.at_ms === 'number';
  return { playing, bar: s.clock.bar ?? 1, atMs: s.clock.at_ms ?? 0, barMs, skewMs };
}

// The bar at the local time `nowMs`.
export function barAt(c: LiveClock, nowMs: number): number {
  if (!c.playing) return c.bar;
  return c.bar + (nowMs - c.skewMs - c.atMs) / c.barMs;
}

// The local time (ms) at which the clock reaches `bar`.
export function localTimeOfBar(c: LiveClock, bar: number): number {
  return c.atMs + c.skewMs + (bar - c.bar) * c.barMs;
}

export function clockText(c: LiveClock, nowMs: number): string {
  if (!c.playing) return `stopped at bar ${barText(c.bar)}`;
  const untilMs = localTimeOfBar(c, c.bar) - nowMs;
  if (untilMs > 0) return `starts in ${Math.ceil(untilMs / 1000)} s`;
  return `bar ${barAt(c, nowMs).toFixed(2)}`;
}

// "#<seq> <by> <kind>[ @<bar>]" and the first two lines of the text that
// are not comments, joined by " ⏎ ", cut at 140 characters.
export function entryHead(e: LiveEntry): string {
  return `#${e.seq} ${e.by} ${e.kind}` + (typeof e.at_bar === 'number' ? ` @${barText(e.at_bar)}` : '');
}

export function entryGist(text: string): string {
  const lines = text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.length > 0 && !l.startsWith('--'));
  const joined = lines.slice(0, 2).join(' ⏎ ');
  return joined.length > ENTRY_CHARS ? `${joined.slice(0, ENTRY_CHARS - 1)}…` : joined;
}

// The last entries, newest first.
export function latestEntries(entries: LiveEntry[] | undefined): LiveEntry[] {
  return (entries ?? []).slice(-ENTRIES_SHOWN).reverse();
}

// The earliest bar from which new "mix" entries (after `seenSeq`) act.
export function invalidatedFrom(entries: LiveEntry[] | undefined, seenSeq: number): number | null {
  let from: number | null = null;
  for (const e of entries ?? []) {
    if (e.seq <= seenSeq || e.kind !== 'mix' || typeof e.at_bar !== 'number') continue;
    if (from === null || e.at_bar < from) from = e.at_bar;
  }
  return from;
}

// In a live set the saved text is the record: the edit may only add lines
// after it. The record's last line must stay whole, so text run on at its
// end is refused as an edit of that line.
export function proposedTail(saved: string, edited: string): { tail: string } | { refusal: string } {
  const record = saved.replace(/\s+$/, '');
  if (!edited.startsWith(record)) return { refusal: RECORD_RULE };
  const rest = edited.slice(record.length);
  if (rest.length > 0 && !/^\s/.test(rest)) return { refusal: RECORD_RULE };
  const tail = rest.trim();
  return tail ? { tail } : { refusal: NOTHING_TO_PROPOSE };
}

export interface Refusal {
  message: string;
  remedy: string;
}

export interface ProposeReply {
  accepted?: boolean;
  seq?: number;
  at_bar?: number | null;
  refusals?: Refusal[];
  error?: string;
}

export function acceptedText(r: ProposeReply): string {
  return `accepted as entry #${r.seq}` + (typeof r.at_bar === 'number' ? `, acting at bar ${r.at_bar.toFixed(2)}` : '');
}

// The first refusal, else the error the studio gave, else that none came.
export function refusedText(r: ProposeReply | null): string {
  const first = r?.refusals?.[0];
  if (first) return `refused: ${first.message} → ${first.remedy}`;
  return `refused: ${r?.error || 'no answer'}`;
}
