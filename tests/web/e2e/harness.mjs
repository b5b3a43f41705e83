// What every end-to-end test of the browser interface needs: a real studio
// on a temporary home, headless Chromium driven by playwright-core, a way to
// skip with a reason, and a folder for screenshots.
//
// Each test is a script, runnable on its own:
//   node <test>.mjs --sorvani <program> --web <web folder> --artifacts <dir>
// Exit 0 passes, 77 skips (with the reason printed), anything else fails.
// CTest runs them a few to a process (run_e2e.mjs, runScripts below): node
// loading playwright-core and Chromium starting cost about 6 CPU seconds,
// more than most tests, so the scripts of one process share them; each
// script still has a studio of its own and its pages in browser contexts of
// their own, closed when it ends.

import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const SKIP = 77;
export const CHROMIUM = '/usr/bin/chromium';

export function args() {
  const out = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const need of ['sorvani', 'web', 'artifacts']) {
    if (!out[need]) throw new Error(`missing --${need}`);
  }
  fs.mkdirSync(out.artifacts, { recursive: true });
  return out;
}

class Skipped extends Error {}

// Ends the test as skipped, after the cleanup of run().
export function skip(reason) {
  throw new Skipped(reason);
}

export function step(text) {
  console.log(`ok - ${text}`);
}

export function tempFolder(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `sorvani-web-${name}-`));
}

export function sox(args) {
  const run = spawnSync('sox', args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`sox ${args.join(' ')}: ${run.stderr}`);
}

// Two short stems a producer might import.
export function makeStems(folder, rate = 48000) {
  fs.mkdirSync(folder, { recursive: true });
  sox(['-n', '-r', String(rate), '-c', '2', '-b', '16', path.join(folder, 'kick.wav'), 'synth', '4', 'sine', '60']);
  sox(['-n', '-r', String(rate), '-c', '2', '-b', '16', path.join(folder, 'bass.wav'), 'synth', '4', 'sawtooth', '55']);
}

// The two stems imported as the open project NAME; its folder.
export async function importStems(studio, root, name, rate = 48000) {
  const stems = path.join(root, 'stems');
  makeStems(stems, rate);
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: stems, name, tempo: 120, exclude: [] }),
  });
  if (imported.status !== 200) throw new Error(`import: ${imported.status} ${JSON.stringify(imported.body)}`);
  return path.join(studio.home, 'projects', name);
}

// A drum loop of a few seconds: a low thump on every beat and a noise
// burst between them, so there is something to find.
export function makeLoop(file, seconds, rate = 44100) {
  const dir = path.dirname(file);
  const thump = path.join(dir, 'thump.wav');
  const tick = path.join(dir, 'tick.wav');
  const beats = Math.round(seconds * 2) - 1;
  sox(['-n', '-r', String(rate), '-c', '2', '-b', '16', thump, 'synth', '0.12', 'sine', '60', 'fade', 'q', '0.002', '0.12', '0.1', 'pad', '0', '0.38', 'repeat', String(beats)]);
  sox(['-n', '-r', String(rate), '-c', '2', '-b', '16', tick, 'synth', '0.04', 'whitenoise', 'fade', 'q', '0.001', '0.04', '0.035', 'vol', '0.5', 'pad', '0.25', '0.21', 'repeat', String(beats)]);
  sox(['-m', thump, tick, file]);
  fs.rmSync(thump);
  fs.rmSync(tick);
}

// A drum loop of SECONDS added to the open project as the example
// loop.wav, the way the Examples tab sends a file; its slug.
export async function addLoopExample(studio, root, seconds) {
  const loop = path.join(root, 'loop.wav');
  makeLoop(loop, seconds);
  const added = await studio.fetch('/api/app/examples?name=loop.wav', {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body: fs.readFileSync(loop),
  });
  if (added.status !== 200) throw new Error(`adding the example: ${added.status} ${await added.text()}`);
  const listed = (await studio.json('/api/app/examples')).body ?? [];
  return listed.find((x) => x.name === 'loop.wav')?.slug;
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A studio on a temporary home (its HOME too, so nothing outside is read).
export class Studio {
  // `env`: variables the studio gets besides this process's (a provider's
  // address and key for the assistant's tests).
  constructor(program, root, env = {}) {
    this.program = program;
    this.root = root;
    this.env = env;
    this.home = path.join(root, 'home');
    this.proc = null;
  }

  async start(port = 0) {
    const record = path.join(this.home, '.sorvani', 'studio.json');
    const proc = spawn(this.program, ['studio', '--no-browser', '--home', this.home, '--port', String(port)], {
      env: { ...process.env, ...this.env, HOME: this.root, SORVANI_HOME: this.home },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.proc = proc;
    let stderr = '';
    proc.stderr.on('data', (d) => (stderr += d));
    const exited = new Promise((r) => proc.once('exit', r));
    this.exited = exited;
    const started = await until(
      'the studio to write its instance record',
      () => {
        if (proc.exitCode !== null) throw new Error(`the studio ended at start: ${stderr}`);
        try {
          const r = JSON.parse(fs.readFileSync(record, 'utf8'));
          return r.pid === proc.pid ? r : null;
        } catch {
          return null;
        }
      },
      60000,
    );
    this.port = started.port;
    this.token = started.token;
    await until('the studio to answer', async () => (await this.fetch('/api/app/info').catch(() => null))?.ok, 30000);
    return this;
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }

  get pairedUrl() {
    return `${this.origin}/#t=${this.token}`;
  }

  fetch(route, init = {}) {
    return fetch(this.origin + route, {
      ...init,
      headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json', ...(init.headers ?? {}) },
    });
  }

  async json(route, init) {
    const reply = await this.fetch(route, init);
    return { status: reply.status, body: await reply.json().catch(() => null) };
  }

  // Quits the way the title bar does; the process is ended if it lingers.
  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    await this.fetch('/api/app/quit', { method: 'POST', body: '{}' }).catch(() => null);
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 15000);
    await this.exited;
    clearTimeout(timer);
  }
}

export function playwright(webFolder) {
  const require = createRequire(path.resolve(webFolder, 'package.json'));
  return require('playwright-core');
}

export async function launchBrowser(webFolder) {
  if (!fs.existsSync(CHROMIUM)) skip(`chromium is not installed (${CHROMIUM}); apt-get install chromium`);
  const { chromium } = playwright(webFolder);
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--mute-audio',
    ],
  });
}

const openPages = [];

// Set while runScripts runs several scripts in this process: the Chromium
// they share (a promise, started by the first), and the outcome of the
// script running.
const together = { on: false, browser: null, code: null, stopping: [] };

async function browserForRun(webFolder) {
  if (!together.on) return launchBrowser(webFolder);
  const launched = await together.browser?.catch(() => null);
  if (!launched?.isConnected()) together.browser = launchBrowser(webFolder);
  return together.browser;
}

// A page that fails the test on any script error it throws.
const UNUSED_ADDRESS = '**/__interception-kept-on__';

export async function newPage(browser, errors) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
  const page = await context.newPage();
  // Chromium starts intercepting a page's requests by handing its frames new
  // loaders, and a request the page makes at once after that may still take
  // the old one: a test's first page.route() could miss the very call it was
  // set for. A route that matches nothing keeps interception on from the
  // start, so a test's own routes only change what is matched.
  await page.route(UNUSED_ADDRESS, (route) => route.fallback());
  page.on('pageerror', (e) => errors.push(e.message));
  openPages.push(page);
  return page;
}

// Keeps every object the page makes with the constructor window[MADE]
// (an AudioContext, an Audio element) in window[LIST], to read them.
export function keepMade(page, made, list) {
  return page.addInitScript(([made, list]) => {
    const Made = window[made];
    window[list] = [];
    window[made] = class extends Made {
      constructor(...options) {
        super(...options);
        window[list].push(this);
      }
    };
  }, [made, list]);
}

// Fails the test on every error the page logs to its console too (a
// failed load, a refused call the page only logged).
export function watchConsole(page, errors) {
  page.on('console', (m) => {
    // A failed load's text names no address; its location does (a media
    // address carries the token in its query, left out here).
    const at = m.location()?.url?.replace(/([?&]t=)[^&]*/, '$1…');
    if (m.type() === 'error') errors.push(`console: ${m.text()}${at ? ` (${at})` : ''}`);
  });
}

// The workbench, paired, without the welcome dialog an empty project
// would open (the workbench test looks at that one itself).
export async function openWorkbench(page, studio) {
  await page.addInitScript(() => sessionStorage.setItem('welcomed', '1'));
  await page.goto(studio.pairedUrl);
  await page.waitForSelector('.workbench .tree-row', { timeout: 30000 });
}

export async function outputText(page) {
  await page.click('.panel-tab[data-panel="output"]');
  return page.locator('.output').innerText();
}

export async function waitForOutput(page, pattern, ms = 20000) {
  await page.click('.panel-tab[data-panel="output"]');
  return until(`Output to show ${pattern}`, async () => pattern.test(await page.locator('.output').innerText()), ms);
}

export async function shot(page, artifacts, name) {
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

// The last of what a page shows, the Output panel's lines among it, for the
// log of a failed run: the screenshot lies in a build folder a clean
// clone's run does not keep.
async function pageTextEnd(page) {
  const text = await page.evaluate(() => document.body.innerText).catch((e) => `(unreadable: ${e.message})`);
  return text.slice(-3000);
}

// Runs a test body with a studio and a browser, and always cleans up.
// `options.env`: variables for the studio (see Studio).
export async function run(name, body, options = {}) {
  const a = args();
  openPages.length = 0;
  const root = tempFolder(name);
  const studio = new Studio(a.sorvani, root, options.env ?? {});
  let browser = null;
  const errors = [];
  let code = 0;
  try {
    // Chromium and the studio start side by side: neither needs the other
    // until the body opens a page. Both are waited for, so the cleanup below
    // finds whichever of them started.
    const started = await Promise.allSettled([studio.start(), browserForRun(a.web)]);
    if (started[1].status === 'fulfilled') browser = started[1].value;
    for (const s of started) if (s.status === 'rejected') throw s.reason;
    await body({ studio, browser, errors, root, artifacts: a.artifacts, web: a.web });
    if (errors.length) throw new Error(`the page threw: ${errors.join(' | ')}`);
  } catch (e) {
    if (e instanceof Skipped) {
      console.log(`SKIPPED: ${e.message}`);
      code = SKIP;
    } else {
      console.error(`FAILED: ${e.stack ?? e}`);
      code = 1;
      for (const [i, page] of openPages.entries()) {
        await page.screenshot({ path: path.join(a.artifacts, `failure-${i}.png`) }).catch(() => null);
        console.error(`page ${i} showed, at its end:\n${await pageTextEnd(page)}`);
      }
    }
  } finally {
    if (together.on) {
      for (const context of browser?.contexts() ?? []) await context.close().catch(() => null);
    } else {
      await browser?.close().catch(() => null);
    }
    // A studio takes a few tenths of a second to quit. Beside other
    // scripts it quits while the next one runs (that one has a home and a
    // port of its own); its folder goes once it has.
    const gone = studio.stop().catch(() => null).then(() => fs.rmSync(root, { recursive: true, force: true }))
      .catch((e) => console.error(`${name}: its folder stays: ${e.message}`));
    if (together.on) together.stopping.push(gone);
    else await gone;
  }
  if (!together.on) process.exit(code);
  together.code = code;
}

// Runs the test scripts FILES one after another in this process, sharing
// one Chromium; the options of this process's command line are each
// script's, with its artifacts in a folder of its own below --artifacts.
// Exits 1 if any failed, 77 if all skipped, else 0.
export async function runScripts(files) {
  together.on = true;
  const node = process.argv[0];
  const options = process.argv.slice(2);
  const artifactsAt = options.indexOf('--artifacts') + 1;
  if (!artifactsAt) throw new Error('missing --artifacts');
  const outcomes = [];
  let running = null;
  let unhandled = false;
  // A rejection no one handled ends a script run alone with a failure, so
  // here it fails the script running.
  process.on('unhandledRejection', (e) => {
    console.error(`FAILED: ${running}: unhandled rejection: ${e?.stack ?? e}`);
    unhandled = true;
  });
  process.on('exit', () => {
    if (outcomes.length < files.length) {
      console.error(`FAILED: ${running} ended the process, so the scripts after it did not run`);
      process.exitCode = 1;
    }
  });
  for (const file of files) {
    running = path.basename(file, '.mjs');
    console.log(`=== ${running}`);
    const own = [...options];
    own[artifactsAt] = path.join(options[artifactsAt], running);
    process.argv = [node, file, ...own];
    together.code = null;
    unhandled = false;
    try {
      await import(pathToFileURL(path.resolve(file)).href);
    } catch (e) {
      console.error(`FAILED: ${e?.stack ?? e}`);
      together.code = 1;
    }
    if (together.code === null) {
      console.error(`FAILED: ${running} ran no test through the harness's run()`);
      together.code = 1;
    }
    if (unhandled) together.code = 1;
    outcomes.push([running, together.code]);
  }
  await Promise.allSettled(together.stopping);
  await together.browser?.then((b) => b.close()).catch(() => null);
  const failed = outcomes.filter(([, c]) => c !== 0 && c !== SKIP).map(([n]) => n);
  const skipped = outcomes.filter(([, c]) => c === SKIP).map(([n]) => n);
  console.log(`${outcomes.length - failed.length - skipped.length} passed` +
    (skipped.length ? `, skipped: ${skipped.join(' ')}` : '') + (failed.length ? `, FAILED: ${failed.join(' ')}` : ''));
  process.exit(failed.length ? 1 : skipped.length === outcomes.length ? SKIP : 0);
}
