// Saving an example's marks: a change is sent 400 ms after the last one,
// so a run of taps is one request; an action that needs the marks on the
// studio sends them at once. A failed save leaves the edit where it is
// (the view keeps showing it) and stays pending, so the next change or
// action tries again.

import { ApiError, errorText } from '../../api/client';
import type { ExampleEntry, Hit, Region } from '../../api/types';
import { SAVE_DELAY_MS } from './example_marks';

export interface SaverTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SaverHost {
  timers: SaverTimers;
  send(slug: string, regions: Region[], hits: Hit[]): Promise<unknown>;
  // The studio holds these marks now.
  saved(slug: string, reply: unknown): void;
  // `gone`: the studio has no such example any more.
  failed(slug: string, message: string, gone: boolean): void;
}

interface Pending {
  slug: string;
  regions: Region[];
  hits: Hit[];
}

export class NotesSaver {
  private pending: Pending | null = null;
  private timer: unknown = null;
  private sending: Promise<boolean> | null = null;

  constructor(private readonly host: SaverHost) {}

  dirty(): boolean {
    return this.pending !== null;
  }

  // The marks as they are now; sent after the quiet delay.
  changed(slug: string, regions: Region[], hits: Hit[]): void {
    this.pending = { slug, regions, hits };
    this.cancelTimer();
    this.timer = this.host.timers.setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, SAVE_DELAY_MS);
  }

  // Sends what is pending now; true once the studio holds the latest marks.
  async flush(): Promise<boolean> {
    this.cancelTimer();
    // A save already on its way finishes first: its reply must not land
    // after the newer one.
    if (this.sending) await this.sending.catch(() => false);
    const pending = this.pending;
    if (!pending) return true;
    const run = this.send(pending);
    this.sending = run;
    try {
      return await run;
    } finally {
      if (this.sending === run) this.sending = null;
    }
  }

  // Forgets an edit that has no example to go to any more.
  discard(): void {
    this.cancelTimer();
    this.pending = null;
  }

  private async send(pending: Pending): Promise<boolean> {
    try {
      const reply = await this.host.send(pending.slug, pending.regions, pending.hits);
      // A change made while this one was on its way is still to be sent.
      if (this.pending === pending) this.pending = null;
      this.host.saved(pending.slug, reply);
      return this.pending === null;
    } catch (e) {
      this.host.failed(pending.slug, errorText(e), e instanceof ApiError && e.status === 404);
      return false;
    }
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.host.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

// The studio's reply to a save, when it is an example.
export function savedEntry(reply: unknown, slug: string): ExampleEntry | null {
  const r = reply as Partial<ExampleEntry> | null;
  if (!r || !Array.isArray(r.regions) || !Array.isArray(r.hits)) return null;
  return { ...(r as ExampleEntry), slug: typeof r.slug === 'string' ? r.slug : slug };
}
