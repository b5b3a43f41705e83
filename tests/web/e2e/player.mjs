// The file player: Space plays the latest render, the clock runs, A/B
// switches to the reference master at the same song position and back.

import assert from 'node:assert/strict';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, run, shot, skip, sox, step, until } from './harness.mjs';

function seconds(clock) {
  const [m, s] = clock.split(':');
  return Number(m) * 60 + Number(s);
}

await run('player', async ({ studio, browser, errors, root, artifacts }) => {
  const status = await studio.json('/api/app/render/status');
  if (status.status === 404) skip('GET /api/app/render/status answers 404: this studio has no render routes yet');

  makeStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'ab', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const record = path.join(root, 'record.wav');
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', record, 'synth', '8', 'sine', '220']);
  const set = await studio.json('/api/app/reference', { method: 'POST', body: JSON.stringify({ file: record, offset_seconds: 0 }) });
  assert.equal(set.status, 200, JSON.stringify(set.body));
  const started = await studio.json('/api/app/render', { method: 'POST', body: JSON.stringify({ keep: 'all' }) });
  assert.equal(started.status, 200, JSON.stringify(started.body));
  await until('the render to finish', async () => (await studio.json('/api/app/renders')).body?.length > 0, 120000);

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  const clock = () => page.locator('.titlebar .clock').innerText();
  const ab = page.locator('.titlebar button[title="A/B"]');
  // The chat input has the focus at start, and keys typed there are text:
  // the producer clicks outside it first.
  await page.locator('.titlebar .clock').click();
  await page.keyboard.press('Space');
  await until('the clock to run', async () => seconds(await clock()) >= 0.5, 15000);
  assert.match(await ab.innerText(), /^render r0001$/);
  step(`Space plays the latest render (${await clock()})`);

  await page.keyboard.press('a');
  await until('the reference', async () => (await ab.innerText()) === 'reference');
  const onReference = seconds(await clock());
  await page.waitForTimeout(500);
  assert.ok(seconds(await clock()) >= onReference && onReference >= 0.5, `the reference goes on from the same place (${onReference})`);
  step('A switches to the reference at the same song position');

  await page.keyboard.press('a');
  await until('the render again', async () => (await ab.innerText()) === 'render r0001');
  assert.ok(seconds(await clock()) >= onReference, 'back on the render, still further on');
  await page.keyboard.press('Space');
  const paused = await clock();
  await page.waitForTimeout(400);
  assert.equal(await clock(), paused, 'Space pauses');
  await page.click('.titlebar button[title="Stop"]');
  assert.equal(await clock(), '0:00.0');
  step('A again returns to the render; Space pauses, Stop returns to the start');

  // A change the render does not have shows on the chip of the render
  // being heard.
  const session = (await studio.json('/api/app/session')).body;
  const kick = session.tracks.find((t) => t.name === 'kick');
  const patched = await studio.json('/api/app/session/patch', {
    method: 'POST',
    body: JSON.stringify({ ops: [{ op: 'set', target: `track:${kick.id}`, field: 'mute', value: true }] }),
  });
  assert.equal(patched.status, 200, JSON.stringify(patched.body));
  const chip = page.locator('.titlebar .chip.unheard');
  await until('the unheard-changes chip', async () => (await chip.isVisible()) && (await chip.innerText()) === '⚠ 1 change(s) not in r0001');
  assert.equal(await chip.getAttribute('title'), 'muted kick');
  step('a change since the render shows on the chip');
  await shot(page, artifacts, 'player');
});
