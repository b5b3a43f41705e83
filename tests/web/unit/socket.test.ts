import { EventSocket, socketUrl, type SocketLike } from '../../../web/src/api/socket';
import type { WsMessage } from '../../../web/src/api/types';
import { ManualTimers, settle } from './fakes';

class FakeSocket implements SocketLike {
  onopen: ((e: Event) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  close() {
    this.onclose?.({} as CloseEvent);
  }
  open() {
    this.onopen?.({} as Event);
  }
  fail() {
    this.onerror?.({} as Event);
    this.onclose?.({} as CloseEvent);
  }
  send(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

function setup() {
  const timers = new ManualTimers();
  const sockets: FakeSocket[] = [];
  const messages: WsMessage[] = [];
  const closes: [boolean, number][] = [];
  let opened = 0;
  const socket = new EventSocket(
    'ws://h/ws?token=t',
    { message: (m) => messages.push(m), opened: () => opened++, closed: (was, ms) => closes.push([was, ms]) },
    () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    timers,
  );
  return { timers, sockets, messages, closes, socket, opened: () => opened };
}

describe('event socket', () => {
  it('retries after 500, 1000, 2000, 4000, 8000, 8000 ms, and from 500 again once connected', () => {
    const { timers, sockets, closes, socket, opened } = setup();
    socket.connect();
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      sockets[sockets.length - 1].fail();
      waits.push(...timers.delays());
      timers.runAll();
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000, 8000]);
    expect(closes.every(([was]) => !was)).toBe(true);

    sockets[sockets.length - 1].open();
    expect(opened()).toBe(1);
    expect(socket.connected).toBe(true);
    sockets[sockets.length - 1].close();
    expect(timers.delays()).toEqual([500]);
    expect(closes[closes.length - 1]).toEqual([true, 500]);
  });

  it('hands on every message that parses and drops the rest', () => {
    const { sockets, messages, socket } = setup();
    socket.connect();
    sockets[0].open();
    sockets[0].send('{"type":"hello","record":3}');
    sockets[0].send('not json');
    sockets[0].send('{"type":"app","event":{"kind":"file"}}');
    expect(messages.map((m) => m.type)).toEqual(['hello', 'app']);
  });

  it('stops retrying once stopped', () => {
    const { timers, sockets, socket } = setup();
    socket.connect();
    sockets[0].fail();
    socket.stop();
    timers.runAll();
    expect(sockets).toHaveLength(1);
  });

  it('speaks ws on an http page and wss on an https one, with the token in the query', () => {
    expect(socketUrl({ protocol: 'http:', host: '127.0.0.1:7749' }, 'sv a')).toBe('ws://127.0.0.1:7749/ws?token=sv%20a');
    expect(socketUrl({ protocol: 'https:', host: 'h' }, 't')).toBe('wss://h/ws?token=t');
  });

  // The socket's address holds the token, which the browser prints for a
  // socket that fails: no attempt is made at a studio that is not there.
  it('opens a socket only once the studio answers, and waits as for a failed attempt while it does not', async () => {
    const timers = new ManualTimers();
    const sockets: FakeSocket[] = [];
    const closes: [boolean, number][] = [];
    const answers: (boolean | 'stop' | Error)[] = [false, new Error('refused'), true];
    let asked = 0;
    const socket = new EventSocket(
      'ws://h/ws?token=t',
      {
        message: () => undefined,
        opened: () => undefined,
        closed: (was, ms) => closes.push([was, ms]),
        answering: async () => {
          const answer = answers[asked++] ?? 'stop';
          if (answer instanceof Error) throw answer;
          return answer;
        },
      },
      () => {
        const s = new FakeSocket();
        sockets.push(s);
        return s;
      },
      timers,
    );
    socket.connect();
    for (let i = 0; i < 2; i++) {
      await settle();
      expect(sockets).toHaveLength(0);
      timers.runAll();
    }
    await settle();
    expect(closes).toEqual([[false, 500], [false, 1000]]);
    expect(sockets).toHaveLength(1);
    sockets[0].fail();
    timers.runAll();
    await settle();
    // "stop": a studio that no longer knows this page's token.
    expect(asked).toBe(4);
    expect(sockets).toHaveLength(1);
    expect(timers.delays()).toEqual([]);
  });
});
