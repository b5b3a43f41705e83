// The Master strip stays pinned at the mixer's right edge, as on a
// console, with the tracks scrolling beside it: at 1280×720 with four
// tracks and a reference, and at 1920 wide with the DAW column as it opens.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, shot, sox, step, until } from './harness.mjs';

await run('mixer_master', async ({ studio, browser, errors, root, artifacts }) => {
  const stems = path.join(root, 'stems');
  fs.mkdirSync(stems, { recursive: true });
  for (const [i, name] of ['kick', 'snare', 'bass', 'keys'].entries()) {
    sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, `${name}.wav`), 'synth', '2', 'sine', String(60 * (i + 1))]);
  }
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: stems, name: 'four', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const record = path.join(root, 'record.wav');
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', record, 'synth', '2', 'sine', '80']);
  const reference = await studio.json('/api/app/reference', { method: 'POST', body: JSON.stringify({ file: record, offset_seconds: 0 }) });
  assert.equal(reference.status, 200, JSON.stringify(reference.body));

  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  await page.click('.tab-group-daw .tab[data-tab="mixer"]');
  await page.waitForSelector('.reference-strip', { timeout: 30000 });

  // Where the master strip and the tracks lie, in the window and the mixer.
  const layout = () =>
    page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const mixer = box(document.querySelector('.mixer'));
      const master = box(document.querySelector('.strip[data-target="master"]'));
      const group = box(document.querySelector('.master-group'));
      const tracks = document.querySelector('.mixer-tracks') ?? document.querySelector('.mixer');
      return {
        inside: master.left >= mixer.left && master.right <= mixer.right && master.right <= innerWidth,
        atRight: mixer.right - group.right,
        scrolls: tracks.scrollWidth > tracks.clientWidth,
        // The tracks show only left of the master group (past it they are
        // clipped by their scrolling area).
        clear: tracks.classList.contains('mixer') ? group.right <= mixer.right : box(tracks).right <= group.left,
        master: [master.left, master.right],
        mixer: [mixer.left, mixer.right],
      };
    });
  for (const [width, height] of [[1280, 720], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => (document.querySelector('.mixer-tracks') ?? document.querySelector('.mixer')).scrollTo({ left: 0 }));
    const start = await layout();
    assert.ok(start.inside, `at ${width}×${height} the master strip lies inside the mixer: ${JSON.stringify(start)}`);
    assert.ok(start.atRight >= 0 && start.atRight < 40, `at ${width}×${height} the master group is at the mixer's right edge: ${JSON.stringify(start)}`);
    assert.ok(start.clear, `no track lies over the master: ${JSON.stringify(start)}`);
    await shot(page, artifacts, `mixer-${width}x${height}`);
    if (start.scrolls) {
      await page.evaluate(() => (document.querySelector('.mixer-tracks') ?? document.querySelector('.mixer')).scrollTo({ left: 1e6 }));
      const end = await layout();
      assert.deepEqual(end.master, start.master, 'the tracks scroll and the master stays');
      assert.ok(end.clear, `scrolled, no track lies over the master: ${JSON.stringify(end)}`);
    }
    step(`at ${width}×${height} the Master strip is pinned at the mixer's right edge${start.scrolls ? ', the tracks scrolling beside it' : ''}`);
  }
  await until('the window at 1280×720 again', async () => {
    await page.setViewportSize({ width: 1280, height: 720 });
    return (await layout()).scrolls;
  });
  await shot(page, artifacts, 'mixer-1280x720-four-tracks');
});
