// The arrangement canvas: its lanes keep their heights (ruler 22, sections
// 22, reference 56, render 56, 36 per track) and sections show their
// kind's colour, both read back from the canvas's own pixels.

import assert from 'node:assert/strict';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, run, shot, step, until } from './harness.mjs';

await run('arrangement', async ({ studio, browser, errors, root, artifacts }) => {
  makeStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'song', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const session = (await studio.json('/api/app/session')).body;
  session.sections = [{ id: 's1', name: 'drop', kind: 'drop', start_bar: 0, end_bar: 1, source: 'stems' }];
  const saved = await studio.json('/api/app/file', { method: 'PUT', body: JSON.stringify({ path: 'session.json', source: JSON.stringify(session) }) });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  await page.waitForSelector('.arrangement-canvas', { timeout: 30000 });
  await until('the canvas to be drawn', async () => (await page.$eval('.arrangement-canvas', (c) => c.height)) > 0);

  const read = await page.$eval('.arrangement-canvas', (canvas) => {
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const g = canvas.getContext('2d');
    const cssWidth = canvas.getBoundingClientRect().width;
    const column = g.getImageData(Math.round((cssWidth - 4) * ratio), 0, 1, canvas.height).data;
    const borders = [];
    for (let y = 0; y < canvas.height; y++) {
      const [r, gg, b] = [column[y * 4], column[y * 4 + 1], column[y * 4 + 2]];
      if (r === 45 && gg === 45 && b === 45) borders.push(Math.round(y / ratio));
    }
    const section = g.getImageData(Math.round(10 * ratio), Math.round(22 + 19) * ratio, 1, 1).data;
    return { borders, section: [section[0], section[1], section[2]], height: canvas.height / ratio };
  });
  // Each lane ends in a one-pixel rule on its last row.
  assert.deepEqual(read.borders, [21, 43, 99, 155, 191, 227], `lane rules at ${read.borders}`);
  assert.equal(read.height, 228);
  step('the lanes are 22, 22, 56, 56 and 36 px per track');
  assert.deepEqual(read.section, [217, 83, 79], 'a drop is drawn in its colour');
  step('a section is drawn in its kind\'s colour');

  const heads = await page.locator('.row-head').allInnerTexts();
  assert.match(heads[0], /^120 BPM · 0:04$/);
  assert.match(heads[1], /^1 sections$/);
  assert.match(heads[2], /★ Reference\s+none set/);
  assert.match(heads[3], /Master \(render\)\s+not rendered yet: F5/);
  step('the row heads name the song, the sections, the reference, the render and the tracks');
  await shot(page, artifacts, 'arrangement');
});
