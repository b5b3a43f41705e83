// The pad's worklet as the interface builds it, run in an offline audio
// context in Chromium over a known signal with its parameters moving
// quantum by quantum, held against two oracles: the native build of the
// DSP library's pad node (tools/pad_render, glibc's maths) within the
// tolerance the two builds of the node keep between them, and the same
// WebAssembly module driven call by call in Node, which the worklet's
// copying, block splitting and parameter sampling must leave as it is.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { args, newPage, openWorkbench, run, skip, step } from './harness.mjs';

// The native and WebAssembly builds use different maths libraries, so
// samples may differ in their last bits (as the module's own test allows).
const NATIVE_TOLERANCE = 1e-4;
// The same module in Node and in the worklet: only the worklet's handling
// could make a difference.
const MODULE_TOLERANCE = 1e-6;
const QUANTUM = 128;

// The integer-only signal of tools/pad_render, so all sides start equal.
const SIGNAL = 'return channel === 0 ? (((k * 7919) % 1000) / 1000 - 0.5) * 0.6 : (((k * 104729) % 997) / 997 - 0.5) * 0.6;';
const inputSample = new Function('channel', 'k', SIGNAL);

// Each case: the node's settings, mono or stereo input, and per quantum
// the program, x, y and touch as functions of t (0 to 1 over the case).
const CASES = [
  { name: 'low-pass swept while the touch comes in', rate: 48000, tempo: 120, loop: [0, 0, 0], channels: 2, quanta: 90,
    at: (t) => [0, t, 1 - t, t] },
  { name: 'delay whose touch lifts, leaving its tail', rate: 48000, tempo: 120, loop: [0, 0, 0], channels: 2, quanta: 120,
    at: (t) => [3, 0.7, 0.4, t < 0.4 ? 1 : 0] },
  { name: 'repeat over a loop that starts late', rate: 48000, tempo: 133, loop: [1000, 9600, 500], channels: 2, quanta: 120,
    at: (t) => [6, 0.2 + 0.6 * t, 0.3, 1] },
  { name: 'crush of a mono source', rate: 44100, tempo: 97, loop: [0, 0, 0], channels: 1, quanta: 80,
    at: (t) => [8, 0.5, 0.9 - 0.5 * t, 1] },
  { name: 'reverb cut by a switch to the flanger', rate: 48000, tempo: 120, loop: [0, 0, 0], channels: 2, quanta: 100,
    at: (t) => (t < 0.5 ? [4, 0.8, 0.6, 1] : [5, 0.3, 0.7, 1]) },
  { name: 'ring mod at a half-way program number', rate: 48000, tempo: 0, loop: [0, 48000, 0], channels: 2, quanta: 60,
    at: (t) => [8.5, 0.6, 0.5, 0.5 + 0.5 * t] },
];

// Per quantum the values the worklet's k-rate parameters hold: single
// floats, as an AudioParam keeps them.
function schedule(c) {
  const calls = [];
  for (let q = 0; q < c.quanta; q++) calls.push(c.at(q / c.quanta).map((v) => Math.fround(v)));
  return calls;
}

function caseLine(c, calls) {
  const [song0, loop, start] = c.loop;
  const head = [c.rate, c.tempo, song0, loop, start, c.channels].join(' ');
  return [head, ...calls.map(([program, x, y, touch], q) => [QUANTUM, q * QUANTUM, program, x, y, touch].join(' '))].join('|');
}

function native(program, cases) {
  const ran = spawnSync(program, [], { input: cases.map((c) => caseLine(c, schedule(c))).join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 28 });
  if (ran.status !== 0) throw new Error(`pad_render: ${ran.stderr}`);
  return ran.stdout.trim().split('\n').map((line) => Float64Array.from(line.split(' '), Number));
}

// The module in Node, called once per quantum as the worklet calls it.
function inNode(wasm, c) {
  const kel = new WebAssembly.Instance(new WebAssembly.Module(wasm), {}).exports;
  const max = kel.kel_max_block();
  const [song0, loop, start] = c.loop;
  const node = kel.kel_pad_new(c.rate, c.tempo || 120, song0, loop, start);
  const out = [];
  schedule(c).forEach(([program, x, y, touch], q) => {
    const io = new Float32Array(kel.memory.buffer, kel.kel_pad_buffer(node), 4 * max);
    for (let i = 0; i < QUANTUM; i++) {
      const k = q * QUANTUM + i;
      io[i] = inputSample(0, k);
      io[max + i] = c.channels === 1 ? io[i] : inputSample(1, k);
    }
    kel.kel_pad_process(node, QUANTUM, q * QUANTUM, program, x, y, touch);
    const after = new Float32Array(kel.memory.buffer, kel.kel_pad_buffer(node), 4 * max);
    for (let i = 0; i < QUANTUM; i++) out.push(after[2 * max + i], after[3 * max + i]);
  });
  kel.kel_pad_free(node);
  return out;
}

function largestDifference(heard, expected) {
  let worst = 0;
  for (let i = 0; i < expected.length; i++) worst = Math.max(worst, Math.abs(heard[i] - expected[i]));
  return worst;
}

await run('pad_worklet', async ({ studio, browser, errors }) => {
  const given = args();
  const build = path.dirname(path.resolve(given.sorvani));
  const assets = path.join(build, 'web', 'dist', 'assets');
  const worklet = fs.existsSync(assets) ? fs.readdirSync(assets).find((f) => /^vizer_worklet-.*\.js$/.test(f)) : null;
  if (!worklet) skip(`no pad worklet in ${assets}`);
  if (!given['pad-render'] || !fs.existsSync(given['pad-render'])) skip('no native pad renderer (tools/pad_render) given');
  const wasm = fs.readFileSync(path.join(build, 'components', 'micro-kernel', 'keltra-dsp', 'wasm', 'keltra-dsp.wasm'));
  const natives = native(given['pad-render'], CASES);

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  for (const [index, c] of CASES.entries()) {
    const heard = await page.evaluate(
      async ({ url, c, calls, quantum, signalText }) => {
        const inputSample = new Function('channel', 'k', signalText);
        const frames = calls.length * quantum;
        const module = await WebAssembly.compileStreaming(fetch('/keltra-dsp.wasm'));
        const context = new OfflineAudioContext(2, frames, c.rate);
        await context.audioWorklet.addModule(url);
        const [songFrame0, loopLength, startFrame] = c.loop;
        const settings = { songFrame0, loopLength, startFrame, ...(c.tempo ? { tempo: c.tempo } : {}) };
        const node = new AudioWorkletNode(context, 'vizer', { outputChannelCount: [2], processorOptions: { module, ...settings } });
        // Each value a quarter frame before its quantum starts: the quantum
        // samples it, the one before does not.
        calls.forEach(([program, x, y, touch], q) => {
          const at = Math.max(0, (q * quantum - 0.25) / c.rate);
          for (const [name, value] of Object.entries({ program, x, y, touch })) node.parameters.get(name).setValueAtTime(value, at);
        });
        const buffer = context.createBuffer(c.channels, frames, c.rate);
        for (let ch = 0; ch < c.channels; ch++) {
          const data = buffer.getChannelData(ch);
          for (let k = 0; k < frames; k++) data[k] = inputSample(ch, k);
        }
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(node).connect(context.destination);
        source.start(0);
        const rendered = await context.startRendering();
        const left = rendered.getChannelData(0);
        const right = rendered.getChannelData(1);
        const out = new Array(2 * frames);
        for (let k = 0; k < frames; k++) {
          out[2 * k] = left[k];
          out[2 * k + 1] = right[k];
        }
        return out;
      },
      { url: `/assets/${worklet}`, c: { ...c, at: undefined }, calls: schedule(c), quantum: QUANTUM, signalText: SIGNAL },
    );
    const expected = natives[index];
    assert.equal(heard.length, expected.length, `${c.name}: as many samples as the native node made`);
    const energy = expected.reduce((sum, v) => sum + v * v, 0);
    assert.ok(energy > 1, `${c.name}: the case makes sound (${energy})`);
    const fromNative = largestDifference(heard, expected);
    assert.ok(fromNative <= NATIVE_TOLERANCE, `${c.name}: the worklet differs from the native node by ${fromNative}`);
    const fromModule = largestDifference(heard, inNode(wasm, c));
    assert.ok(fromModule <= MODULE_TOLERANCE, `${c.name}: the worklet differs from the module run in Node by ${fromModule}`);
    step(`${c.name}: the worklet's output is the native node's (largest difference ${fromNative.toExponential(2)})`);
  }
});
