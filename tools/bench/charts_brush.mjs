// Brushing a big chart: one chart of 1,000,000 rows × 8 quantitative
// columns (made in the page, handed to the mount as external columns) with
// a histogram of each column, in headless Chromium. A brush is dragged
// back and forth over one histogram; for every move the bench reports the
// filter round trip (the worker's own `elapsed`, and the wall time from the
// page's pointer event to the update reaching it), the frames per second
// the page kept while brushing (requestAnimationFrame), and memory against
// the size of the data: the page's JavaScript heap, and the renderer
// processes as a whole (the worker and its WebAssembly memory live there).
//
// Aims: under 16 ms per brush move, memory within 3× the data.
//
// Run by hand, after building the studio (the WebAssembly module comes from
// the build folder); not part of CTest:
//   node tools/bench/charts_brush.mjs --cpus LIST [build folder] [moves]
//   (default: build 240)
// The engine is served from web/src by Vite's development server on
// 127.0.0.1 (the chart code is the same as in the built interface; the
// bundling differs).

import path from 'node:path';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../../tests/web/e2e/harness.mjs';
import { pinToCpuList } from './cpu_list.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(root, 'web');
const cpus = pinToCpuList(process.argv.slice(2));
const build = path.resolve(cpus.rest[0] ?? path.join(root, 'build'));
const moves = Number(cpus.rest[1] ?? 240);
const ROWS = 1_000_000;
const COLUMNS = 8;

function findWasm() {
  if (process.env.SORVANI_PAVESSO_WASM) return process.env.SORVANI_PAVESSO_WASM;
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory() && entry.name !== 'node_modules' && !entry.name.startsWith('.')) walk(full);
      else if (entry.name === 'pavesso_bg.wasm') found.push(full);
    }
  };
  walk(build);
  if (found.length === 0) throw new Error(`no pavesso_bg.wasm under ${build}: build the studio first`);
  return found[0];
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = sorted.reduce((s, v) => s + v, 0) / Math.max(1, sorted.length);
  return `median ${percentile(sorted, 50).toFixed(2)} ms · p95 ${percentile(sorted, 95).toFixed(2)} ms · mean ${mean.toFixed(2)} ms`;
}

const MB = 1024 * 1024;

// The proportional memory (PSS) of this run's Chromium renderers, the
// page's filter worker and its WebAssembly memory included: the processes
// below this one whose command line says they render.
function rendererBytes() {
  const children = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  let total = 0;
  const walk = (pid) => {
    for (const child of children(pid)) {
      try {
        if (fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('--type=renderer')) {
          const pss = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${child}/smaps_rollup`, 'utf8'));
          if (pss) total += Number(pss[1]) * 1024;
        }
      } catch {
        // a process that ended meanwhile holds nothing
      }
      walk(child);
    }
  };
  walk(process.pid);
  return total;
}

// The development server has no built module to emit: the worker is told
// the built file's address in the build folder instead.
function wasmFromBuild(file) {
  const id = 'virtual:pavesso-wasm';
  return {
    name: 'bench-pavesso-wasm',
    enforce: 'pre',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load: (loaded) => (loaded === `\0${id}` ? `export default ${JSON.stringify(`/@fs${file}`)};` : null),
  };
}

const wasm = path.resolve(findWasm());
const { createServer } = createRequire(path.join(web, 'package.json'))('vite');
const server = await createServer({
  configFile: path.join(web, 'vite.config.ts'),
  root: web,
  logLevel: 'error',
  plugins: [wasmFromBuild(wasm)],
  worker: { format: 'es', plugins: () => [wasmFromBuild(wasm)] },
  server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, fs: { allow: [root, path.dirname(wasm)] } },
});
await server.listen();
const address = server.httpServer.address();
const origin = `http://127.0.0.1:${address.port}`;
const browser = await launchBrowser(web);
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  const consoleErrors = [];
  page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  page.on('pageerror', (e) => consoleErrors.push(e.message));
  // A blank page of the server's own origin, so the engine's modules and
  // its worker load as they do in the interface.
  await page.route(`${origin}/bench.html`, (r) =>
    r.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><body style="margin:0;background:#fff"><div id="chart" style="width:1500px"></div></body>' }),
  );
  await page.goto(`${origin}/bench.html`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage').catch(() => null);
    const { metrics } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(metrics.map((m) => [m.name, m.value])).JSHeapUsedSize;
  };
  const before = await heap();
  const rendererBefore = rendererBytes();

  await page.evaluate(
    async ({ rows, columns }) => {
      // Smooth, correlated columns with a little noise, like measurements.
      const data = {};
      let seed = 12345;
      const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
      const base = new Float64Array(rows);
      for (let i = 0; i < rows; i++) base[i] = Math.sin(i / 5000) + random();
      for (let c = 0; c < columns; c++) {
        const column = new Float64Array(rows);
        for (let i = 0; i < rows; i++) column[i] = base[i] * (c + 1) + random() * (c + 2);
        data[`d${c}`] = column;
      }
      window.__data = data;
    },
    { rows: ROWS, columns: COLUMNS },
  );
  const rendererWithData = rendererBytes();
  const mounted = await page.evaluate(
    async ({ rows, columns }) => {
      const { mount } = await import('/src/vistaro/mount.ts');
      const data = window.__data;
      const fields = Object.fromEntries(Object.keys(data).map((name) => [name, { type: 'quantitative', title: name }]));
      const views = Object.keys(data).map((name) => ({ id: name, type: 'histogram', field: name, bins: 60 }));
      const spec = { version: 'vistaro/v0', title: 'brush bench', data: { columns: 'external' }, fields, views, layout: { columns: 4 } };
      const started = performance.now();
      const handle = await mount(document.getElementById('chart'), spec, { columns: data });
      window.__handle = handle;
      window.__updates = [];
      window.__moved = 0;
      document.addEventListener('pointermove', () => (window.__moved = performance.now()), true);
      handle.onUpdate((u) => window.__updates.push({ at: performance.now(), moved: window.__moved, elapsed: u.elapsed, selected: u.selectedCount }));
      return { mountMs: performance.now() - started, bytes: rows * columns * 8 };
    },
    { rows: ROWS, columns: COLUMNS },
  );
  const after = await heap();
  const rendererMounted = rendererBytes();

  const body = await page.locator('.vistaro-panel[data-view="d0"] .vistaro-panel-body').boundingBox();
  if (!body) throw new Error('the histogram d0 was not drawn');
  const left = body.x + 62;
  const width = body.width - 62 - 16;
  const y = body.y + 10 + (body.height - 52) / 2;

  // Counts frames for as long as the brushing lasts.
  await page.evaluate(() => {
    window.__frames = 0;
    const tick = () => {
      window.__frames++;
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.mouse.move(left + width * 0.2, y);
  await page.mouse.down();
  const wall = [];
  const engine = [];
  const startedAt = Date.now();
  for (let i = 0; i < moves; i++) {
    // Back and forth between 30% and 70% of the axis, a few pixels a move.
    const phase = (i % 80) / 80;
    const to = 0.3 + 0.4 * (phase < 0.5 ? phase * 2 : 2 - phase * 2);
    const count = await page.evaluate(() => window.__updates.length);
    await page.mouse.move(left + width * to, y);
    const update = await page.evaluate(
      ({ count }) =>
        new Promise((resolve) => {
          const wait = () => (window.__updates.length > count ? resolve(window.__updates.at(-1)) : requestAnimationFrame(wait));
          wait();
          setTimeout(() => resolve(null), 2000);
        }),
      { count },
    );
    if (!update) continue; // the same range twice: no filter to wait for
    wall.push(update.at - update.moved);
    engine.push(update.elapsed);
  }
  const seconds = (Date.now() - startedAt) / 1000;
  await page.mouse.up();
  const frames = await page.evaluate(() => {
    window.__stopFrames = true;
    return window.__frames;
  });
  const brushed = await heap();
  const rendererAfter = rendererBytes();
  const metrics = await page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : null));

  const data = mounted.bytes;
  console.log(`rows ${ROWS.toLocaleString('en')} × ${COLUMNS} quantitative columns (${(data / MB).toFixed(1)} MB of numbers), ${COLUMNS} histograms`);
  console.log(`mount: ${mounted.mountMs.toFixed(0)} ms`);
  console.log(`brush moves answered: ${wall.length} of ${moves}`);
  console.log(`filter in the worker (elapsed): ${summary(engine)}`);
  console.log(`pointer event to update in the page (wall): ${summary(wall)}`);
  console.log(`frames while brushing: ${(frames / seconds).toFixed(1)} per second over ${seconds.toFixed(1)} s`);
  console.log(
    `page JS heap: ${(before / MB).toFixed(1)} MB before, ${(after / MB).toFixed(1)} MB mounted, ${(brushed / MB).toFixed(1)} MB after brushing` +
      ` = ${((brushed - before) / data).toFixed(2)}× the data` +
      (metrics ? ` (performance.memory ${(metrics / MB).toFixed(1)} MB)` : ''),
  );
  console.log(
    `renderer processes (page, worker, WebAssembly memory; PSS): ${(rendererBefore / MB).toFixed(1)} MB empty, ` +
      `${(rendererWithData / MB).toFixed(1)} MB with the columns made, ${(rendererMounted / MB).toFixed(1)} MB mounted, ` +
      `${(rendererAfter / MB).toFixed(1)} MB after brushing = ` +
      `${((rendererAfter - rendererBefore) / data).toFixed(2)}× the data in all, ` +
      `${((rendererAfter - rendererWithData) / data).toFixed(2)}× for the chart beyond the page's own columns`,
  );
  if (consoleErrors.length) console.log(`console errors: ${consoleErrors.join(' | ')}`);
} finally {
  await browser.close();
  await server.close();
}
