// Where the page's sound comes out: one audio context at the session's
// sample rate, and one player sounding at a time. A player claims the
// output when the producer starts it (whoever sounded before is stopped)
// and releases it when it falls silent; with nothing sounding the context
// is suspended, so an idle page costs the machine no audio processing.

// A player the output can stop when another one starts.
export interface Sounder {
  stop(): void;
}

// What the output needs of an audio context (a stand-in in unit tests).
export interface OutContext {
  readonly sampleRate: number;
  resume(): Promise<void>;
  suspend(): Promise<void>;
  close(): Promise<void>;
}

export class AudioOut<C extends OutContext = AudioContext> {
  private made: C | null = null;
  private current: Sounder | null = null;

  constructor(
    // The open session's sample rate.
    private readonly rate: () => number,
    private readonly make: (sampleRate: number) => C,
  ) {}

  // The context, made on first use (browsers let it sound only from a
  // gesture, which the claim that follows is part of). A session at
  // another rate gets a new context once nothing plays on the old one.
  context(): C {
    const rate = this.rate();
    if (this.made && this.made.sampleRate !== rate && this.current === null) {
      void this.made.close().catch(() => undefined);
      this.made = null;
    }
    if (!this.made) {
      this.made = this.make(rate);
      // A context starts running where the page may play without a
      // gesture; nothing plays until a claim.
      void this.made.suspend().catch(() => undefined);
    }
    return this.made;
  }

  // `who` starts to sound: the player sounding before is stopped, and the
  // context runs for a player that plays through it (the file player
  // plays an audio element and leaves it suspended).
  claim(who: Sounder, throughContext = true): void {
    const before = this.current;
    if (before !== who) {
      // Nothing plays between the two: a context at an old rate can go.
      this.current = null;
      before?.stop();
    }
    const context = throughContext ? this.context() : null;
    this.current = who;
    if (context) void context.resume().catch(() => undefined);
    else void this.made?.suspend().catch(() => undefined);
  }

  // `who` fell silent. The context is suspended unless another player
  // took the output meanwhile.
  release(who: Sounder): void {
    if (this.current !== who) return;
    this.current = null;
    void this.made?.suspend().catch(() => undefined);
  }

  sounding(): Sounder | null {
    return this.current;
  }

  // Stops whatever sounds (the title bar's Stop, quitting).
  stopAll(): void {
    this.current?.stop();
  }
}
