// The Charts tab against a real studio: empty before any render, the chart
// of the newest render drawn when it arrives (with the reference's frames
// beside it), the history once there are two renders, the Renders view
// opening it on one render, a brush filtering the rows, Play selection and
// Export SVG.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, run, shot, skip, sox, step, until, watchConsole } from './harness.mjs';

const NOTHING_RENDERED = 'Nothing rendered yet. Render (F5) and the charts appear here.';
const NEEDS_TWO = 'Render at least twice to compare revisions.';
const SELECTED = /^(\d+) of (\d+) rows selected$/;

// The rows the one-render chart should hold: frames louder than -90 dB RMS.
function audible(frames) {
  return frames.rms_db.filter((v) => v > -90).length;
}

async function render(studio, count) {
  const started = await studio.json('/api/app/render', { method: 'POST', body: JSON.stringify({ keep: 'all' }) });
  assert.equal(started.status, 200, JSON.stringify(started.body));
  await until(`render number ${count}`, async () => (await studio.json('/api/app/renders')).body?.length === count, 120000);
}

// Drags across a view's plot from one fraction of its width to another,
// from just inside its top to past its bottom (the brush stops at the
// plot's edge), so a scatter's rectangle takes the whole height: the
// loudness of a test tone lies at the floor and near 0 LUFS.
async function brush(page, view, from, to) {
  const body = page.locator(`.charts-host .vistaro-panel[data-view="${view}"] .vistaro-panel-body`);
  const box = await body.boundingBox();
  assert.ok(box, `the ${view} view is drawn`);
  const left = box.x + 62;
  const width = box.width - 62 - 16;
  const top = box.y + 10;
  const height = box.height - 10 - 42;
  await page.mouse.move(left + width * from, top + 1);
  await page.mouse.down();
  await page.mouse.move(left + width * ((from + to) / 2), top + height + 20, { steps: 4 });
  await page.mouse.move(left + width * to, top + height + 20, { steps: 4 });
  await page.mouse.up();
  return left + width * from;
}

// The song time at a page x on the time view's axis, read from where its
// ticks "1.0" and "2.0" are drawn.
async function timeAt(page, x) {
  const ticks = await page.locator('.charts-host .vistaro-panel[data-view="time"] text').evaluateAll((texts) =>
    Object.fromEntries(
      texts
        .filter((t) => t.textContent === '1.0' || t.textContent === '2.0')
        .map((t) => {
          const r = t.getBoundingClientRect();
          return [t.textContent, r.left + r.width / 2];
        }),
    ),
  );
  assert.ok(ticks['1.0'] !== undefined && ticks['2.0'] !== undefined, `time ticks: ${JSON.stringify(ticks)}`);
  return 1 + (x - ticks['1.0']) / (ticks['2.0'] - ticks['1.0']);
}

await run('charts', async ({ studio, browser, errors, root, artifacts }) => {
  const status = await studio.json('/api/app/render/status');
  if (status.status === 404) skip('GET /api/app/render/status answers 404: this studio has no render routes yet');

  makeStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'drive', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const record = path.join(root, 'record.wav');
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', record, 'synth', '3', 'sine', '220', 'gain', '-6']);
  const set = await studio.json('/api/app/reference', { method: 'POST', body: JSON.stringify({ file: record, offset_seconds: 1 }) });
  assert.equal(set.status, 200, JSON.stringify(set.body));

  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  await openWorkbench(page, studio);
  // The charts get the width the DAW column would take.
  await page.click('.activitybar [title="Show or hide the DAW column"]');
  await page.click('.activitybar [title="Charts (vistaro)"]');
  const message = page.locator('.charts-message');
  await until('the empty state', async () => (await message.innerText().catch(() => '')) === NOTHING_RENDERED);
  assert.equal(await page.locator('.charts-export').isDisabled(), true);
  step('before any render the tab says how to get charts');

  // The chart follows the newest render while no revision was chosen.
  await render(studio, 1);
  const statusLine = page.locator('.charts-status');
  const heading = page.locator('.charts-host h2');
  await until('the chart of r0001', async () => /· r0001 against the reference$/.test(await heading.innerText().catch(() => '')), 30000);
  const frames = (await studio.json('/api/app/frames?rev=r0001')).body;
  const reference = (await studio.json('/api/app/reference/frames')).body;
  const rows = audible(frames) + audible(reference);
  await until(`"${rows} rows"`, async () => (await statusLine.innerText()) === `${rows} rows`);
  const views = await page.locator('.charts-host .vistaro-panel').evaluateAll((els) => els.map((e) => e.dataset.view));
  assert.deepEqual(views, ['time', 'source', 'loudness', 'tone', 'dominant', 'stereo', 'peaks', 'space']);
  step(`a new render is drawn at once: ${rows} rows of the render and the reference`);
  await shot(page, artifacts, 'one-render');

  await page.click('.charts-mode:text-is("Every render")');
  await until('the history asks for a second render', async () => (await message.innerText()) === NEEDS_TWO);
  assert.equal(await page.locator('.charts-revision').isVisible(), false, 'no revision chooser for the history');
  await render(studio, 2);
  await until('the history of two renders', async () => (await heading.innerText().catch(() => '')) === 'Render history (master)', 30000);
  await until('"2 rows"', async () => (await statusLine.innerText()) === '2 rows');
  step('every render: asks for a second render, then draws the history when it comes');
  await shot(page, artifacts, 'history');

  // The Renders view opens the one-render chart on the render it shows.
  await page.click('.activitybar button[data-view="renders"]');
  await page.click('.render-card[data-revision="r0001"] button:text-is("Charts")');
  await until('the chart of r0001 again', async () => /· r0001 against the reference$/.test(await heading.innerText().catch(() => '')), 30000);
  assert.equal(await page.locator('.charts-revision').inputValue(), 'r0001');
  assert.deepEqual(await page.locator('.charts-revision option').allInnerTexts(), ['r0002', 'r0001']);
  await until(`"${rows} rows" again`, async () => (await statusLine.innerText()) === `${rows} rows`);
  step('the Renders view opens the chart of its render, with the chooser on it');

  await page.locator('.charts-revision').selectOption('r0002');
  await until('the chart of r0002', async () => /· r0002 against the reference$/.test(await heading.innerText().catch(() => '')), 30000);
  await page.locator('.charts-revision').selectOption('r0001');
  await until('the chart of r0001 once more', async () => /· r0001 against the reference$/.test(await heading.innerText().catch(() => '')), 30000);
  step('the chooser draws the revision chosen');

  // A third render leaves a chosen revision alone.
  await render(studio, 3);
  await until('the chooser to list r0003', async () => (await page.locator('.charts-revision option').count()) === 3);
  assert.equal(await page.locator('.charts-revision').inputValue(), 'r0001');
  assert.match(await heading.innerText(), /· r0001 against the reference$/);
  step('a new render keeps the chosen revision on show');

  const brushStart = await timeAt(page, await brush(page, 'time', 0.3, 0.6));
  // Each move of the drag filters; the status settles on the last.
  let last = '';
  const selected = await until('the selection to settle in the status', async () => {
    const now = await statusLine.innerText();
    const settled = now === last ? SELECTED.exec(now) : null;
    last = now;
    if (!settled) await page.waitForTimeout(300);
    return settled;
  });
  assert.equal(Number(selected[2]), rows);
  assert.ok(Number(selected[1]) > 0 && Number(selected[1]) < rows, `a part of the rows: ${selected[0]}`);
  step(`brushing the time view: ${selected[0]}`);
  await shot(page, artifacts, 'brushed');

  // The brush begins well into the song: the player starts the render
  // there, not at its start.
  const clock = page.locator('.titlebar .clock');
  const seconds = (text) => text.split(':').reduce((m, s) => Number(m) * 60 + Number(s), 0);
  assert.equal(seconds(await clock.innerText()), 0);
  await page.click('.charts-play');
  const ab = page.locator('.titlebar button[title="A/B"]');
  await until('the player on r0001', async () => (await ab.innerText()) === 'render r0001');
  // The earliest row inside the brush, less 0.1 s (the clock shows tenths,
  // cut, not rounded).
  const rowTimes = (curves, shift) => curves.t.filter((_, i) => curves.rms_db[i] > -90).map((t) => t + shift);
  const times = [...rowTimes(frames, 0), ...rowTimes(reference, 1)].filter((t) => t >= brushStart).sort((a, b) => a - b);
  const expected = times[0] - 0.1;
  const first = await until('the clock to move', async () => seconds(await clock.innerText()) || null, 15000);
  assert.ok(first >= expected - 0.15 && first <= expected + 0.3, `playing starts at ${first} s, the selection at ${times[0]} s`);
  await until('the clock to run', async () => seconds(await clock.innerText()) > first, 15000);
  await page.click('.titlebar button[title="Stop"]');
  step(`Play selection plays the chosen render from ${first} s, the brush beginning at ${brushStart.toFixed(2)} s`);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('.charts-export')]);
  assert.equal(download.suggestedFilename(), 'r0001.svg');
  const file = path.join(artifacts, 'r0001.svg');
  await download.saveAs(file);
  const svg = fs.readFileSync(file, 'utf8');
  const parsed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    return { error: doc.querySelector('parsererror')?.textContent ?? null, root: doc.documentElement.localName, texts: doc.querySelectorAll('text').length };
  }, svg);
  assert.equal(parsed.error, null);
  assert.equal(parsed.root, 'svg');
  assert.ok(parsed.texts > 0, 'the drawing keeps its texts');
  step(`Export SVG downloads r0001.svg (${svg.length} characters, ${parsed.texts} texts)`);

  await page.click('.charts-mode:text-is("Every render")');
  await until('the history of three renders', async () => (await statusLine.innerText()) === '3 rows', 30000);
  const [history] = await Promise.all([page.waitForEvent('download'), page.click('.charts-export')]);
  assert.equal(history.suggestedFilename(), 'history.svg');
  step('the history exports as history.svg');

  // A fresh page: the Renders view's button opens the tab, loads it and
  // shows the render it was pressed on, not the newest.
  const second = await newPage(browser, errors);
  watchConsole(second, errors);
  await openWorkbench(second, studio);
  await second.click('.activitybar button[data-view="renders"]');
  await second.click('.render-card[data-revision="r0002"] button:text-is("Charts")');
  const secondHeading = second.locator('.charts-host h2');
  await until('the chart of r0002 on a fresh page', async () => /· r0002 against the reference$/.test(await secondHeading.innerText().catch(() => '')), 30000);
  assert.equal(await second.locator('.charts-revision').inputValue(), 'r0002');
  step('the Renders view opens the tab on its render the first time too');
});
