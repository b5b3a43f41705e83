// The browser interface's weight and how soon it shows: the size of every
// kind of file the build embeds (as served, and gzip-compressed for
// comparison), and the time from navigation to the first drawn workbench
// (file tree on screen) in headless Chromium over a real studio, as the
// median of several fresh tabs, and how much JavaScript the page had loaded
// by then (the code editor and the views not shown should not be in it).
//
// usage: node tools/bench/web_ui.mjs [build folder] [runs]   (default: build 7)
// WEB_DIST=<folder> serves the interface's files from that folder instead
// of the ones built into the studio (the API stays the studio's), so an
// earlier build of web/ can be timed against the same studio.

import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { Studio, launchBrowser, tempFolder } from '../../tests/web/e2e/harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 7);
const dist = path.resolve(process.env.WEB_DIST ?? path.join(build, 'web', 'dist'));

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
  console.log(`machine load (1, 5, 15 min): ${os.loadavg().map((l) => l.toFixed(1)).join(', ')} on ${os.cpus().length} processors`);
} finally {
  await browser?.close();
  await studio.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
