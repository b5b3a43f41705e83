// The pad's print and undo against a real studio: a setting held on the
// surface is printed into a track (the session changes and says so), and
// undoing the print puts the session back as it was.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, run, shot, step, waitForOutput } from './harness.mjs';

await run('pad', async ({ studio, browser, errors, root, artifacts }) => {
  makeStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'fx', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const sessionFile = path.join(studio.home, 'projects', 'fx', 'session.json');
  const before = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  const kick = before.tracks.find((t) => t.name === 'kick');

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  await page.click('.activitybar button[title^="Effect pad"]');
  await page.waitForSelector('.pad-surface', { timeout: 30000 });
  await page.selectOption('.pad-track', kick.id);
  await page.fill('.pad input[name="to"]', '1');

  await page.click('.pad button:text-is("Play loop")');
  await waitForOutput(page, /looping 2\.0 s/, 30000);
  await page.click('.pad button:text-is("Play loop")');
  step("the track's bar loops through the pad");

  await page.click('.pad button:text-is("Print into track")');
  await waitForOutput(page, /record a pass first \(Rec\), or hold a setting on the pad, then print/);
  step('printing with nothing held says what to do');

  await page.click('.pad-hold');
  const box = await page.locator('.pad-surface').boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
  await page.mouse.down();
  await page.mouse.up();
  assert.match(await page.locator('.pad-readout').innerText(), /Low-pass · X 30% · Y 60% · held/);
  step('releasing the surface with Hold on keeps the setting');

  await page.click('.pad button:text-is("Print into track")');
  await waitForOutput(page, /printed Low-pass into kick, bars 1–1, from \S+.*\. Render \(F5\) to hear it in the song\./, 60000);
  const printed = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  assert.notDeepEqual(printed.tracks.find((t) => t.id === kick.id), kick, 'the print changed the track');
  step('a held setting prints into the track');
  await shot(page, artifacts, 'pad');

  await page.click('.pad button:text-is("Undo last print")');
  await waitForOutput(page, /undid the .+ print on kick/, 30000);
  const undone = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  assert.deepEqual(undone.tracks.find((t) => t.id === kick.id), kick, 'undo puts the track back');
  step('undo takes the print back');
});
