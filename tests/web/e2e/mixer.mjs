// The mixer against a real studio: a fader and a mute change the session
// through patch operations; an insert is added, edited and removed; a
// refused change is told and the controls go back to what the studio holds.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, run, shot, step, until, waitForOutput } from './harness.mjs';

await run('mixer', async ({ studio, browser, errors, root, artifacts }) => {
  makeStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'mix', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const sessionFile = path.join(studio.home, 'projects', 'mix', 'session.json');
  const saved = () => JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  const kick = saved().tracks.find((t) => t.name === 'kick');
  const target = `track:${kick.id}`;
  const strip = `.strip[data-target="${target}"]`;

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  await page.click('.tab-group-daw .tab[data-tab="mixer"]');
  await page.waitForSelector(strip, { timeout: 30000 });
  assert.equal(await page.locator('.strip[data-target="master"]').count(), 1);
  step('the mixer shows a strip per track and the master');

  await page.$eval(`${strip} .fader`, (el) => {
    el.value = '-6.5';
    el.dispatchEvent(new Event('input'));
    el.dispatchEvent(new Event('change'));
  });
  await until('the fader to reach the session', () => saved().tracks.find((t) => t.id === kick.id).gain_db === -6.5);
  assert.equal(await page.locator(`${strip} .gain-value`).innerText(), '-6.5 dB');
  await page.click(`${strip} button[title="Mute"]`);
  await until('the mute to reach the session', () => saved().tracks.find((t) => t.id === kick.id).mute === true);
  step('a fader and a mute change the session');

  await page.selectOption(`${strip} .add-insert`, 'compressor');
  await until('the insert', () => saved().tracks.find((t) => t.id === kick.id).inserts.length === 1);
  await page.click(`${strip} .insert-name`);
  await page.waitForSelector('.insert-editor');
  assert.equal(await page.locator('.insert-editor .dialog-title').innerText(), 'Compressor · kick');
  await page.fill('.insert-editor input[name="threshold_db"]', '-24');
  await page.click('.insert-editor button:text-is("Apply")');
  await until('the edited insert', () => saved().tracks.find((t) => t.id === kick.id).inserts[0].threshold_db === -24);
  await shot(page, artifacts, 'mixer');
  await page.click(`${strip} .insert-slot .remove`);
  await until('the insert to go', () => saved().tracks.find((t) => t.id === kick.id).inserts.length === 0);
  step('an insert is added, edited and removed');

  // A change the studio refuses is told, and the fader goes back to what
  // the studio holds. (The refusal is staged: no plain fader move is refused.)
  await page.route('**/api/app/session/patch', (route) =>
    route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: 'the session could not be saved' }) }), { times: 1 });
  await page.$eval(`${strip} .fader`, (el) => {
    el.value = '3';
    el.dispatchEvent(new Event('input'));
    el.dispatchEvent(new Event('change'));
  });
  await waitForOutput(page, /mixer: the session could not be saved/);
  await until('the fader to show the stored gain', async () => (await page.locator(`${strip} .gain-value`).innerText()) === '-6.5 dB');
  assert.equal(saved().tracks.find((t) => t.id === kick.id).gain_db, -6.5);
  step('a refused change is told in the Output panel and the fader goes back');
});
