// The Render button's flow against a real render: F5 starts it, progress
// shows in the status bar, and the finished render is logged and listed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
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
  // Targets, so the render has margins to fill the Margins table with.
  const keltra = path.join(studio.home, 'projects', 'take', 'keltra');
  fs.mkdirSync(keltra, { recursive: true });
  fs.writeFileSync(path.join(keltra, 'loud.klx'),
    'floor 0.01\n\nconstruct master {\n  stage mix\n  target {\n    integrated >= -16.0#0.01\n    true_peak  <= -1.0#0.7\n  }\n}\n');

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  // Every text the status bar's progress shows, however briefly.
  await page.evaluate(() => {
    window.__progress = [];
    const el = document.querySelector('.statusbar .render-progress');
    new MutationObserver(() => window.__progress.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
  await page.keyboard.press('F5');
  await waitForOutput(page, /rendered r0001 in \d+\.\d s · \d+ margins?, \d+ outside/, 120000);
  const seen = await page.evaluate(() => window.__progress);
  assert.ok(seen.some((t) => /^rendering r0001 \d+%$/.test(t)), `progress in the status bar: ${JSON.stringify(seen)}`);
  assert.equal(await page.locator('.statusbar .render-progress').innerText(), '');
  step('F5 renders, with progress in the status bar');

  await page.click('.activitybar button[data-view="renders"]');
  await until('the render card', async () => (await page.locator('.render-card[data-revision="r0001"]').count()) === 1);
  assert.match(await page.locator('.statusbar .loudness').innerText(), /^r0001 -?\d+\.\d LUFS · -?\d+\.\d dBTP/);
  step('the render is listed and its loudness is in the status bar');
  await shot(page, artifacts, 'rendered');

  // A window narrower than the panels' content: the page keeps to the
  // window whichever panel shows, so the title bar's controls stay on it.
  await page.setViewportSize({ width: 1000, height: 640 });
  for (const panel of ['problems', 'margins', 'output']) {
    await page.click(`.panel-tab[data-panel="${panel}"]`);
    if (panel === 'margins') await page.waitForSelector('.margins-table tbody tr');
    const outside = await page.evaluate(() => {
      const wide = document.documentElement.scrollWidth > window.innerWidth ? ['the page is wider than the window'] : [];
      if (document.querySelector('.centre-column').getBoundingClientRect().width < 200) wide.push('the centre column is crushed');
      const controls = ['Render and measure the mix (F5)', 'Settings: assistant keys', 'Quit the studio'];
      return wide.concat(controls.filter((title) => {
        const r = document.querySelector(`.titlebar [title="${title}"]`)?.getBoundingClientRect();
        return !r || r.width === 0 || r.left < 0 || r.right > window.innerWidth;
      }));
    });
    assert.deepEqual(outside, [], `with the ${panel} panel shown`);
  }
  await shot(page, artifacts, 'narrow-window');
  step('the title bar stays inside a narrow window with every panel shown');

  // A short panel: the Output panel shows its newest line, not its first.
  await page.evaluate(() => document.documentElement.style.setProperty('--wb-panel', '60px'));
  await page.click('.panel-tab[data-panel="problems"]');
  await page.click('.panel-tab[data-panel="output"]');
  const scroll = await page.evaluate(() => {
    const body = document.querySelector('.panel-body');
    return { overflows: body.scrollHeight > body.clientHeight, atEnd: body.scrollTop + body.clientHeight >= body.scrollHeight - 1 };
  });
  assert.ok(scroll.overflows, 'the log is longer than the panel');
  assert.ok(scroll.atEnd, 'the panel is scrolled to its newest line');
  step('the Output panel scrolls to its newest line');
});
