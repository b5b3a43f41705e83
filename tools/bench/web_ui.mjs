// The browser interface's weight and how soon it shows: the size of every
// kind of file the build embeds (as served, and gzip-compressed for
// comparison), and the time from navigation to the first drawn workbench
// (file tree on screen) in headless Chromium over a real studio, as the
// median of several fresh tabs, and how much JavaScript the page had loaded
// by then (the code editor and the views not shown should not be in it).
// Then the pad's worklet playing live for a while (60 s, after 2 s to
// settle) with every CPU of the list kept busy by stress-ng: how often the audio
// ran dry, by Chromium's own playback statistics (AudioContext
// playbackStats). As a cross-check, a probe worklet after the pad compares
// the audio clock with the wall clock at every render quantum and counts
// the times the audio fell behind its best by more than a device buffer.
//
// usage: node tools/bench/web_ui.mjs --cpus LIST [build folder] [runs] [pad seconds]
//        (everything runs on the CPUs of LIST; stress-ng loads those alone)
//        (default: build 7 60; pad seconds 0 leaves the pad out)
// PAD_STRESS=0 plays the pad without stress-ng, for a figure to compare.
// WEB_DIST=<folder> serves the interface's files from that folder instead
// of the ones built into the studio (the API stays the studio's), so an
// earlier build of web/ can be timed against the same studio.

import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import zlib from 'node:zlib';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Studio, launchBrowser, tempFolder } from '../../tests/web/e2e/harness.mjs';
import { pinToCpuList } from './cpu_list.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const cpus = pinToCpuList(process.argv.slice(2));
const build = path.resolve(cpus.rest[0] ?? path.join(root, 'build'));
const runs = Number(cpus.rest[1] ?? 7);
const padSeconds = Number(cpus.rest[2] ?? 60);
const dist = path.resolve(process.env.WEB_DIST ?? path.join(build, 'web', 'dist'));

// Passes its input through; at every quantum compares the audio clock with
// the wall clock, and reports the quanta that came later than one device
// buffer behind the best seen so far (each then counts once, as the audio
// clock has fallen behind for good or catches up).
const PROBE = `
class UnderrunProbe extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.slack = options.processorOptions.slackMs;
    this.best = Infinity;
    this.behind = false;
    this.underruns = 0;
    this.worst = 0;
    this.quanta = 0;
    this.port.onmessage = (e) => {
      this.port.postMessage({ underruns: this.underruns, worstMs: this.worst, quanta: this.quanta });
      if (e.data === 'reset') {
        this.underruns = 0;
        this.worst = 0;
        this.quanta = 0;
      }
    };
  }
  process(inputs, outputs) {
    const lag = Date.now() - (currentFrame / sampleRate) * 1000;
    this.quanta++;
    this.best = Math.min(this.best, lag);
    const late = lag - this.best;
    this.worst = Math.max(this.worst, late);
    if (late > this.slack && !this.behind) this.underruns++;
    this.behind = late > this.slack;
    if (this.behind) this.best = lag;
    const input = inputs[0];
    const output = outputs[0];
    for (let c = 0; c < output.length; c++) if (input[c]) output[c].set(input[c]);
    return true;
  }
}
registerProcessor('underrun-probe', UnderrunProbe);
`;

function kindOf(name) {
  const ext = path.extname(name).slice(1);
  return { js: 'JS (at start and on demand)', css: 'CSS', wasm: 'wasm', ttf: 'fonts', woff: 'fonts', woff2: 'fonts', svg: 'images', html: 'HTML' }[ext] ?? ext;
}

const sizes = new Map();
for (const file of fs.readdirSync(dist, { recursive: true })) {
  const full = path.join(dist, file);
  if (!fs.statSync(full).isFile()) continue;
  const bytes = fs.readFileSync(full);
  const kind = kindOf(path.basename(file));
  const s = sizes.get(kind) ?? { files: 0, raw: 0, gzip: 0 };
  s.files += 1;
  s.raw += bytes.length;
  s.gzip += zlib.gzipSync(bytes, { level: 9 }).length;
  sizes.set(kind, s);
}
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log('kind                                       files        served        gzip');
let total = { files: 0, raw: 0, gzip: 0 };
for (const [kind, s] of [...sizes].sort()) {
  console.log(`${kind.padEnd(42)} ${String(s.files).padStart(5)} ${kib(s.raw).padStart(13)} ${kib(s.gzip).padStart(11)}`);
  total = { files: total.files + s.files, raw: total.raw + s.raw, gzip: total.gzip + s.gzip };
}
console.log(`${'total'.padEnd(42)} ${String(total.files).padStart(5)} ${kib(total.raw).padStart(13)} ${kib(total.gzip).padStart(11)}`);

const folder = tempFolder('bench');
const studio = new Studio(path.join(build, 'sorvani'), folder);
let browser = null;
try {
  await studio.start();
  browser = await launchBrowser(path.join(root, 'web'));
  const times = [];
  let scriptBytes = 0;
  let scripts = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
    const page = await context.newPage();
    if (process.env.WEB_DIST) {
      await page.route(`${studio.origin}/**`, (route) => {
        const url = new URL(route.request().url());
        if (/^\/(api|media|ws)(\/|$)/.test(url.pathname)) return route.continue();
        let file = path.join(dist, url.pathname.replace(/^\/+/, ''));
        if (!file.startsWith(dist) || !fs.existsSync(file) || !fs.statSync(file).isFile()) file = path.join(dist, 'index.html');
        const type = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.svg': 'image/svg+xml', '.ttf': 'font/ttf', '.wasm': 'application/wasm' }[path.extname(file)] ?? 'application/octet-stream';
        return route.fulfill({ body: fs.readFileSync(file), contentType: type });
      });
    }
    const loaded = [];
    page.on('requestfinished', (r) => {
      const name = new URL(r.url()).pathname;
      if (name.endsWith('.js')) loaded.push(name);
    });
    await page.goto(studio.pairedUrl);
    await page.waitForSelector('.workbench .tree-row', { timeout: 60000 });
    times.push(await page.evaluate(() => performance.now()));
    scripts = [...new Set(loaded)];
    scriptBytes = scripts.reduce((sum, name) => sum + fs.statSync(path.join(dist, name.replace(/^\/+/, ''))).size, 0);
    await context.close();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`first render of the workbench: median ${Math.round(median)} ms over ${runs} tabs (${times.map(Math.round).join(', ')} ms)`);
  console.log(`JavaScript loaded before it: ${kib(scriptBytes)} in ${scripts.length} file(s) (${scripts.map((n) => path.basename(n)).join(', ')})`);
  console.log(`machine load (1, 5, 15 min): ${os.loadavg().map((l) => l.toFixed(1)).join(', ')} on ${os.cpus().length} processors; running on CPUs ${cpus.list}`);
  if (padSeconds > 0) await padUnderruns(browser, studio, padSeconds);
} finally {
  await browser?.close();
  await studio.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}

async function padUnderruns(browser, studio, seconds) {
  const assets = path.join(dist, 'assets');
  const worklet = fs.readdirSync(assets).find((f) => /^vizer_worklet-.*\.js$/.test(f));
  if (!worklet) {
    console.log('pad worklet: not in this build');
    return;
  }
  const workers = cpus.count;
  const stress = process.env.PAD_STRESS === '0' ? null : spawn('stress-ng', ['--cpu', String(workers), '--taskset', cpus.list, '--timeout', `${seconds + 60}s`, '--quiet'], { stdio: 'ignore' });
  const stressed =
    stress !== null &&
    (await new Promise((resolve) => {
      stress.once('error', () => resolve(false));
      stress.once('spawn', () => resolve(true));
    }));
  const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
  try {
    const page = await context.newPage();
    await page.goto(studio.pairedUrl);
    await page.waitForSelector('.workbench .tree-row', { timeout: 60000 });
    const result = await page.evaluate(
      async ({ url, probe, seconds }) => {
        const module = await WebAssembly.compileStreaming(fetch('/keltra-dsp.wasm'));
        const audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
        await audio.audioWorklet.addModule(url);
        await audio.audioWorklet.addModule(URL.createObjectURL(new Blob([probe], { type: 'text/javascript' })));
        // A device buffer (as the context reports its latency), at least 10 ms.
        const slackMs = Math.max(10, (audio.baseLatency || 0) * 1000 * 2);
        const vizer = new AudioWorkletNode(audio, 'vizer', {
          outputChannelCount: [2],
          processorOptions: { module, tempo: 120, songFrame0: 0, loopLength: 96000, startFrame: 0 },
        });
        const meter = new AudioWorkletNode(audio, 'underrun-probe', { outputChannelCount: [2], processorOptions: { slackMs } });
        const buffer = audio.createBuffer(2, 96000, 48000);
        for (let c = 0; c < 2; c++) {
          const data = buffer.getChannelData(c);
          for (let i = 0; i < data.length; i++) data[i] = 0.3 * Math.sin((2 * Math.PI * (55 + 55 * c) * i) / 48000) + 0.1 * (((i * 7919) % 1000) / 1000 - 0.5);
        }
        const source = audio.createBufferSource();
        source.buffer = buffer;
        source.loop = true;
        source.connect(vizer).connect(meter).connect(audio.destination);
        const t0 = audio.currentTime + 0.1;
        // The pad touched the whole time, moving, its program changing
        // every 3 s through all ten.
        const p = (name) => vizer.parameters.get(name);
        p('touch').setValueAtTime(1, t0);
        for (let s = 0; s < seconds + 3; s += 0.05) {
          p('x').setValueAtTime(0.5 + 0.45 * Math.sin(s * 1.3), t0 + s);
          p('y').setValueAtTime(0.5 + 0.45 * Math.cos(s * 0.7), t0 + s);
        }
        for (let s = 0; s < seconds + 3; s += 3) p('program').setValueAtTime(Math.floor(s / 3) % 10, t0 + s);
        source.start(t0);
        await audio.resume();
        const ask = (what) =>
          new Promise((resolve) => {
            meter.port.onmessage = (e) => resolve(e.data);
            meter.port.postMessage(what);
          });
        // Chromium's counters (where it has them) as plain numbers.
        const counters = () => {
          const stats = audio.playbackStats ?? audio.playoutStats ?? null;
          if (!stats) return null;
          const names = Object.keys(Object.getPrototypeOf(stats)).concat(Object.keys(stats));
          return Object.fromEntries(names.map((k) => [k, stats[k]]).filter(([, v]) => typeof v === 'number'));
        };
        // Two seconds to settle (the start is not what is measured).
        await new Promise((r) => setTimeout(r, 2000));
        await ask('reset');
        const before = counters();
        const playedBefore = audio.currentTime;
        const began = performance.now();
        await new Promise((r) => setTimeout(r, seconds * 1000));
        const report = await ask('report');
        const after = counters();
        const chromium = after && before
          ? Object.fromEntries(Object.entries(after).map(([k, v]) => [k, /Latency$/.test(k) ? v : Number((v - (before[k] ?? 0)).toFixed(4))]))
          : null;
        const played = audio.currentTime - playedBefore;
        await audio.close();
        return { ...report, slackMs, wallSeconds: (performance.now() - began) / 1000, played, state: audio.state, chromium };
      },
      { url: `/assets/${worklet}`, probe: PROBE, seconds },
    );
    const load = stressed ? ` with stress-ng on CPUs ${cpus.list}` : stress ? ' (stress-ng not found: no load of its own)' : ' without stress-ng';
    const counted = result.chromium && typeof result.chromium.underrunEvents === 'number'
      ? `${result.chromium.underrunEvents} underrun(s), ${(result.chromium.underrunDuration * 1000).toFixed(0)} ms of audio missing (Chromium's count)`
      : "underruns not counted (this Chromium keeps no playback statistics)";
    console.log(`pad worklet playing ${result.wallSeconds.toFixed(1)} s${load}: ${counted}`);
    console.log(
      `  probe: the audio clock fell more than ${result.slackMs.toFixed(1)} ms behind ${result.underruns} time(s), worst ${result.worstMs.toFixed(1)} ms; ` +
        `${result.quanta} quanta, ${result.played.toFixed(1)} s of audio`,
    );
    if (result.chromium) console.log(`  Chromium's playback statistics over that time: ${JSON.stringify(result.chromium)}`);
  } finally {
    await context.close();
    stress?.kill('SIGTERM');
  }
}
