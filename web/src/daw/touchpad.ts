// The studio's touchpad stream: an "info" event saying which touchpad is
// read, then a "frame" event per report with the fingers on it. Read with
// fetch and the token in its header, so no address carrying the token is
// ever written by the browser where a console shows it. Lines and events
// are bounded: a stream that sends more than a touchpad ever would is
// dropped as broken.

import { errorText, NOT_IN_BUILD } from '../api/client';
import type { TouchpadInfo } from './pad_logic';

export interface TouchContact {
  id: number;
  x: number;
  y: number;
}

export interface TouchpadHandlers {
  info(info: TouchpadInfo): void;
  frame(contacts: TouchContact[]): void;
  // The stream could not be opened or broke off; not called after a close.
  failed(message: string): void;
}

const MAX_EVENT_CHARS = 16384;

// Splits the stream's text into named events; false once an event grows
// past the bound.
export class TouchpadEvents {
  private buffer = '';

  constructor(private readonly deliver: (name: string, data: string) => void) {}

  push(chunk: string): boolean {
    this.buffer += chunk.replace(/\r\n?/g, '\n');
    for (;;) {
      const end = this.buffer.indexOf('\n\n');
      if (end < 0) break;
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      if (block.length > MAX_EVENT_CHARS) return false;
      this.dispatch(block);
    }
    return this.buffer.length <= MAX_EVENT_CHARS;
  }

  private dispatch(block: string): void {
    let name = 'message';
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
    }
    if (data.length > 0) this.deliver(name, data.join('\n'));
  }
}

// The fingers of a frame's data; anything else in it is left out.
export function contactsOf(data: unknown): TouchContact[] {
  const list = (data as { contacts?: unknown })?.contacts;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (c): c is TouchContact => !!c && typeof c.id === 'number' && Number.isFinite(c.x) && Number.isFinite(c.y),
  );
}

function failureOf(status: number, text: string): string {
  try {
    const error = (JSON.parse(text) as { error?: unknown }).error;
    if (typeof error === 'string' && error) return error === 'not found' && status === 404 ? NOT_IN_BUILD : error;
  } catch {
    // Not a JSON error: the status says enough.
  }
  return `HTTP ${status}`;
}

// Opens the stream; closing the returned function ends it quietly.
export function openTouchpad(token: string, handlers: TouchpadHandlers): () => void {
  const abort = new AbortController();
  let closed = false;
  const fail = (message: string) => {
    if (!closed) handlers.failed(message);
    closed = true;
    abort.abort();
  };
  const events = new TouchpadEvents((name, data) => {
    if (closed) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch {
      return;
    }
    if (name === 'info') handlers.info((parsed ?? {}) as TouchpadInfo);
    else if (name === 'frame') handlers.frame(contactsOf(parsed));
  });
  void (async () => {
    try {
      const reply = await fetch('/api/app/touchpad', { headers: { Authorization: `Bearer ${token}` }, signal: abort.signal });
      if (!reply.ok || !reply.body) {
        fail(failureOf(reply.status, await reply.text().catch(() => '')));
        return;
      }
      const reader = reply.body.getReader();
      const decoder = new TextDecoder();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (!events.push(decoder.decode(value, { stream: true }))) {
          fail('the touchpad stream sent more than a touchpad does');
          return;
        }
      }
      fail('the touchpad stream ended');
    } catch (e) {
      fail(errorText(e));
    }
  })();
  return () => {
    closed = true;
    abort.abort();
  };
}
