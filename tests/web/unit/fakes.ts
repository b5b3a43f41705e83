// Stand-ins for the studio's HTTP API and for timers, so the interface's
// logic runs in Node without a browser or a studio.

import { Api } from '../../../web/src/api/client';
import type { Timers } from '../../../web/src/api/socket';
import { AudioOut, type OutContext } from '../../../web/src/daw/audio_out';
import type { LoopBuffer, LoopContext, LoopGain, LoopSource } from '../../../web/src/daw/looper';

export type Handler = (
  body: unknown,
  url: string,
) => { status?: number; statusText?: string; body?: unknown; text?: string };

export interface FakeStudio {
  api: Api;
  calls: { method: string; url: string; body: unknown; headers: Record<string, string> }[];
  routes: Map<string, Handler>;
}

// Routes are keyed "METHOD /path" (query left out). An unknown route
// answers 404 "not found", as the studio does for paths it does not have.
export function fakeStudio(routes: Record<string, Handler> = {}, token = 'sv_test'): FakeStudio {
  const studio: FakeStudio = { api: null as unknown as Api, calls: [], routes: new Map(Object.entries(routes)) };
  const fetchImpl = async (input: string, init?: RequestInit): Promise<Response> => {
    const method = init?.method ?? 'GET';
    const body = typeof init?.body === 'string' ? JSON.parse(init.body) : init?.body;
    studio.calls.push({ method, url: input, body, headers: (init?.headers ?? {}) as Record<string, string> });
    const path = input.split('?')[0];
    const handler = studio.routes.get(`${method} ${path}`);
    if (!handler) return new Response('{"error":"not found"}', { status: 404, statusText: 'Not Found' });
    const reply = handler(body, input);
    const text = reply.text ?? (reply.body === undefined ? '' : JSON.stringify(reply.body));
    return new Response(text, { status: reply.status ?? 200, statusText: reply.statusText ?? '' });
  };
  studio.api = new Api(token, fetchImpl);
  return studio;
}

// Timers run only when the test says so.
export class ManualTimers implements Timers {
  private next = 1;
  pending = new Map<number, { fn: () => void; ms: number }>();

  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.pending.set(id, { fn, ms });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }

  delays(): number[] {
    return [...this.pending.values()].map((p) => p.ms);
  }

  // Runs every timer set so far (not those they set in turn).
  runAll(): void {
    const now = [...this.pending.entries()];
    this.pending.clear();
    for (const [, t] of now) t.fn();
  }
}

// Lets pending promise callbacks run.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

// A Web Audio stand-in that records what was scheduled.
export class FakeParam {
  events: [string, number, number][] = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(['set', v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.events.push(['ramp', v, t]);
  }
}

export class FakeGain implements LoopGain {
  gain = new FakeParam();
  disconnected = false;
  connect() {
    return undefined;
  }
  disconnect() {
    this.disconnected = true;
  }
}

export class FakeSource implements LoopSource {
  buffer: LoopBuffer | null = null;
  loop = false;
  started: [number, number] | null = null;
  stopped: number | null = null;
  connect() {
    return undefined;
  }
  start(when: number, offset: number) {
    this.started = [when, offset];
  }
  stop(when = 0) {
    this.stopped = when;
  }
}

export class FakeContext implements LoopContext, OutContext {
  currentTime = 10;
  destination = {};
  sampleRate = 48000;
  state: 'running' | 'suspended' | 'closed' = 'running';
  async resume(): Promise<void> {
    this.state = 'running';
  }
  async suspend(): Promise<void> {
    this.state = 'suspended';
  }
  async close(): Promise<void> {
    this.state = 'closed';
  }
  sources: FakeSource[] = [];
  gains: FakeGain[] = [];
  durations: number[] = [];
  async decodeAudioData(data: ArrayBuffer): Promise<LoopBuffer> {
    // The "audio" is its duration in seconds, as text.
    return { duration: Number(new TextDecoder().decode(data)) };
  }
  createBufferSource() {
    const s = new FakeSource();
    this.sources.push(s);
    return s;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
}

// The page's output over one fake context, and the parts of an audio host
// that reach it.
export function fakeOutput(ctx: FakeContext) {
  const out = new AudioOut(() => ctx.sampleRate, () => ctx);
  return {
    out,
    host: {
      context: () => out.context(),
      claim: (who: { stop(): void }) => out.claim(who),
      release: (who: { stop(): void }) => out.release(who),
    },
  };
}
