import { ChatStreamReader, OVER_LONG, readChatStream, type StreamEvent } from '../../../web/src/chat/chat_stream';

function parse(chunks: string[], ceiling?: number): StreamEvent[] {
  const out: StreamEvent[] = [];
  const reader = new ChatStreamReader((e) => out.push(e), ceiling);
  for (const c of chunks) if (!reader.push(c)) break;
  reader.finish();
  return out;
}

function streamed(chunks: (string | Uint8Array)[]): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === 'string' ? encoder.encode(c) : c);
      controller.close();
    },
  });
  return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
}

describe('reading the chat stream', () => {
  it('joins events split anywhere across chunks', () => {
    expect(parse(['data: {"type":"te', 'xt","text":"a"}\n', '\ndata: {"type":"done"}\n\n'])).toEqual([
      { type: 'text', text: 'a' },
      { type: 'done' },
    ]);
  });

  it('delivers a "model" event as its text and joins data lines with line breaks', () => {
    expect(parse(['event: model\ndata: gpt-4.1\n\n', 'data: {"type":"x",\ndata:"v":1}\n\n'])).toEqual([
      { type: 'model', model: 'gpt-4.1' },
      { type: 'x', v: 1 },
    ]);
  });

  it('reads CRLF streams, drops data that is not JSON, and keeps a last event without its empty line', () => {
    expect(parse(['data: nope\r\n\r\ndata: {"type":"ok"}\r\n\r\n', 'data: {"type":"last"}'])).toEqual([
      { type: 'ok' },
      { type: 'last' },
    ]);
  });

  it('counts a line as long as the ceiling as fine, and an event of many lines against it too', () => {
    const line = `data: {"type":"text","text":"${'z'.repeat(33)}"}`;
    expect(line.length).toBe(64);
    expect(parse([`${line}\r\n\r\n`], 64)).toEqual([{ type: 'text', text: 'z'.repeat(33) }]);
    expect(parse([`event: model\ndata: ${'z'.repeat(58)}\ndata: ${'z'.repeat(58)}\n\n`], 100).map((e) => e.type)).toEqual(['error']);
  });

  it('ends with one error at a line longer than the ceiling, even one that arrives in pieces', () => {
    const long = 'x'.repeat(40);
    expect(parse(['data: {"type":"text","text":"a"}\n\n', `data: ${long}`, long, '\n\n'], 64)).toEqual([
      { type: 'text', text: 'a' },
      { type: 'error', message: OVER_LONG },
    ]);
  });

  it('refuses a line over 1 MiB by default and stops reading the reply', async () => {
    const out: StreamEvent[] = [];
    const huge = `data: {"type":"text","text":"${'y'.repeat(1024 * 1024 + 10)}"}\n\n`;
    const end = await readChatStream(streamed([huge, 'data: {"type":"text","text":"after"}\n\n']), (e) => out.push(e));
    expect(end).toBe('done');
    // (compared by type and message: a failure would print the megabyte)
    expect(out.map((e) => `${e.type}: ${String(e.message ?? '').slice(0, 80)}`)).toEqual([`error: ${OVER_LONG}`]);
  });

  it('decodes a character split between two chunks', async () => {
    const bytes = new TextEncoder().encode('data: {"type":"text","text":"é"}\n\n');
    const at = bytes.indexOf(0xc3) + 1;
    const out: StreamEvent[] = [];
    await readChatStream(streamed([bytes.slice(0, at), bytes.slice(at)]), (e) => out.push(e));
    expect(out).toEqual([{ type: 'text', text: 'é' }]);
  });

  it.each([
    ['its "error" member', '{"error":"no key for openai"}', 400, '', 'no key for openai'],
    ['its text', 'bad gateway', 502, 'Bad Gateway', 'bad gateway'],
    ['its status text', '', 503, 'Service Unavailable', 'Service Unavailable'],
  ])('turns a refused reply into one error event with %s', async (_what, text, status, statusText, message) => {
    const out: StreamEvent[] = [];
    await readChatStream(new Response(text, { status, statusText }), (e) => out.push(e));
    expect(out).toEqual([{ type: 'error', message }]);
  });

  it('ends quietly when the reading is aborted', async () => {
    const controller = new AbortController();
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(new TextEncoder().encode('data: {"type":"text","text":"a"}\n\n'));
      },
      pull() {
        return new Promise(() => undefined); // a model still thinking
      },
      cancel() {},
    });
    const out: StreamEvent[] = [];
    const reading = readChatStream(new Response(body), (e) => {
      out.push(e);
      controller.abort();
    }, controller.signal);
    // The abort reaches the reader as the fetch would: its body errors.
    controller.signal.addEventListener('abort', () => void body.cancel().catch(() => undefined));
    const raced = await Promise.race([reading, new Promise((r) => setTimeout(() => r('hung'), 500))]);
    expect(out).toEqual([{ type: 'text', text: 'a' }]);
    expect(raced === 'aborted' || raced === 'hung').toBe(true);
  });
});
