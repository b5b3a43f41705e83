// The Examples tab against a real studio: sox-made drum loops are added
// through the file chooser and by a drop, a region is marked by dragging,
// kicks are tapped, the studio suggests hits, a part of the mix is matched
// against the region and the proposal applied; the marks are still there
// after a reload, and a save the studio refuses keeps the edit on screen
// with the studio's reason.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeLoop, newPage, openWorkbench, run, shot, sox, step, until, waitForOutput } from './harness.mjs';

function makeSongStems(folder) {
  fs.mkdirSync(folder, { recursive: true });
  makeLoop(path.join(folder, 'drums.wav'), 12, 48000);
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(folder, 'bass.wav'), 'synth', '12', 'sawtooth', '55', 'vol', '0.3']);
}

await run('examples', async ({ studio, browser, errors, root, artifacts }) => {
  makeSongStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'song', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const loop = path.join(root, 'loop.wav');
  makeLoop(loop, 4);
  const dropped = path.join(root, 'second.wav');
  makeLoop(dropped, 2);
  const examples = async () => (await studio.json('/api/app/examples')).body;

  // Every console error fails the run, except the one failed request the
  // last step provokes on purpose.
  let refusedSave = false;
  const page = await newPage(browser, errors);
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (refusedSave && /\/api\/app\/examples\/[^/]+\/notes$/.test(m.location()?.url ?? '')) return;
    errors.push(`console: ${m.text()}`);
  });
  await openWorkbench(page, studio);
  await page.click('.activitybar button[title^="Examples:"]');
  await page.waitForSelector('.examples-view', { timeout: 30000 });
  const chooser = page.locator('.example-chooser');
  await until('the empty chooser', async () => (await chooser.innerText()) === 'no examples yet: drop audio files here');
  assert.equal(
    await page.locator('.example-details').innerText(),
    'Drop a reference track (WAV, MP3, FLAC, OGG, M4A) anywhere on the studio, then mark its regions and hits here.',
  );
  assert.equal(
    await page.locator('.example-help').innerText(),
    'Drag across the waveform to mark a region · click to play from there · while it plays, tap K S H C P to mark a kick, snare, hat, clap or other hit · Space plays or stops · Del removes what is selected',
  );
  step('without examples the tab says how to add one');

  await page.setInputFiles('.example-files', loop);
  await waitForOutput(page, /adding loop\.wav…[\s\S]*example added: loop\.wav \(4\.0 s\)/);
  await until('the example to open', async () => (await chooser.innerText()) === 'loop.wav · 0 region(s) · 0 hits');
  assert.equal(await page.locator('.example-info').innerText(), '4.0 s · 44.1 kHz');
  assert.equal(
    await page.locator('.example-details .example-hint').innerText(),
    'Click a region (the coloured band under the waveform) to name it, play it, find its hits or match it.',
  );
  step('a file added through the chooser opens');

  // A drop anywhere on the studio adds the file the same way and opens it.
  const bytes = fs.readFileSync(dropped).toString('base64');
  const transfer = await page.evaluateHandle((data) => {
    const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([raw], 'second.wav', { type: 'audio/wav' }));
    return dt;
  }, bytes);
  await page.dispatchEvent('.activitybar', 'drop', { dataTransfer: transfer });
  await waitForOutput(page, /example added: second\.wav \(2\.0 s\)/);
  await until('the dropped example to open', async () => (await page.locator('.example-chooser option:checked').innerText()) === 'second.wav · 0 region(s) · 0 hits');
  assert.equal((await examples()).length, 2);
  const question = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.message()); void d.accept(); }));
  await page.click('.example-remove');
  assert.equal(await question, 'Remove second.wav and its marks from the project?');
  await until('the first example to open again', async () => (await chooser.innerText()) === 'loop.wav · 0 region(s) · 0 hits');
  assert.deepEqual((await examples()).map((x) => x.name), ['loop.wav']);
  step('a dropped file is added and opens; removing it asks first');

  // Drag across the waveform: a "drums" region, selected.
  const canvas = page.locator('.example-canvas');
  // Where a time of the example is in a lane of the canvas, as the canvas
  // is now (the tab scrolls as the match result grows under it).
  const spot = async (seconds, lane) => {
    await canvas.scrollIntoViewIfNeeded();
    const box = await canvas.boundingBox();
    const y = { wave: 18 + 65, regions: 18 + 130 + 12, hits: 18 + 130 + 24 + 10 }[lane];
    return [box.x + (seconds * (box.width - 8)) / 4, box.y + y];
  };
  const click = async (seconds, lane) => page.mouse.click(...(await spot(seconds, lane)));
  await page.mouse.move(...(await spot(0.9, 'wave')));
  await page.mouse.down();
  await page.mouse.move(...(await spot(1.5, 'wave')), { steps: 4 });
  await page.mouse.move(...(await spot(3.1, 'wave')), { steps: 4 });
  await page.mouse.up();
  await page.waitForSelector('.example-region');
  assert.equal(await page.locator('.region-label').inputValue(), 'drums');
  assert.match(await page.locator('.region-span').innerText(), /^0:00\.9–0:03\.1$/);
  await until('the region to be saved', async () => (await examples())[0].regions.length === 1);
  const saved = (await examples())[0].regions[0];
  assert.match(saved.id, /^r[0-9a-z]+$/);
  assert.deepEqual([saved.label, saved.alone, saved.note], ['drums', false, '']);
  step('dragging across the waveform marks a drums region');

  // K twice at the cursor: two kicks at the same moment. A click on the
  // waveform plays from there; Space stops it.
  const wrap = page.locator('.example-canvas-wrap');
  await until('the example audio', async () => (await wrap.getAttribute('data-audio')) === 'ready');
  const playing = async () => (await wrap.getAttribute('data-playing')) === 'true';
  await click(2, 'wave');
  await until('the example to play', playing);
  await page.keyboard.press('Space');
  await until('the example to stop', async () => !(await playing()));
  await page.keyboard.press('k');
  await page.keyboard.press('k');
  await until('the kicks to be saved', async () => (await examples())[0].hits.filter((h) => h.label === 'kick').length === 2);
  const kicks = (await examples())[0].hits;
  assert.equal(kicks[0].t, kicks[1].t);
  assert.ok(Math.abs(kicks[0].t - 2) < 0.05, `kicks at ${kicks[0].t}`);
  assert.equal(await page.locator('.marked-counts').innerText(), '2 kick');
  // S while it plays marks a snare where it plays, after the start.
  await click(2.5, 'wave');
  await until('the example to play', playing);
  await page.keyboard.press('s');
  await page.keyboard.press('Space');
  await until('the example to stop', async () => !(await playing()));
  await until('the snare to be saved', async () => (await examples())[0].hits.some((h) => h.label === 'snare'));
  const snare = (await examples())[0].hits.find((h) => h.label === 'snare');
  assert.ok(snare.t >= 2.5 && snare.suggested === false, `snare at ${snare.t}`);
  step('K tapped twice at one moment marks two kicks; S while playing marks a snare');

  // Find hits: suggestions arrive, the hand marks stay.
  await click(1.2, 'regions');
  await page.waitForSelector('.example-region');
  await page.click('.region-find');
  await waitForOutput(page, /suggested (\d+) hits? in "drums": \d+ kick, \d+ snare, \d+ hat/);
  const afterFind = await until('the suggestions to be saved', async () => {
    const hits = (await examples())[0].hits;
    return hits.some((h) => h.suggested) ? hits : null;
  });
  assert.equal(afterFind.filter((h) => !h.suggested && h.label === 'kick').length, 2);
  assert.equal(afterFind.filter((h) => !h.suggested && h.label === 'snare').length, 1);
  assert.ok(afterFind.filter((h) => h.suggested).every((h) => h.t >= 0.9 - 1e-6 && h.t <= 3.1 + 1e-6));
  assert.match((await page.locator('.example-hit-counts').innerText()).replace(/\s+/g, ' '), /^2 kick, 1 snare · \d+ suggested/);
  step('Find hits adds suggestions inside the region and keeps the hits marked by hand');

  // The match form: the drum region presets the drum bus when there is one.
  const session = (await studio.json('/api/app/session')).body;
  const target = session.buses.some((b) => b.id === 'drums') ? 'bus:drums' : 'master';
  await page.click('.region-match');
  await page.waitForSelector('.match-form');
  assert.equal(await page.locator('.match-target').inputValue(), target);
  assert.equal(await page.locator('.match-explanation').innerText(), 'In a full mix, comparing by hits reads the moments the drums dominate.');
  assert.deepEqual(await page.locator('.match-by option').allInnerTexts(), ['the whole region', ...['kick', 'snare', 'hat', 'clap', 'perc'].filter((l) => afterFind.some((h) => h.label === l)).map((l) => `its ${l} hits`)]);
  await page.fill('.match-from', 'soon');
  await page.click('.match-run');
  await until('the bad span to be told', async () => (await page.locator('.match-status').innerText()) === 'match: write the part of your mix as m:ss to m:ss');
  await page.fill('.match-from', '0:02');
  await page.fill('.match-to', '0:05');
  await page.click('.match-run');
  await until('the match to run', async () => ['rendering and measuring…', ''].includes(await page.locator('.match-status').innerText()));
  await page.waitForSelector('.match-heading', { timeout: 120000 });
  assert.equal(await page.locator('.match-heading').innerText(), `${target} against drums`);
  assert.match(await page.locator('.match-distance').innerText(), /^shape distance -?\d+\.\d dB → -?\d+\.\d dB$/);
  assert.equal(await page.locator('.band-chart polyline').count(), 3);
  assert.deepEqual(await page.locator('.band-chart text').allTextContents().then((t) => t.filter((x) => !x.endsWith('dB'))), ['50', '100', '250', '500', '1k', '2.5k', '5k', '10k']);
  assert.deepEqual(await page.locator('.match-figures th:first-child').allInnerTexts(), ['', 'reference', 'yours', 'proposal']);
  assert.equal(await page.locator('.match-hear').innerText(), 'Hear it: reference → yours → proposal → whole mix');
  await shot(page, artifacts, 'examples-match');
  step('the match form measures the part of the mix against the region');

  // The audition plays with the plan player; playing the example stops it.
  const chip = page.locator('.titlebar .chip.plan');
  await page.click('.match-hear');
  await until('the audition to play', async () => (await chip.isVisible()) && (await chip.locator('.plan-text').innerText()).startsWith(`▶ ${target} against drums`), 30000);
  await click(1, 'wave');
  await until('the example to play', playing);
  await until('the audition to stop', async () => !(await chip.isVisible()));
  await page.keyboard.press('Space');
  await until('the example to stop', async () => !(await playing()));
  step('Hear it plays the audition; playing the example stops it');

  const inserts = await page.locator('.match-inserts li').count();
  const apply = page.locator('.match-apply');
  if (inserts === 0) {
    assert.equal(await apply.isDisabled(), true);
    step('nothing to apply: Apply to the mix is disabled');
  } else {
    const owner = (s) => (target === 'master' ? s.master : s.buses.find((b) => `bus:${b.id}` === target));
    const before = owner(session).inserts.length;
    const asked = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.message()); void d.accept(); }));
    await apply.click();
    assert.equal(await asked, `Add ${inserts} insert(s) to ${target}?`);
    await waitForOutput(page, new RegExp(`applied the match to ${target}: ${inserts} insert\\(s\\); render \\(F5\\) to hear the whole song`));
    const after = (await studio.json('/api/app/session')).body;
    assert.equal(owner(after).inserts.length, before + inserts);
    step('Apply to the mix adds the proposed inserts after asking');
  }

  // A click in the hit lane picks the hit there; Delete removes it. A
  // region marked and deleted leaves the hits under it.
  const handKicks = async () => (await examples())[0].hits.filter((h) => h.label === 'kick' && !h.suggested).length;
  await click(kicks[0].t, 'hits');
  await page.waitForSelector('.example-hit');
  assert.match(await page.locator('.hit-time').innerText(), /^hit at \d\.\d{3} s$/);
  const picked = await page.locator('.hit-label').inputValue();
  const hitsBefore = (await examples())[0].hits.length;
  await page.keyboard.press('Delete');
  await until('the hit to go', async () => (await examples())[0].hits.length === hitsBefore - 1);
  if (picked === 'kick') assert.equal(await handKicks(), 1);
  await page.mouse.move(...(await spot(1.8, 'regions')));
  await page.mouse.down();
  await page.mouse.move(...(await spot(3.5, 'regions')), { steps: 4 });
  await page.mouse.up();
  await until('the second region', async () => (await examples())[0].regions.length === 2);
  await page.click('.region-delete');
  await until('the second region to go', async () => (await examples())[0].regions.length === 1);
  assert.equal((await examples())[0].hits.length, hitsBefore - 1);
  step('a hit is picked and deleted; deleting a region keeps its hits');

  // The marks are the studio's: a reload shows them again.
  const hitCount = (await examples())[0].hits.length;
  await page.reload();
  await page.waitForSelector('.workbench .tree-row', { timeout: 30000 });
  await page.click('.activitybar button[title^="Examples:"]');
  await until('the marks after a reload', async () => (await page.locator('.example-chooser').innerText().catch(() => '')) === `loop.wav · 1 region(s) · ${hitCount} hits`);
  await until('the example audio', async () => (await wrap.getAttribute('data-audio')) === 'ready');
  step('the marks are still there after a reload');

  // The example goes away behind the page's back: the next save is
  // refused, and the edit stays on screen with the studio's reason.
  const slug = (await examples())[0].slug;
  assert.equal((await studio.json(`/api/app/examples/${slug}/delete`, { method: 'POST', body: '{}' })).status, 200);
  refusedSave = true;
  await canvas.focus();
  await page.keyboard.press('h');
  await until('the refusal', async () => (await page.locator('.example-save-error').innerText()) === 'marks not saved: no such example');
  assert.equal(await page.locator('.example-chooser option:checked').innerText(), `loop.wav · 1 region(s) · ${hitCount + 1} hits`);
  await waitForOutput(page, /example marks not saved: no such example/);
  step('a refused save keeps the edit on screen with the error');

  // The removed example's marks have nowhere to go: another example opens.
  await page.setInputFiles('.example-files', dropped);
  await until('the new example to open', async () => (await page.locator('.example-chooser option:checked').innerText()) === 'second.wav · 0 region(s) · 0 hits');
  assert.equal(await page.locator('.example-save-error').innerText(), '');
  step('after the example is gone another one opens');
});
