// Runs the live pad's WebAssembly module as the browser's worklet does and
// prints what a test compares:
//   node pad_node_driver.mjs <module.wasm> <cases.txt>
// Line 1: the module's exports, sorted, space-separated. Line 2: how many
// imports it has. Then, per case, one line with every output sample (left
// and right of each call in turn). A case line is
//   sr tempo song_frame0 loop_len start_frame|n frame program x y touch|...
// and the input is the fixed signal of input_sample below.
import fs from 'node:fs';

const [modulePath, casesPath] = process.argv.slice(2);
const bytes = fs.readFileSync(modulePath);
const module = new WebAssembly.Module(bytes);
console.log(WebAssembly.Module.exports(module).map((e) => e.name).sort().join(' '));
console.log(WebAssembly.Module.imports(module).length);
const { exports: kel } = new WebAssembly.Instance(module, {});

// Integer arithmetic only, so both sides make the same floats.
function inputSample(channel, k) {
  return channel === 0 ? (((k * 7919) % 1000) / 1000 - 0.5) * 0.6 : (((k * 104729) % 997) / 997 - 0.5) * 0.6;
}

const max = kel.kel_max_block();
for (const line of fs.readFileSync(casesPath, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const [setup, ...calls] = line.split('|');
  const [sr, tempo, song0, loop, start] = setup.trim().split(/\s+/).map(Number);
  const node = kel.kel_pad_new(sr, tempo, song0, loop, start);
  const out = [];
  let k = 0;
  for (const call of calls) {
    const [n, frame, program, x, y, touch] = call.trim().split(/\s+/).map(Number);
    const m = Math.min(n, max);
    const io = new Float32Array(kel.memory.buffer, kel.kel_pad_buffer(node), 4 * max);
    for (let i = 0; i < m; ++i, ++k) {
      io[i] = inputSample(0, k);
      io[max + i] = inputSample(1, k);
    }
    kel.kel_pad_process(node, n, frame, program, x, y, touch);
    const done = new Float32Array(kel.memory.buffer, kel.kel_pad_buffer(node), 4 * max);
    for (let i = 0; i < m; ++i) out.push(done[2 * max + i], done[3 * max + i]);
  }
  kel.kel_pad_free(node);
  console.log(out.join(' '));
}
