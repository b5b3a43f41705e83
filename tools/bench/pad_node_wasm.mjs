// The live pad's WebAssembly module in Node, as the browser's audio worklet
// runs it: the time to process one 128-frame render quantum of stereo
// audio, per pad program with the pad touched and moving, against the
// 2.67 ms a 48 kHz audio callback has for that quantum. Prints the median
// and the 99th percentile of many quanta, and the share of the budget.
//
// usage: node tools/bench/pad_node_wasm.mjs --cpus LIST [build folder] [quanta]   (default: build 20000)

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pinToCpuList } from './cpu_list.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const cpus = pinToCpuList(process.argv.slice(2));
const build = path.resolve(cpus.rest[0] ?? path.join(root, 'build'));
const quanta = Number(cpus.rest[1] ?? 20000);
const modulePath = path.join(build, 'components/micro-kernel/keltra-dsp/wasm/keltra-dsp.wasm');
const budgetMs = (128 / 48000) * 1000;

const { instance } = await WebAssembly.instantiate(fs.readFileSync(modulePath), {});
const kel = instance.exports;
const max = kel.kel_max_block();

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

console.log(`module ${fs.statSync(modulePath).size} bytes; budget ${budgetMs.toFixed(3)} ms per quantum`);
for (let program = 0; program < 10; ++program) {
  const node = kel.kel_pad_new(48000, 120, 0, 192000, 0);
  const times = new Float64Array(quanta);
  let seed = 1;
  for (let q = 0; q < quanta; ++q) {
    const io = new Float32Array(kel.memory.buffer, kel.kel_pad_buffer(node), 4 * max);
    for (let i = 0; i < 128; ++i) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      io[i] = seed / 2147483648 - 0.5;
      io[max + i] = 0.5 - seed / 2147483648;
    }
    const x = 0.5 + 0.5 * Math.sin(q / 300);
    const y = 0.5 + 0.5 * Math.cos(q / 500);
    const start = process.hrtime.bigint();
    kel.kel_pad_process(node, 128, q * 128, program, x, y, 1);
    times[q] = Number(process.hrtime.bigint() - start) / 1e6;
  }
  kel.kel_pad_free(node);
  const sorted = Array.from(times.slice(quanta / 10)).sort((a, b) => a - b);  // warm-up left out
  const median = percentile(sorted, 0.5);
  const p99 = percentile(sorted, 0.99);
  console.log(`program ${program}: median ${(median * 1000).toFixed(1)} µs, p99 ${(p99 * 1000).toFixed(1)} µs ` +
              `(${((median / budgetMs) * 100).toFixed(2)} % of the budget)`);
}
