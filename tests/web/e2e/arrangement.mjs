// The arrangement canvas: its lanes keep their heights (ruler 22, sections
// 22, reference 56, render 56, 36 per track) and sections show their
// kind's colour, both read back from the canvas's own pixels; the canvas
// and the tab strips take the keyboard: arrows point at clips and pick
// tabs.

import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { newPage, openWorkbench, run, shot, sox, step, until } from './harness.mjs';

// One bar of each kind, then one of a kind without a colour of its own.
const KINDS = [
  ['intro', [107, 114, 128]],
  ['build', [59, 130, 196]],
  ['drop', [217, 83, 79]],
  ['break', [63, 157, 107]],
  ['outro', [139, 107, 184]],
  ['end', [58, 58, 58]],
  ['verse', [85, 85, 85]],
];

await run('arrangement', async ({ studio, browser, errors, root, artifacts }) => {
  // Two stems of eight bars at 120 BPM.
  const stems = path.join(root, 'stems');
  fs.mkdirSync(stems, { recursive: true });
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, 'kick.wav'), 'synth', '16', 'sine', '60']);
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, 'bass.wav'), 'synth', '16', 'sawtooth', '55']);
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'song', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const session = (await studio.json('/api/app/session')).body;
  session.sections = KINDS.map(([kind], i) => ({ id: `s${i}`, name: kind, kind, start_bar: i, end_bar: i + 1, source: 'stems' }));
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
    return { borders, height: canvas.height / ratio };
  });
  const zoom = Number((await page.locator('.arrangement .zoom').innerText()).replace(' px/s', ''));
  const colours = await page.$eval(
    '.arrangement-canvas',
    (canvas, xs) => {
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      const g = canvas.getContext('2d');
      // Low in the sections lane, below the name.
      return xs.map((x) => [...g.getImageData(Math.round(x * ratio), Math.round((22 + 19) * ratio), 1, 1).data.slice(0, 3)]);
    },
    // 2 s a bar; the first pixel column of each bar is its grid line.
    KINDS.map((_, i) => Math.round((i * 2 + 0.25) * zoom)),
  );
  // Each lane ends in a one-pixel rule on its last row.
  assert.deepEqual(read.borders, [21, 43, 99, 155, 191, 227], `lane rules at ${read.borders}`);
  assert.equal(read.height, 228);
  step('the lanes are 22, 22, 56, 56 and 36 px per track');
  assert.deepEqual(colours, KINDS.map(([, rgb]) => rgb), 'each kind of section in its colour');
  step('sections are drawn in their kinds\' colours');

  const heads = await page.locator('.row-head').allInnerTexts();
  assert.match(heads[0], /^120 BPM · 0:16$/);
  assert.match(heads[1], /^7 sections$/);
  assert.match(heads[2], /★ Reference\s+none set/);
  assert.match(heads[3], /Master \(render\)\s+not rendered yet: F5/);
  step('the row heads name the song, the sections, the reference, the render and the tracks');
  await shot(page, artifacts, 'arrangement');

  // The canvas takes the focus, and the arrow keys point at the tracks'
  // parts (these tracks have no clips: each is one part).
  const chip = page.locator('.arrangement .pointer-chip');
  await page.focus('.arrangement-canvas');
  const pointed = async (key, label) => {
    await page.keyboard.press(key);
    await until(`${key} to point at ${label}`, async () => (await chip.innerText()).startsWith(`☞ ${label}`));
  };
  const [first, second] = (await studio.json('/api/app/session')).body.tracks.map((t) => t.name);
  await pointed('ArrowRight', `${first} · bars 1–8`);
  await pointed('ArrowDown', `${second} · bars 1–8`);
  await pointed('ArrowUp', `${first} · bars 1–8`);
  await page.keyboard.press('Escape');
  await until('Escape to stop pointing', async () => (await chip.innerText()).trim() === '');
  step('the arrangement takes the focus and the arrow keys point at the tracks');

  // The tab strips: the active tab takes the focus, the arrows pick the next.
  const focusedTab = () => page.evaluate(() => document.activeElement?.dataset?.tab ?? document.activeElement?.dataset?.panel ?? null);
  await page.focus('.tab-group-daw .tab.active');
  assert.equal(await focusedTab(), 'arrangement');
  await page.keyboard.press('ArrowRight');
  await until('the Mixer tab to be picked', async () => (await focusedTab()) === 'mixer' && (await page.locator('.tab-group-daw .tab.active').getAttribute('data-tab')) === 'mixer');
  await page.keyboard.press('ArrowLeft');
  await until('the Arrange tab to be picked again', async () => (await focusedTab()) === 'arrangement' && (await page.locator('.arrangement-canvas').isVisible()));
  await page.focus('.panel-tab.active');
  await page.keyboard.press('End');
  await until('the last panel to be picked', async () => (await focusedTab()) === 'output' && (await page.locator('.output').isVisible()));
  step('the tab strips take the focus and the arrow keys pick their tabs');
});
