// Pairing and the workbench: the page takes its token from its address,
// shows the studio's info, the open project's tree and session, keeps
// working on reload, refuses a tab without the token, and shows studio text
// (here a file name made to look like HTML) as text.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, run, shot, step, until, outputText } from './harness.mjs';

const TRAP = '<img src=x onerror="window.__trap=1">.klx';

await run('workbench', async ({ studio, browser, errors, artifacts }) => {
  const project = path.join(studio.home, 'projects', 'untitled');
  fs.mkdirSync(path.join(project, 'keltra'), { recursive: true });
  fs.writeFileSync(path.join(project, 'keltra', TRAP), 'floor 0.01\n');

  const page = await newPage(browser, errors);
  const asked = [];
  page.on('request', (r) => asked.push(new URL(r.url()).pathname));
  const started = Date.now();
  await page.goto(studio.pairedUrl);
  await page.waitForSelector('.workbench .tree-row', { timeout: 30000 });
  const firstRender = await page.evaluate(() => performance.now());
  console.log(`time to first render of the workbench: ${Math.round(firstRender)} ms (page), ${Date.now() - started} ms (wall)`);
  fs.writeFileSync(path.join(artifacts, 'first-render-ms.txt'), `${Math.round(firstRender)}\n`);

  assert.equal(page.url(), `${studio.origin}/`, 'the token is taken out of the address');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('sorvani.token')), studio.token);
  step('paired from the page address');

  await page.waitForSelector('.dialog-title', { timeout: 30000 });
  assert.equal(await page.locator('.dialog-title').innerText(), 'Welcome to Sorvani Studio');
  await shot(page, artifacts, 'welcome');
  await page.keyboard.press('Escape');
  step('the welcome dialog opens for a project without tracks');

  assert.equal(await page.locator('.project-line').innerText(), 'untitled  ·  0 stems · 120 BPM · 0:00');
  await until('the status bar to show the kernel', async () => (await page.locator('.statusbar .connection').innerText()) === '● kernel');
  assert.match(await page.locator('.statusbar').innerText(), /✦ no assistant keys/);
  const output = await outputText(page);
  assert.match(output, new RegExp(`studio 0\\.2\\.0 · project untitled · home ${studio.home.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  for (const p of ['bounces', 'keltra', 'plans', 'session.json']) {
    assert.equal(await page.locator(`.tree-row[data-path="${p}"]`).count(), 1, `tree shows ${p}`);
  }
  const glyph = await page.$eval('.activitybar .codicon', (el) => getComputedStyle(el, '::before').content);
  assert.ok(glyph && glyph !== 'none' && glyph !== '""', `the activity bar has its icons (${glyph})`);
  step('the workbench shows the studio info, the tree and the session');

  // Views not on screen cost nothing at start: neither their reads nor the
  // code editor, which comes with the first file opened.
  const early = asked.filter((p) => /^\/api\/app\/(tags|examples)$/.test(p) || /languages-.*\.js$/.test(p));
  assert.deepEqual(early, [], 'nothing is read for views not shown');
  step('the tags, the examples and the editor are not loaded before they are shown');

  const trap = page.locator('.tree-row', { hasText: TRAP });
  assert.equal(await trap.count(), 1, 'the odd file name shows as text');
  assert.equal(await page.locator('.tree img').count(), 0);
  assert.equal(await page.evaluate(() => window.__trap), undefined);
  step('a file name that looks like HTML stays text');
  await shot(page, artifacts, 'workbench');

  await page.reload();
  await page.waitForSelector('.workbench .tree-row', { timeout: 30000 });
  await page.waitForTimeout(600);
  assert.equal(await page.locator('.dialog-backdrop').count(), 0, 'the welcome dialog comes once per tab');
  step('a reload keeps the pairing');

  const stranger = await newPage(browser, errors);
  await stranger.goto(`${studio.origin}/`);
  await stranger.waitForSelector('.fatal h1');
  assert.equal(await stranger.locator('.fatal h1').innerText(), 'Not paired');
  assert.match(await stranger.locator('.fatal').innerText(), /This page was opened without the studio's token\./);
  assert.equal(await stranger.locator('.fatal-how').innerText(),
    "To pair it, open the paired address from the studio's terminal, or add #t= and the token from .sorvani/studio.json in the studio's folder to this address.");
  assert.match(await stranger.locator('.fatal').innerText(), /Start Sorvani Studio from its shortcut: it opens this page already paired\./);
  step('a tab opened without the token is not paired, and says how to pair it');
  // Done as it says, the page pairs.
  await stranger.goto(`${studio.origin}/#t=${JSON.parse(fs.readFileSync(path.join(studio.home, '.sorvani', 'studio.json'), 'utf8')).token}`);
  await stranger.waitForSelector('.workbench .tree-row', { timeout: 30000 });
  assert.equal(await stranger.locator('.fatal').count(), 0);
  step('the address with #t= and the token of studio.json pairs it');

  const wrong = await newPage(browser, errors);
  await wrong.goto(`${studio.origin}/#t=sv_notthetokenofthisstudio00`);
  await wrong.waitForSelector('.fatal h1');
  assert.match(await wrong.locator('.fatal').innerText(), /The studio was restarted since this page was opened, so its token changed\./);
  step('a wrong token is not paired');

  page.once('dialog', (d) => d.accept());
  await page.click('.titlebar button[title="Quit the studio"]');
  await page.waitForSelector('.fatal h1');
  assert.equal(await page.locator('.fatal h1').innerText(), 'Sorvani Studio has stopped');
  assert.match(await page.locator('.fatal').innerText(), /Start it again from its icon\. You can close this tab\./);
  await until('the studio to end', () => studio.proc.exitCode !== null, 20000);
  step('Quit stops the studio and says so');
});
