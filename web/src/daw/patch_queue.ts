// The mixer's changes on their way to the studio: one request at a time,
// in the order they were made, so the studio ends holding the last value
// the producer set. A value still waiting is replaced by a newer one for
// the same control (twenty arrow presses on a fader while one request is
// out send two requests, not twenty).

import type { PatchOp, Session } from '../api/types';

export interface PatchSender {
  send(ops: PatchOp[]): Promise<Session>;
  // Each reply, as it comes: the session the studio now holds.
  applied(session: Session): void;
  refused(error: unknown): void;
}

interface Waiting {
  op: PatchOp;
  settled: (() => void)[];
}

// Two "set" operations of one field of one strip: the later one makes the
// earlier one pointless.
function sameControl(a: PatchOp, b: PatchOp): boolean {
  return a.op === 'set' && b.op === 'set' && a.target === b.target && a.field === b.field;
}

export class PatchQueue {
  private readonly waiting: Waiting[] = [];
  private running = false;

  constructor(private readonly sender: PatchSender) {}

  // Settles once the operation (or the one that took its place) has been
  // answered, whether the studio took it or not.
  push(op: PatchOp): Promise<void> {
    return new Promise((settle) => {
      const earlier = this.waiting.find((w) => sameControl(w.op, op));
      if (earlier) {
        earlier.op = op;
        earlier.settled.push(settle);
      } else {
        this.waiting.push({ op, settled: [settle] });
      }
      void this.drain();
    });
  }

  busy(): boolean {
    return this.running || this.waiting.length > 0;
  }

  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (let next = this.waiting.shift(); next; next = this.waiting.shift()) {
        try {
          this.sender.applied(await this.sender.send([next.op]));
        } catch (e) {
          this.sender.refused(e);
        }
        for (const settle of next.settled) settle();
      }
    } finally {
      this.running = false;
    }
  }
}
