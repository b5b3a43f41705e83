// The mixer against a real studio: a fader and a mute change the session
// through patch operations; an insert is added, edited and removed; a
// refused change is told and the controls go back to what the studio holds;
// the fader, on its console taper, is dragged from where it is (a click
// alone moves nothing) and finer with Shift.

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

  // A click on the fader away from its cap moves nothing: the arrow key
  // after it steps from -6.5 dB.
  const gain = () => saved().tracks.find((t) => t.id === kick.id).gain_db;
  const box = await page.locator(`${strip} .strip-fader`).boundingBox();
  const cap = async () => page.locator(`${strip} .fader-cap`).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 6);
  await page.keyboard.press('ArrowRight');
  await until('the step after the click', () => Math.abs(gain() - -6.4) < 1e-9);
  step('a click on the fader does not jump to the pointer');

  // Dragged from its cap: 10 px near 0 dB moves it less than 4 dB, and
  // with Shift ten times less.
  const drag = async (px, shift) => {
    const at = await cap();
    const [x, y] = [at.x + at.width / 2, at.y + at.height / 2];
    const before = gain();
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - px, { steps: 4 });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
    // The session takes each step of the drag as it comes: wait for the
    // value the fader ended on, not the first step that was saved.
    const ended = await page.$eval(`${strip} .fader`, (el) => Number(el.value));
    assert.notEqual(ended, before, `the drag of ${px} px moved the fader`);
    await until(`the drag of ${px} px to reach the session`, () => Math.abs(gain() - ended) < 1e-9);
    return gain() - before;
  };
  const coarse = await drag(10, false);
  assert.ok(coarse > 1 && coarse < 4, `10 px near 0 dB moved ${coarse} dB`);
  const fine = await drag(10, true);
  assert.ok(fine > 0 && fine < coarse / 5, `10 px with Shift moved ${fine} dB (${coarse} dB without)`);
  await page.dblclick(`${strip} .fader-box`);
  await until('0 dB on a double-click', () => gain() === 0);
  const down = -(await drag(-10, false));
  assert.ok(down > 1 && down < coarse * 1.5, `10 px down from 0 dB moved ${down} dB`);
  await page.keyboard.press('ArrowLeft');
  await until('an arrow key to step 0.1 dB', () => Math.abs(gain() - (-down - 0.1)) < 1e-6);
  await shot(page, artifacts, 'mixer-fader');
  step('the fader drags from where it is, finer with Shift, and the keys step it');
});
