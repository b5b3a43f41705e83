// The pad's DSP module and worklet on the main thread: the module is
// fetched and compiled once per page and handed to every worklet node.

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

const loaded = new WeakSet<BaseAudioContext>();

// A "vizer" node on the context, the worklet added once per context.
export async function vizerNode(context: BaseAudioContext, settings: VizerSettings = {}): Promise<AudioWorkletNode> {
  const module = await padModule();
  if (!loaded.has(context)) {
    await context.audioWorklet.addModule(workletUrl);
    loaded.add(context);
  }
  return new AudioWorkletNode(context, 'vizer', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module, ...settings },
  });
}
