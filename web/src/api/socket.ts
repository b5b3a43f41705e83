// The studio's event channel (/ws). It never gives up: a dropped socket is
// retried after 500 ms, then twice as long each time up to 8 s, and the
// delay starts again at 500 ms once a connection opens.
//
// The socket's address carries the token, and the browser writes the
// address of every socket that fails into its console. So an attempt is
// made only once the studio has answered a plain request (`answering`):
// while it is away, the retries ask that request, which names no token.

import type { WsMessage } from './types';

export const FIRST_RETRY_MS = 500;
export const LONGEST_RETRY_MS = 8000;

export function nextRetryDelay(current: number): number {
  return Math.min(current * 2, LONGEST_RETRY_MS);
}

export function socketUrl(page: { protocol: string; host: string }, token: string): string {
  const scheme = page.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${page.host}/ws?token=${encodeURIComponent(token)}`;
}

export interface SocketLike {
  onopen: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  close(): void;
}

export interface SocketHooks {
  // Every parsed message.
  message(message: WsMessage): void;
  // After each successful (re)connection.
  opened(): void;
  // After a close; `wasOpen` is false when the attempt never connected.
  closed(wasOpen: boolean, retryInMs: number): void;
  // Before each attempt: whether the studio answers now. "stop" ends the
  // retries (the page is no longer paired with this studio).
  answering?(): Promise<boolean | 'stop'>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export class EventSocket {
  private delay = FIRST_RETRY_MS;
  private socket: SocketLike | null = null;
  private retry: unknown = null;
  private stopped = false;
  connected = false;

  constructor(
    private readonly url: string,
    private readonly hooks: SocketHooks,
    private readonly open: (url: string) => SocketLike = (u) => new WebSocket(u),
    private readonly timers: Timers = {
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (h) => window.clearTimeout(h as number),
    },
  ) {}

  connect(): void {
    if (this.stopped) return;
    this.retry = null;
    const answering = this.hooks.answering;
    if (!answering) {
      this.attempt();
      return;
    }
    void answering().then(
      (answer) => {
        if (this.stopped) return;
        if (answer === 'stop') this.stop();
        else if (answer) this.attempt();
        else this.later(false);
      },
      () => {
        if (!this.stopped) this.later(false);
      },
    );
  }

  private attempt(): void {
    let wasOpen = false;
    const socket = this.open(this.url);
    this.socket = socket;
    socket.onopen = () => {
      wasOpen = true;
      this.connected = true;
      this.delay = FIRST_RETRY_MS;
      this.hooks.opened();
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(event.data);
      } catch {
        return;
      }
      if (parsed && typeof parsed === 'object') this.hooks.message(parsed as WsMessage);
    };
    socket.onerror = () => {
      // A failed attempt is followed by a close, which schedules the retry.
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.connected = false;
      if (this.stopped) return;
      this.later(wasOpen);
    };
  }

  private later(wasOpen: boolean): void {
    const wait = this.delay;
    this.delay = nextRetryDelay(this.delay);
    this.retry = this.timers.setTimeout(() => this.connect(), wait);
    this.hooks.closed(wasOpen, wait);
  }

  stop(): void {
    this.stopped = true;
    if (this.retry !== null) this.timers.clearTimeout(this.retry);
    this.retry = null;
    this.socket?.close();
    this.socket = null;
    this.connected = false;
  }
}
