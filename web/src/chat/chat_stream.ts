// Reads the assistant's reply stream: blocks separated by an empty line,
// "event:" naming the event (default "message"), "data:" lines joined by
// line breaks. The event "model" carries the model's name as plain text;
// every other event is a JSON object told apart by its "type".

import { createParser, type EventSourceMessage } from 'eventsource-parser';
import { failureText } from '../api/client';

export type StreamEvent = { type: string; [key: string]: unknown };

// A reply holding one line (or one event) longer than this is not an
// answer the panel can show; reading on would only fill the memory.
export const STREAM_CEILING = 1024 * 1024;

export const OVER_LONG = 'the answer stream sent a line longer than 1 MiB; the turn was ended';

export type StreamEnd = 'done' | 'aborted';

// Splits text pieces into events; stops at the first piece that would make
// an unfinished line or event larger than `ceiling` characters.
export class ChatStreamReader {
  private overLong = false;
  private line = 0;
  private event = 0;
  private previous = 0;
  private readonly parser;

  constructor(
    private readonly deliver: (event: StreamEvent) => void,
    private readonly ceiling = STREAM_CEILING,
  ) {
    this.parser = createParser({
      maxBufferSize: ceiling,
      onEvent: (message) => this.dispatch(message),
      onError: (error) => {
        if (error.type === 'max-buffer-size-exceeded') this.overLong = true;
      },
    });
  }

  // False once the stream broke the ceiling: the caller stops reading.
  push(chunk: string): boolean {
    if (this.overLong) return false;
    this.overLong = !this.measure(chunk);
    if (!this.overLong) this.parser.feed(chunk);
    if (this.overLong) this.deliver({ type: 'error', message: OVER_LONG });
    return !this.overLong;
  }

  // The parser bounds only what it holds between pieces; a whole line or
  // event arriving in one piece is measured here, before it is parsed.
  private measure(chunk: string): boolean {
    for (let i = 0; i < chunk.length; i++) {
      const c = chunk.charCodeAt(i);
      if (c === 10 || c === 13) {
        if (c === 10 && this.previous === 13) continue; // CRLF is one break
        this.previous = c;
        if (this.line === 0) this.event = 0; // an empty line ends the event
        this.line = 0;
        continue;
      }
      this.previous = c;
      this.line++;
      this.event++;
      if (this.line > this.ceiling || this.event > this.ceiling) return false;
    }
    return true;
  }

  // A last event without its closing empty line still counts.
  finish(): void {
    if (this.overLong) return;
    this.parser.feed('\n\n');
  }

  private dispatch(message: EventSourceMessage): void {
    if (message.event === 'model') {
      this.deliver({ type: 'model', model: message.data });
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(message.data);
    } catch {
      return; // data that is not JSON is no event this panel knows
    }
    if (parsed && typeof parsed === 'object' && typeof (parsed as StreamEvent).type === 'string') {
      this.deliver(parsed as StreamEvent);
    }
  }
}

function isAbort(error: unknown, signal?: AbortSignal): boolean {
  return signal?.aborted === true || (error instanceof Error && error.name === 'AbortError');
}

// Delivers every event of a reply. A refused reply becomes one error event
// with its "error" member (or its text, or its status text). An abort ends
// the reading quietly: Stop and New chat are no failure.
export async function readChatStream(
  reply: Response,
  deliver: (event: StreamEvent) => void,
  signal?: AbortSignal,
  ceiling = STREAM_CEILING,
): Promise<StreamEnd> {
  if (reply.status < 200 || reply.status > 299 || !reply.body) {
    let text = '';
    try {
      text = await reply.text();
    } catch (e) {
      if (isAbort(e, signal)) return 'aborted';
    }
    deliver({ type: 'error', message: failureText(reply.status, reply.statusText, text) });
    return 'done';
  }
  const reader = new ChatStreamReader(deliver, ceiling);
  const source = reply.body.getReader();
  const decoder = new TextDecoder();
  try {
    for (;;) {
      const { done, value } = await source.read();
      if (done) break;
      if (!reader.push(decoder.decode(value, { stream: true }))) {
        await source.cancel().catch(() => undefined);
        return 'done';
      }
    }
  } catch (e) {
    if (isAbort(e, signal)) return 'aborted';
    deliver({ type: 'error', message: `the answer stream broke off (${e instanceof Error ? e.message : String(e)})` });
    return 'done';
  }
  if (reader.push(decoder.decode())) reader.finish();
  return 'done';
}
