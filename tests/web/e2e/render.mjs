// The Render button's flow against a real render: F5 starts it, progress
// shows in the status bar, and the finished render is logged and listed.

import assert from 'node:assert/strict';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, run, shot, skip, step, until, waitForOutput } from './harness.mjs';

await run('render', async ({ studio, browser, errors, root, artifacts }) => {
  const status = await studio.json('/api/app/render/status');
  if (status.status === 404) skip('GET /api/app/render/status answers 404: this studio has no render routes yet');

  makeStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'take', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  // Every text the status bar's progress shows, however briefly.
  await page.evaluate(() => {
    window.__progress = [];
    const el = document.querySelector('.statusbar .render-progress');
    new MutationObserver(() => window.__progress.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
  await page.keyboard.press('F5');
  await waitForOutput(page, /rendered r0001 in \d+\.\d s · \d+ margins, \d+ outside/, 120000);
  const seen = await page.evaluate(() => window.__progress);
  assert.ok(seen.some((t) => /^rendering r0001 \d+%$/.test(t)), `progress in the status bar: ${JSON.stringify(seen)}`);
  assert.equal(await page.locator('.statusbar .render-progress').innerText(), '');
  step('F5 renders, with progress in the status bar');

  await page.click('.activitybar button[data-view="renders"]');
  await until('the render card', async () => (await page.locator('.render-card[data-revision="r0001"]').count()) === 1);
  assert.match(await page.locator('.statusbar .loudness').innerText(), /^r0001 -?\d+\.\d LUFS · -?\d+\.\d dBTP/);
  step('the render is listed and its loudness is in the status bar');
  await shot(page, artifacts, 'rendered');
});
