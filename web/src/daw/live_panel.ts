// The live panel of the Set tab: hosting the open set or joining a
// friend's, the friends and their invites, the shared clock, the record's
// latest entries, proposing lines, and listening to the set as it plays.
// It reads the studio's live status afresh on every "live" event.

import { NOT_IN_BUILD, errorText, isMissingRoute } from '../api/client';
import { button, h, replace } from '../shell/dom';
import type { Store } from '../store/store';
import type { AudioOut, Sounder } from './audio_out';
import { ChunkPlayer, TICK_MS, type ChunkAudio, type ChunkSound } from './chunk_player';
import {
  INVITE_PLACEHOLDER,
  INVITE_QUESTION,
  NAME_KEY,
  PLAY_TITLE,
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
  inviteText,
  latestEntries,
  liveClock,
  refusedText,
  type LiveClock,
  type LiveStatus,
  type ProposeReply,
} from './live_text';

const CLOCK_MS = 100;

export interface LiveHost {
  // The set view's status line.
  say(text: string, error?: boolean): void;
  // The canvas, for the clock's line.
  draw(): void;
  // Reads the set again; `force` takes the studio's source into the editor.
  reload(force: boolean): Promise<void>;
  // Lists the sets again and opens the one the studio has open.
  relist(): Promise<void>;
  // The role changed (a guest may not edit tracks).
  roleChanged(): void;
}

// Web Audio behind the chunk player's interface.
function webAudio(context: AudioContext): ChunkAudio {
  return {
    now: () => context.currentTime,
    decode: (bytes) => context.decodeAudioData(bytes),
    play: (sound: ChunkSound, when: number, offset: number) => {
      const source = context.createBufferSource();
      source.buffer = sound as AudioBuffer;
      source.connect(context.destination);
      source.start(when, offset);
      return {
        stop: (at?: number) => {
          try {
            source.stop(at);
          } catch {
            // Already stopped.
          }
        },
      };
    },
  };
}

export class LivePanel {
  private status: LiveStatus = { role: null };
  private seenSeq = -1;
  private invite: { name: string; url: string } | null = null;
  private readonly nameField = h('input', { class: 'input live-name', attrs: { type: 'text', placeholder: 'your name', title: 'Your name in live sets' } });
  private readonly inviteField = h('input', { class: 'input live-invite', attrs: { type: 'text', placeholder: INVITE_PLACEHOLDER } });
  private readonly fromBar = h('input', { class: 'input live-bar', attrs: { type: 'number', min: '1', value: '1', title: 'from bar' } });
  private readonly listen = h('input', { class: 'live-listen', attrs: { type: 'checkbox' } });
  private readonly clockLabel = h('span', { class: 'live-clock' });
  private readonly player: ChunkPlayer;
  // Listening is one of the page's players: another one starting turns
  // it off.
  private readonly sounder: Sounder = { stop: () => this.stopListening() };
  private clockTimer: number | null = null;
  private chunkTimer: number | null = null;
  private loading: Promise<void> | null = null;
  private again = false;

  constructor(
    private readonly store: Store,
    private readonly out: AudioOut,
    private readonly el: HTMLElement,
    private readonly host: LiveHost,
  ) {
    this.nameField.value = window.localStorage.getItem(NAME_KEY) ?? '';
    this.nameField.addEventListener('input', () => window.localStorage.setItem(NAME_KEY, this.nameField.value));
    this.listen.addEventListener('change', () => this.setListening(this.listen.checked));
    this.player = new ChunkPlayer({
      audio: {
        now: () => this.audio().now(),
        decode: (bytes) => this.audio().decode(bytes),
        play: (sound, when, offset) => this.audio().play(sound, when, offset),
      },
      wallNow: () => Date.now(),
      fetchChunk: (from, to) => this.fetchChunk(from, to),
      report: (text) => this.host.say(text, true),
    });
    store.on('live', () => void this.load());
  }

  get role(): LiveStatus['role'] {
    return this.status.role;
  }

  // The clock's bar now, while the set plays; null otherwise.
  barNow(): number | null {
    const c = this.clock();
    return c?.playing ? barAt(c, Date.now()) : null;
  }

  private clock(): LiveClock | null {
    return liveClock(this.status);
  }

  private audio(): ChunkAudio {
    return webAudio(this.out.context());
  }

  // One read at a time; an event during a read asks for one more after it.
  load(): Promise<void> {
    if (this.loading) {
      this.again = true;
      return this.loading;
    }
    this.loading = (async () => {
      do {
        this.again = false;
        await this.read();
      } while (this.again);
    })().finally(() => (this.loading = null));
    return this.loading;
  }

  private async read(): Promise<void> {
    let status: LiveStatus;
    try {
      status = (await this.store.api.get<LiveStatus>('/api/app/live')) ?? { role: null };
    } catch (e) {
      // A studio without the live routes says so, as the tabs do.
      replace(this.el, h('span', { class: 'set-panel-title' }, 'Live'), ' ', h('span', { class: 'dim' }, isMissingRoute(e) ? NOT_IN_BUILD : errorText(e)));
      return;
    }
    this.show(status);
  }

  private show(status: LiveStatus): void {
    const roleBefore = this.status.role;
    this.status = status;
    if (!status.role) {
      this.seenSeq = -1;
      this.invite = null;
    } else {
      const newest = Math.max(0, ...(status.entries ?? []).map((e) => e.seq));
      // New lines of the mix change the set from the bar they act at.
      if (this.seenSeq >= 0) {
        const from = invalidatedFrom(status.entries, this.seenSeq);
        if (from !== null) this.player.invalidate(from);
      }
      // A reply that overtook a newer one must not bring old entries back.
      this.seenSeq = Math.max(this.seenSeq, newest);
    }
    this.player.setClock(this.clock());
    this.runTimers();
    this.render();
    if (roleBefore !== status.role) this.host.roleChanged();
    this.host.draw();
  }

  private render(): void {
    const s = this.status;
    if (!s.role) {
      replace(
        this.el,
        h('span', { class: 'set-panel-title' }, 'Live'),
        ' ',
        this.nameField,
        button('Host this set', () => void this.hostSet()),
        this.inviteField,
        button('Join', () => void this.join()),
      );
      return;
    }
    const c = this.clock();
    this.clockLabel.textContent = c ? clockText(c, Date.now()) : '';
    const head =
      s.role === 'host'
        ? h(
            'div',
            { class: 'live-head' },
            h('span', { class: 'set-panel-title live-on' }, '● Live'),
            ' ',
            h('span', { class: 'live-line' }, hostLine(s)),
            ' ',
            button('Invite…', () => void this.inviteFriend()),
            ...(c?.playing
              ? [button('Stop', () => void this.call('/api/app/live/stop', {}), { class: 'live-stop' })]
              : [h('span', { class: 'dim' }, 'from bar'), this.fromBar, button('Play', () => void this.play(), { title: PLAY_TITLE, class: 'live-play' })]),
            ' ',
            this.clockLabel,
            ' ',
            button('End', () => void this.end()),
          )
        : h(
            'div',
            { class: 'live-head' },
            h('span', { class: 'set-panel-title' }, 'Live'),
            ' ',
            h('span', { class: 'live-line' }, guestLine(s)),
            ' ',
            h('span', { class: 'dim live-spread' }, clockSpread(s.rtt_ms ?? 0)),
            ' ',
            h('span', { class: 'live-state' }, s.status ?? ''),
            ' ',
            this.clockLabel,
            ' ',
            button('Leave', () => void this.end()),
          );
    replace(
      this.el,
      head,
      s.role === 'host' ? this.inviteBox() : null,
      s.role === 'host' ? this.friends() : null,
      h('label', { class: 'live-listen-row' }, this.listen, ' listen'),
      h(
        'div',
        { class: 'live-entries' },
        ...latestEntries(s.entries).map((e) =>
          h('div', { class: 'live-entry' }, h('span', { class: 'dim' }, entryHead(e)), ' ', entryGist(e.text)),
        ),
      ),
      h('div', { class: 'dim live-hint' }, hintText(s.lookahead_bars ?? 0)),
    );
  }

  // The invite is shown here once, for the producer to pass on privately.
  private inviteBox(): HTMLElement | null {
    const invite = this.invite;
    if (!invite) return null;
    return h(
      'div',
      { class: 'live-invite-box' },
      inviteText(invite.name),
      h('code', { class: 'live-invite-url' }, invite.url),
      ' ',
      button('Copy', () => void this.copyInvite(invite.url)),
      button('Hide', () => {
        this.invite = null;
        this.render();
      }),
    );
  }

  private friends(): HTMLElement {
    return h(
      'div',
      { class: 'live-friends' },
      ...(this.status.peers ?? [])
        .filter((p) => !p.revoked)
        .map((p) =>
          h(
            'span',
            { class: 'live-friend', dataset: { friend: p.name } },
            p.name,
            p.joined ? '' : ' (invited)',
            button('×', () => void this.revoke(p.name), { title: `Revoke ${p.name}'s invite`, class: 'live-revoke' }),
          ),
        ),
    );
  }

  // ---- the clock and listening

  private runTimers(): void {
    const playing = Boolean(this.clock()?.playing);
    if (playing && this.clockTimer === null) {
      this.clockTimer = window.setInterval(() => {
        const c = this.clock();
        if (c) this.clockLabel.textContent = clockText(c, Date.now());
        this.host.draw();
      }, CLOCK_MS);
    } else if (!playing && this.clockTimer !== null) {
      window.clearInterval(this.clockTimer);
      this.clockTimer = null;
    }
    const listening = playing && this.player.isListening;
    if (listening && this.chunkTimer === null) {
      this.chunkTimer = window.setInterval(() => void this.player.tick(), TICK_MS);
      void this.player.tick();
    } else if (!listening && this.chunkTimer !== null) {
      window.clearInterval(this.chunkTimer);
      this.chunkTimer = null;
    }
  }

  private setListening(on: boolean): void {
    // The audio starts from this click, as the browser asks.
    if (on) this.out.claim(this.sounder);
    else this.out.release(this.sounder);
    this.player.setListening(on);
    this.runTimers();
  }

  private stopListening(): void {
    this.listen.checked = false;
    this.setListening(false);
  }

  private async fetchChunk(from: number, to: number): Promise<ArrayBuffer> {
    const reply = await fetch('/api/app/set/chunk', {
      method: 'POST',
      headers: this.store.api.authorized({ 'Content-Type': 'application/json' }),
      body: JSON.stringify({ from_bar: from, to_bar: to }),
    });
    if (!reply.ok) {
      const text = await reply.text().catch(() => '');
      let message = `${reply.status} ${reply.statusText}`.trim();
      try {
        const parsed = JSON.parse(text) as { error?: unknown };
        if (typeof parsed?.error === 'string') message = parsed.error;
      } catch {
        // Not JSON: the status says it.
      }
      throw new Error(message);
    }
    return reply.arrayBuffer();
  }

  // ---- the routes

  private name(): string | null {
    return this.nameField.value.trim() ? this.nameField.value : null;
  }

  private async call(route: string, body: unknown): Promise<boolean> {
    try {
      const reply = await this.store.api.post<LiveStatus>(route, body);
      if (reply && typeof reply === 'object' && 'role' in reply) this.show(reply);
      else await this.load();
      return true;
    } catch (e) {
      this.host.say(`live: ${errorText(e)}`, true);
      return false;
    }
  }

  private async hostSet(): Promise<void> {
    if (await this.call('/api/app/live/host', { name: this.name() })) await this.host.reload(false);
  }

  private async join(): Promise<void> {
    const invite = this.inviteField.value.trim();
    if (!invite) {
      this.host.say('paste the invite a friend sent you', true);
      return;
    }
    this.host.say('joining…');
    if (await this.call('/api/app/live/join', { invite, name: this.name() })) {
      this.inviteField.value = '';
      this.host.say('');
      // The friend's set is now a copy here, and the open one.
      await this.host.relist();
    }
  }

  private async play(): Promise<void> {
    const bar = Number(this.fromBar.value);
    await this.call('/api/app/live/play', { bar: Number.isFinite(bar) && bar > 0 ? bar : 1 });
  }

  private async end(): Promise<void> {
    this.player.stopAll();
    await this.call('/api/app/live/end', {});
  }

  private async inviteFriend(): Promise<void> {
    const name = window.prompt(INVITE_QUESTION);
    if (!name?.trim()) return;
    try {
      const reply = await this.store.api.post<{ name: string; invite: string }>('/api/app/live/invite', { name });
      this.invite = { name: reply.name, url: reply.invite };
      await this.load();
    } catch (e) {
      this.host.say(`live: ${errorText(e)}`, true);
    }
  }

  private async copyInvite(url: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(url);
      this.host.say('invite copied');
    } catch {
      // Never the invite itself in a message: it lets a friend in.
      this.host.say('could not copy: select the invite and copy it by hand', true);
    }
  }

  private async revoke(name: string): Promise<void> {
    await this.call('/api/app/live/revoke', { name });
  }

  // Proposes mix lines to the master; says what it answered.
  async propose(text: string): Promise<boolean> {
    let reply: ProposeReply | null = null;
    let accepted = false;
    try {
      const answer = await fetch('/api/app/live/propose', {
        method: 'POST',
        headers: this.store.api.authorized({ 'Content-Type': 'application/json' }),
        body: JSON.stringify({ text, files: [] }),
      });
      const body = await answer.text();
      try {
        reply = body ? (JSON.parse(body) as ProposeReply) : null;
      } catch {
        reply = { error: body.trim() || `${answer.status} ${answer.statusText}`.trim() };
      }
      accepted = answer.ok && Boolean(reply?.accepted);
    } catch (e) {
      reply = { error: errorText(e) };
    }
    if (!accepted) {
      this.host.say(refusedText(reply), true);
      return false;
    }
    this.host.say(acceptedText(reply!));
    await this.host.reload(true);
    return true;
  }
}
