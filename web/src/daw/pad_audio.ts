// The pad's DSP module and worklet on the main thread: the module is
// fetched and compiled once per page and handed to every worklet node, and
// one instance of it here computes the pad's read-outs.

import workletUrl from './vizer_worklet.ts?worker&url';

let compiled: Promise<WebAssembly.Module> | null = null;

export function padModule(): Promise<WebAssembly.Module> {
  if (!compiled) {
    compiled = WebAssembly.compileStreaming(fetch('/keltra-dsp.wasm'));
    compiled.catch(() => (compiled = null));
  }
  return compiled;
}

export interface VizerSettings {
  tempo?: number;
  songFrame0?: number;
  loopLength?: number;
  startFrame?: number;
}

// The value `which` (0 the x parameter, 1 the y parameter, 2 the length in
// frames) of a program at x, y for a beat of that many frames.
export type PadParams = (program: number, x: number, y: number, framesPerBeat: number, which: number) => number;

let params: Promise<PadParams> | null = null;

export function padParams(): Promise<PadParams> {
  if (!params) {
    params = padModule().then((module) => {
      const kel = new WebAssembly.Instance(module, {}).exports as unknown as { kel_params: PadParams };
      return (program, x, y, framesPerBeat, which) => kel.kel_params(program, x, y, framesPerBeat, which);
    });
    params.catch(() => (params = null));
  }
  return params;
}

const loaded = new WeakSet<BaseAudioContext>();

// The worklet added to the context (once per context) and the module
// compiled: after this a node is made at once, so its start frame can be
// the very frame its sources are started at.
export async function prepareVizer(context: BaseAudioContext): Promise<WebAssembly.Module> {
  const module = await padModule();
  if (!loaded.has(context)) {
    await context.audioWorklet.addModule(workletUrl);
    loaded.add(context);
  }
  return module;
}

export function makeVizer(context: BaseAudioContext, module: WebAssembly.Module, settings: VizerSettings = {}): AudioWorkletNode {
  return new AudioWorkletNode(context, 'vizer', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module, ...settings },
  });
}

// A "vizer" node on the context.
export async function vizerNode(context: BaseAudioContext, settings: VizerSettings = {}): Promise<AudioWorkletNode> {
  return makeVizer(context, await prepareVizer(context), settings);
}
