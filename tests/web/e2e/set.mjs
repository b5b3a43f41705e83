// The Set tab against a real studio. A studio without the set routes shows
// the tab's own "not in this build yet" state, never a bare "not found".
// With them: a set is started, a sox-made track added by its path, a deck
// written into set.mix, the set rendered and played, and the canvas is
// 22 px + 58 px per deck + 8 px high; a second track of the same file name
// is listed, and hinted, under a name that reaches it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, shot, sox, step, until } from './harness.mjs';

await run('set', async ({ studio, browser, errors, root, artifacts }) => {
  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);
  const hasRoutes = (await studio.fetch('/api/app/sets')).status !== 404;
  await page.click('.activitybar button[title^="Set:"]');
  await page.waitForSelector('.set-view', { timeout: 30000 });
  const status = page.locator('.set-status');

  if (!hasRoutes) {
    await until('the empty state', async () => (await status.innerText()) === 'Set: not in this build yet.');
    assert.equal(await page.locator('.set-view button:text-is("Render set")').isDisabled(), true);
    assert.doesNotMatch(await page.locator('.set-view').innerText(), /not found/);
    step('without the set routes the tab says the set is not in this build yet');
    await shot(page, artifacts, 'set-empty');
    return;
  }

  await until('the first state', async () => /open a set|start a set/.test(await status.innerText()));
  // The live and MIDI panels wait for their routes, saying so.
  for (const [panel, title] of [['.live-panel', 'Live'], ['.midi-panel', 'MIDI out']]) {
    const route = panel === '.live-panel' ? '/api/app/live' : '/api/app/midi';
    if ((await studio.fetch(route)).status !== 404) continue;
    await until(`the ${title} panel`, async () => (await page.locator(panel).innerText()).replace(/\s+/g, ' ') === `${title} not in this build yet`);
  }
  page.once('dialog', (d) => d.accept('friday'));
  await page.click('.set-view button:text-is("New set")');
  await until('the new set', async () => (await status.innerText()) === 'started set friday; add tracks with their paths');
  step('a set is started');

  const file = path.join(root, 'groove.wav');
  sox(['-n', '-r', '44100', '-c', '2', '-b', '16', file, 'synth', '32', 'sine', '60', 'vol', '0.5']);
  await page.fill('.set-path', `"${file}"`);
  await page.click('.set-view button:text-is("Add track")');
  await until('the track', async () => /^added /.test(await status.innerText()), 120000);
  assert.equal(await page.locator('.set-track').count(), 1);
  step(`a track is added by its path: ${await status.innerText()}`);

  // The grid and markers edited by hand (the analysis of a plain tone has
  // little to find), then a deck that starts at the intro.
  page.once('dialog', (d) => d.accept('tempo=120 first=0, intro 1, drop1 9'));
  await page.click('.set-view .set-markers');
  await until('the markers', async () => (await status.innerText()) === 'groove: markers saved (marked as edited by hand)');
  const facts = () => page.locator('.set-track .dim').innerText();
  await until('the facts', async () => /^ ?not on a deck · 120\.00 BPM · .* · 16 bars · grid \d\.\d\d · edited$/.test(await facts()))
    .catch(async (e) => { throw new Error(`${e.message}: ${await facts()}`); });
  const edited = (await studio.json('/api/app/set')).body.tracks[0].analysis;
  assert.deepEqual(edited.markers.map((m) => [m.id, m.kind, m.start_bar]), [['intro', 'intro', 1], ['drop1', 'drop', 9]]);
  step('the grid and markers are edited by hand');

  await page.click('.set-editor .monaco-editor');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(`\ndeck a = "groove.wav"\nat bar 1 { a: start at a.intro }\n`);
  // A save the studio refuses keeps the edit on screen and says why.
  let refusals = 0;
  await page.route('**/api/app/set/source', (route) => {
    refusals++;
    return route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'the disk is full' }) });
  }, { times: 1 });
  await page.keyboard.press('Control+s');
  await until('the refusal', async () => (await status.innerText()) === 'save: the disk is full')
    .catch(async (e) => { throw new Error(`${e.message} (refusals served: ${refusals}): ${await status.innerText()}`); });
  assert.match((await page.locator('.set-editor .view-lines').innerText()).replaceAll('\u00a0', ' '), /deck a = "groove\.wav"/);
  step('a refused save keeps the edit on screen with the error');
  await page.keyboard.press('Control+s');
  await until('the save', async () => /^saved; /.test(await status.innerText()));
  step(`set.mix is saved: ${await status.innerText()}`);

  await until('the canvas with one deck', async () => (await page.$eval('.set-canvas', (c) => c.getBoundingClientRect().height)) === 22 + 58 + 8, 30000);
  // Read back from the canvas's own pixels, left of the bars: the ruler,
  // the deck's row and the foot, each in its own shade.
  const rows = await page.$eval('.set-canvas', (canvas) => {
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const column = canvas.getContext('2d').getImageData(Math.round(30 * ratio), 0, 1, canvas.height).data;
    const runs = [];
    for (let y = 0; y < canvas.height; y += Math.round(ratio)) {
      const rgb = `${column[y * 4]},${column[y * 4 + 1]},${column[y * 4 + 2]}`;
      if (runs.length && runs[runs.length - 1][0] === rgb) runs[runs.length - 1][1]++;
      else runs.push([rgb, 1]);
    }
    return runs;
  });
  assert.deepEqual(rows, [['37,37,38', 22], ['33,33,33', 58], ['30,30,30', 8]], `canvas rows ${JSON.stringify(rows)}`);
  step('the canvas is 22 px + 58 px per deck + 8 px high, read from its pixels');
  await page.click('.set-view button:text-is("Render set")');
  await until('the render', async () => /^rendered .*; playing$/.test(await status.innerText()), 120000);
  step(`the set renders and plays: ${await status.innerText()}`);
  await shot(page, artifacts, 'set');
  await page.click('.set-view button:text-is("Stop")');

  // The prompt: a bar number anchors it; the assistant's lines are
  // accepted only when they check, and then saved at the end of set.mix.
  // (The replies are staged: this studio has no assistant keys.)
  const timeline = (await studio.json('/api/app/set')).body.timeline;
  const bars = Math.max(8, timeline.length / timeline.bar_frames);
  const canvasBox = await page.locator('.set-canvas').boundingBox();
  await page.mouse.click(canvasBox.x + 40 + (8 / bars) * (canvasBox.width - 50), canvasBox.y + 10);
  await until('the anchor', async () => (await page.locator('.set-anchor').innerText()) === 'Prompt at bar 9');
  assert.equal(await page.locator('.set-bar').first().inputValue(), '9');
  const asked = [];
  const answers = [
    { text: 'at bar 9 { c: stop }', model: 'qwen', attempts: 3, timeline: null,
      check: { accepted: false, declarations: [], diagnostics: [{ severity: 'error', rule: 'deck', message: 'no deck c', remedy: 'declare deck c first', line: 1, column: 1 }] } },
    { text: '-- the drop\nat bar 9 { a: stop }', model: 'qwen', attempts: 1, timeline,
      check: { accepted: true, declarations: [], diagnostics: [] } },
  ];
  await page.route('**/api/app/set/prompt', (route) => {
    asked.push(JSON.parse(route.request().postData()));
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[asked.length - 1]) });
  });
  await page.fill('.set-request', 'stop the groove at the drop');
  await page.click('.set-view button:text-is("Ask")');
  await until('the refused proposal', async () => (await page.locator('.set-proposal-heading').innerText()) === 'the checker refuses it (qwen, 3 tries):');
  assert.equal(await page.locator('.set-proposal button:text-is("Accept")').isDisabled(), true);
  assert.match(await page.locator('.set-proposal').innerText(), /no deck c → declare deck c first/);
  assert.deepEqual(asked[0], { request: 'stop the groove at the drop', at: 'bar 9' });
  await page.click('.set-view button:text-is("Ask")');
  await until('the proposal that checks', async () => (await page.locator('.set-proposal-heading').innerText()) === 'checks (qwen)');
  await page.click('.set-proposal button:text-is("Accept")');
  await until('the accepted lines saved', async () => /at bar 1 \{ a: start at a\.intro \}\n-- the drop\nat bar 9 \{ a: stop \}\n$/.test((await studio.json('/api/app/set')).body.source));
  step('a bar anchors the prompt; a refused proposal cannot be accepted; an accepted one is saved at the end');

  // Another folder's groove.wav: both are listed under names that reach
  // them (their ids now), and the hint writes the new one's.
  const other = path.join(root, 'b', 'groove.wav');
  fs.mkdirSync(path.dirname(other), { recursive: true });
  sox(['-n', '-r', '44100', '-c', '2', '-b', '16', other, 'synth', '32', 'sine', '90', 'vol', '0.5']);
  await page.fill('.set-path', other);
  await page.click('.set-view button:text-is("Add track")');
  await until('the second groove', async () => (await page.locator('.set-track').count()) === 2, 120000);
  await until('its hint', async () => /Put it on a deck: deck x = "groove-2"$/.test(await status.innerText()))
    .catch(async (e) => { throw new Error(`${e.message}: ${await status.innerText()}`); });
  assert.deepEqual(await page.locator('.set-track-name').allInnerTexts(), ['groove', 'groove-2']);
  assert.equal(await page.locator('.set-track-name').nth(1).getAttribute('title'), other);
  step(`two folders' groove.wav are listed as groove and groove-2: ${await status.innerText()}`);
});
