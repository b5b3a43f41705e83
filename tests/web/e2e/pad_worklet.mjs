// The pad's worklet as the interface builds it, run in an offline audio
// context in Chromium over a known signal, against the same DSP module
// driven block by block in Node: the worklet's copying, block splitting
// and parameter sampling must leave the module's output as it is.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, skip, step } from './harness.mjs';

const FRAMES = 24000;
const RATE = 48000;
const SETTINGS = { tempo: 120, songFrame0: 0, loopLength: 96000, startFrame: 0 };

function signal(i, channel) {
  return 0.4 * Math.sin((2 * Math.PI * (220 + 110 * channel) * i) / RATE) + 0.1 * (((i * 7) % 97) / 97 - 0.5);
}

function inNode(wasm, program, x, y) {
  const kel = new WebAssembly.Instance(new WebAssembly.Module(wasm), {}).exports;
  const max = kel.kel_max_block();
  const node = kel.kel_pad_new(RATE, SETTINGS.tempo, SETTINGS.songFrame0, SETTINGS.loopLength, SETTINGS.startFrame);
  const out = [new Float32Array(FRAMES), new Float32Array(FRAMES)];
  for (let at = 0; at < FRAMES; at += 128) {
    const io = new Float32Array(kel.memory.buffer, kel.kel_pad_buffer(node), 4 * max);
    for (let i = 0; i < 128; i++) {
      io[i] = Math.fround(signal(at + i, 0));
      io[max + i] = Math.fround(signal(at + i, 1));
    }
    kel.kel_pad_process(node, 128, at, program, x, y, 1);
    const after = new Float32Array(kel.memory.buffer, kel.kel_pad_buffer(node), 4 * max);
    for (let i = 0; i < 128; i++) {
      out[0][at + i] = after[2 * max + i];
      out[1][at + i] = after[3 * max + i];
    }
  }
  return out;
}

await run('pad_worklet', async ({ studio, browser, errors }) => {
  const build = path.dirname(path.resolve(process.argv[process.argv.indexOf('--sorvani') + 1]));
  const assets = path.join(build, 'web', 'dist', 'assets');
  const worklet = fs.existsSync(assets) ? fs.readdirSync(assets).find((f) => /^vizer_worklet-.*\.js$/.test(f)) : null;
  if (!worklet) skip(`no pad worklet in ${assets}`);
  const wasm = fs.readFileSync(path.join(build, 'components', 'micro-kernel', 'keltra-dsp', 'wasm', 'keltra-dsp.wasm'));

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  for (const [program, x, y] of [[0, 0.3, 0.6], [3, 0.7, 0.4], [8, 0.5, 0.9]]) {
    const heard = await page.evaluate(
      async ({ url, frames, rate, settings, program, x, y, signalText }) => {
        const signal = new Function('i', 'channel', 'RATE', signalText);
        const module = await WebAssembly.compileStreaming(fetch('/keltra-dsp.wasm'));
        const context = new OfflineAudioContext(2, frames, rate);
        await context.audioWorklet.addModule(url);
        const node = new AudioWorkletNode(context, 'vizer', { outputChannelCount: [2], processorOptions: { module, ...settings } });
        for (const [name, value] of Object.entries({ program, x, y, touch: 1 })) node.parameters.get(name).setValueAtTime(value, 0);
        const buffer = context.createBuffer(2, frames, rate);
        for (let c = 0; c < 2; c++) {
          const data = buffer.getChannelData(c);
          for (let i = 0; i < frames; i++) data[i] = signal(i, c, rate);
        }
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(node).connect(context.destination);
        source.start(0);
        const rendered = await context.startRendering();
        return [Array.from(rendered.getChannelData(0)), Array.from(rendered.getChannelData(1))];
      },
      {
        url: `/assets/${worklet}`,
        frames: FRAMES,
        rate: RATE,
        settings: SETTINGS,
        program,
        x,
        y,
        signalText: 'return 0.4 * Math.sin((2 * Math.PI * (220 + 110 * channel) * i) / RATE) + 0.1 * (((i * 7) % 97) / 97 - 0.5);',
      },
    );
    const expected = inNode(wasm, program, x, y);
    let worst = 0;
    let energy = 0;
    for (let c = 0; c < 2; c++) {
      for (let i = 0; i < FRAMES; i++) {
        worst = Math.max(worst, Math.abs(heard[c][i] - expected[c][i]));
        energy += expected[c][i] * expected[c][i];
      }
    }
    assert.ok(energy > 1, `program ${program} makes sound (${energy})`);
    assert.ok(worst <= 1e-5, `program ${program}: the worklet differs from the module by ${worst}`);
    step(`program ${program + 1}: the worklet's output is the module's (largest difference ${worst})`);
  }
});
