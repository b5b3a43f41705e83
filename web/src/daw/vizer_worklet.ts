// The pad's audio worklet "vizer": runs the keltra-dsp module over the
// stereo input, block by block, with the pad's four parameters sampled
// once per block. The module arrives compiled from the main thread (a
// WebAssembly.Module passes to the worklet as it is), so the worklet never
// fetches or compiles anything on the audio thread.

interface PadExports {
  memory: WebAssembly.Memory;
  kel_max_block(): number;
  kel_pad_new(rate: number, tempo: number, songFrame0: number, loopLength: number, startFrame: number): number;
  kel_pad_buffer(node: number): number;
  kel_pad_process(node: number, n: number, frame: number, program: number, x: number, y: number, touch: number): void;
  kel_pad_free(node: number): void;
}

interface VizerOptions {
  module: WebAssembly.Module;
  tempo?: number;
  songFrame0?: number;
  loopLength?: number;
  startFrame?: number;
}

declare const sampleRate: number;
declare const currentFrame: number;
declare class AudioWorkletProcessor {
  constructor(options?: { processorOptions?: unknown });
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: unknown): void;

class Vizer extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [
      { name: 'x', defaultValue: 0.5, minValue: 0, maxValue: 1, automationRate: 'k-rate' },
      { name: 'y', defaultValue: 0.5, minValue: 0, maxValue: 1, automationRate: 'k-rate' },
      { name: 'touch', defaultValue: 0, minValue: 0, maxValue: 1, automationRate: 'k-rate' },
      { name: 'program', defaultValue: 0, minValue: 0, maxValue: 15, automationRate: 'k-rate' },
    ];
  }

  private readonly kel: PadExports;
  private readonly node: number;
  private readonly max: number;
  private io: Float32Array;

  constructor(options: { processorOptions: VizerOptions }) {
    super(options);
    const o = options.processorOptions;
    const instance = new WebAssembly.Instance(o.module, {});
    this.kel = instance.exports as unknown as PadExports;
    this.max = this.kel.kel_max_block();
    this.node = this.kel.kel_pad_new(sampleRate, o.tempo ?? 120, o.songFrame0 ?? 0, o.loopLength ?? 0, o.startFrame ?? 0);
    this.io = this.view();
  }

  private view(): Float32Array {
    return new Float32Array(this.kel.memory.buffer, this.kel.kel_pad_buffer(this.node), 4 * this.max);
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][], params: Record<string, Float32Array>): boolean {
    const input = inputs[0] ?? [];
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    const frames = output[0].length;
    const program = params.program[0];
    const x = params.x[0];
    const y = params.y[0];
    const touch = params.touch[0];
    for (let done = 0; done < frames; done += this.max) {
      const n = Math.min(this.max, frames - done);
      // The memory may have grown since the view was made.
      if (this.io.buffer !== this.kel.memory.buffer) this.io = this.view();
      const left = input[0];
      const right = input[1] ?? input[0];
      for (let i = 0; i < n; i++) {
        this.io[i] = left ? left[done + i] : 0;
        this.io[this.max + i] = right ? right[done + i] : 0;
      }
      this.kel.kel_pad_process(this.node, n, currentFrame + done, program, x, y, touch);
      if (this.io.buffer !== this.kel.memory.buffer) this.io = this.view();
      const outLeft = output[0];
      const outRight = output[1] ?? output[0];
      for (let i = 0; i < n; i++) {
        outLeft[done + i] = this.io[2 * this.max + i];
        if (output.length > 1) outRight[done + i] = this.io[3 * this.max + i];
      }
    }
    return true;
  }
}

registerProcessor('vizer', Vizer);
