// The charts' filter worker in Node: the crossfilter WebAssembly module
// driven through worker_core as the browser's worker drives it, on
// 1,000,000 rows by 8 numeric dimensions with a 60-bin histogram each. A
// brush move is one "filter" request shifting a 10% wide range on
// dimension 0 by 0.1%; its time covers the filtering, reading the counts
// and building the reply (the "changed" list). Prints the init time, and
// the median and 95th percentile per move against a 16 ms frame.
//
// usage: node tools/bench/pavesso_wasm.mjs --cpus LIST [build folder] [moves]   (default: build 2000)

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { pinToCpuList } from './cpu_list.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const cpus = pinToCpuList(process.argv.slice(2));
const build = path.resolve(cpus.rest[0] ?? path.join(root, 'build'));
const moves = Number(cpus.rest[1] ?? 2000);
const modulePath = path.join(build, 'components/pavesso/wasm/pavesso_bg.wasm');

// worker_core is TypeScript with type imports only: esbuild (the web
// build's own) strips the types.
const esbuild = createRequire(path.join(root, 'web/package.json'))('esbuild');
const source = fs.readFileSync(path.join(root, 'web/src/vistaro/worker_core.ts'), 'utf8');
const { code } = await esbuild.transform(source, { loader: 'ts', format: 'esm' });
const coreFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pavesso-bench-')), 'worker_core.mjs');
fs.writeFileSync(coreFile, code);
const { handleRequest } = await import(pathToFileURL(coreFile).href);
fs.rmSync(path.dirname(coreFile), { recursive: true });

const rows = 1000000;
const dimCount = 8;
let seed = 1;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const dims = Array.from({ length: dimCount }, () => ({
  kind: 'numeric',
  values: Float64Array.from({ length: rows }, () => random() * 1000),
}));
const groups = dims.map((_, dim) => ({ kind: 'histogram', dim, bins: 60 }));

const { instance } = await WebAssembly.instantiate(fs.readFileSync(modulePath), {});
const state = { exports: instance.exports, engine: null };
const dataBytes = rows * dimCount * 8;

let start = performance.now();
const ready = handleRequest(state, { type: 'init', rows, dims, groups }).reply;
if (ready.type !== 'ready') throw new Error(ready.message);
console.log(`init ${(performance.now() - start).toFixed(0)} ms; module memory ` +
            `${(instance.exports.memory.buffer.byteLength / 2 ** 20).toFixed(0)} MiB ` +
            `(${(instance.exports.memory.buffer.byteLength / dataBytes).toFixed(2)} x the ${dataBytes / 2 ** 20} MiB of columns)`);
handleRequest(state, { type: 'filter', seq: 0, ops: [{ dim: 1, range: [100, 900] }, { dim: 2, range: [0, 700] }] });

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const times = [];
let flipped = 0;
let low = 0;
for (let move = 1; move <= moves; ++move) {
  low += 1;
  if (low + 100 > 1000) low = 0;
  start = performance.now();
  const reply = handleRequest(state, { type: 'filter', seq: move, ops: [{ dim: 0, range: [low, low + 100] }] }).reply;
  times.push(performance.now() - start);
  if (reply.type !== 'update') throw new Error(reply.message);
  flipped += reply.changed ? reply.changed.length : rows;
}
const sorted = times.slice(Math.floor(moves / 10)).sort((a, b) => a - b); // warm-up left out
console.log(`brush move: median ${percentile(sorted, 0.5).toFixed(3)} ms, p95 ${percentile(sorted, 0.95).toFixed(3)} ms ` +
            `(${(flipped / moves).toFixed(0)} rows flipped a move; frame 16 ms)`);
