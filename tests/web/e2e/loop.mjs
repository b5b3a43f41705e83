// A producer's pass through the DAW column against a real studio: point at
// and loop a section, hear a mute in the next take, zoom and drag across
// the tracks, arrange the song against its record, with no error on the
// page's console at any point.
//
// The loop's takes are the studio's own: each is a plan of the looped bars
// rendered by POST /api/app/plan/render from the sox-made stems, fetched
// from its /media/plan URL and decoded and scheduled in Chromium.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, shot, sox, step, until, watchConsole } from './harness.mjs';

const TEMPO = 120; // a bar is 2 s
const BAR = 2;

// Pixels of the arrangement canvas at CSS coordinates.
async function pixel(page, x, y) {
  return page.$eval(
    '.arrangement-canvas',
    (canvas, [px, py]) => {
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      const d = canvas.getContext('2d').getImageData(Math.round(px * ratio), Math.round(py * ratio), 1, 1).data;
      return [d[0], d[1], d[2]];
    },
    [x, y],
  );
}

await run('loop', async ({ studio, browser, errors, root, artifacts }) => {
  const stems = path.join(root, 'stems');
  fs.mkdirSync(stems, { recursive: true });
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, 'kick.wav'), 'synth', '8', 'sine', '60', 'vol', '0.5']);
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, 'bass.wav'), 'synth', '8', 'sawtooth', '55', 'vol', '0.3']);
  const record = path.join(root, 'record.wav');
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', record, 'synth', '8', 'sine', '60', 'vol', '0.5']);
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: stems, name: 'loops', tempo: TEMPO, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const set = await studio.json('/api/app/reference', { method: 'POST', body: JSON.stringify({ file: record, offset_seconds: 0 }) });
  assert.equal(set.status, 200, JSON.stringify(set.body));
  const session = (await studio.json('/api/app/session')).body;
  session.sections = [
    { id: 's1', name: 'intro', kind: 'intro', start_bar: 0, end_bar: 2, source: 'stems' },
    { id: 's2', name: 'drop', kind: 'drop', start_bar: 2, end_bar: 4, source: 'stems' },
  ];
  const saved = await studio.json('/api/app/file', { method: 'PUT', body: JSON.stringify({ path: 'session.json', source: JSON.stringify(session) }) });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  const rendered = await studio.json('/api/app/render', { method: 'POST', body: JSON.stringify({ keep: 'all' }) });
  assert.equal(rendered.status, 200, JSON.stringify(rendered.body));
  await until('the render to finish', async () => (await studio.json('/api/app/renders')).body?.length > 0, 120000);

  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  const plans = [];
  const takes = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/app/plan/render')) plans.push(JSON.parse(r.postData()).source);
  });
  page.on('response', (r) => {
    if (new URL(r.url()).pathname.startsWith('/media/plan/')) takes.push(r.status());
  });

  await openWorkbench(page, studio);
  await page.waitForSelector('.arrangement-canvas', { timeout: 30000 });
  await until('the canvas to be drawn', async () => (await page.$eval('.arrangement-canvas', (c) => c.height)) > 0);
  const zoomOf = async () => Number((await page.locator('.arrangement .zoom').innerText()).replace(' px/s', ''));
  const fitted = await zoomOf();
  const box = await page.locator('.arrangement-canvas').boundingBox();

  // The overviews: the render's waveform is drawn from its peaks.
  await until('the render lane to show its waveform', async () => {
    const [r, g, b] = await pixel(page, 1 * fitted, 100 + 28);
    return !(r === 26 && g === 26 && b === 26);
  });
  step('the render overview draws its peaks');

  // Double-click on the drop loops it.
  const dropX = box.x + 5 * fitted;
  await page.mouse.dblclick(dropX, box.y + 33);
  const chip = page.locator('.titlebar .chip.loop');
  await until('the loop to play', async () => (await chip.isVisible()) && (await chip.innerText()) === '⟳ drop · bars 3–4', 30000);
  assert.match(plans[0], /^plan loop\nrange bars 3-4\npreroll 2s\npass loop\n {2}play loop\n?$/);
  assert.ok(takes.length >= 1 && takes.every((status) => status === 200), `the take's audio is fetched (${takes})`);
  const clock = async () => {
    const [m, s] = (await page.locator('.titlebar .clock').innerText()).split(':');
    return Number(m) * 60 + Number(s);
  };
  await until('the clock inside the loop', async () => {
    const t = await clock();
    return t >= 4 && t < 8;
  });
  // The loop's bars are shaded over the lanes; the intro's are not.
  const inside = await pixel(page, 6 * fitted, 44 + 40);
  const outside = await pixel(page, 1 * fitted, 44 + 40);
  assert.notDeepEqual(inside, outside, `the loop is shaded (${inside} against ${outside})`);
  step('a double-click on a section loops it: the chip, the shading and the clock inside its bars');
  await shot(page, artifacts, 'loop');

  // A mute while the loop plays is heard in the next take.
  const kick = session.tracks.find((t) => t.name === 'kick');
  await page.click(`.row-head.track:has-text("kick") button[title="Mute"]`);
  await until('a new take after the mute', async () => plans.length >= 2, 30000);
  await until('the take to be in', async () => (await chip.innerText()) === '⟳ drop · bars 3–4');
  assert.equal((await studio.json('/api/app/session')).body.tracks.find((t) => t.id === kick.id).mute, true);
  const t1 = await clock();
  await page.waitForTimeout(600);
  const t2 = await clock();
  assert.ok(t2 >= 4 && t2 < 8 && t1 >= 4 && t1 < 8, `the loop goes on inside its bars (${t1}, ${t2})`);
  step('a mute renders a new take and the loop goes on');

  // L with nothing pointed at stops the loop.
  await page.keyboard.press('l');
  await until('the loop to stop', async () => !(await chip.isVisible()));
  step('L with nothing pointed at stops the loop');

  // Ctrl with the wheel zooms around the mouse; "Whole song" fits again.
  await page.mouse.move(box.x + 200, box.y + 120);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await until('the zoom', async () => Math.abs((await zoomOf()) - fitted * 1.2) < 0.11);
  await page.click('.arrangement button:text-is("Whole song")');
  await until('the whole song', async () => (await zoomOf()) === fitted);
  step('Ctrl and the wheel zoom by 1.2; Whole song fits the song again');

  // A drag across both tracks points at the bars it covers; L loops them.
  await page.mouse.move(box.x + 0.5 * fitted, box.y + 156 + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + 2 * fitted, box.y + 156 + 30, { steps: 4 });
  await page.mouse.move(box.x + 3.5 * fitted, box.y + 192 + 20, { steps: 4 });
  await page.mouse.up();
  await until('the pointer chip', async () => (await page.locator('.pointer-chip').innerText()).startsWith('☞ 2 tracks · bars 1–2'));
  await page.keyboard.press('l');
  await until('the pointed bars to loop', async () => (await chip.isVisible()) && (await chip.innerText()).startsWith('⟳ 2 tracks · bars 1–2 · bars 1–2'));
  await page.keyboard.press('Escape');
  await until('the pointer to clear', async () => (await page.locator('.pointer-chip').innerText()) === '');
  await page.keyboard.press('Space');
  await until('Space to stop the loop', async () => !(await chip.isVisible()));
  step('a drag across the tracks points at their bars, L loops them, Esc clears the pointer, Space stops');
  await shot(page, artifacts, 'loop-pointed');
  // The mixer's strips read the render's figures; the reference strip sets
  // the record beside the render.
  await page.click('.tab-group-daw .tab[data-tab="mixer"]');
  await page.waitForSelector('.strip[data-target="master"] .strip-figures');
  const masterFigures = await page.locator('.strip[data-target="master"] .strip-figures').innerText();
  assert.match(masterFigures, /^I -?\d+\.\d LUFS\nTP -?\d+\.\d dBTP\nLRA -?\d+\.\d LU\ncrest -?\d+\.\d dB$/);
  await until('the reference strip measured', async () => (await page.locator('.reference-strip [data-figure="I"]').count()) === 1, 60000);
  assert.match(await page.locator('.reference-strip [data-figure="I"]').innerText(), /^I -?\d+\.\d \((\+|-)?\d+\.\d\)$/);
  assert.match(await page.locator('.reference-strip [data-figure="centr"]').innerText(), /^centr \d+ \((\+|-)?\d+\)$/);
  step(`the mixer shows the render's figures (${masterFigures.replaceAll('\n', ', ')}) and the reference against them`);
  await shot(page, artifacts, 'mixer-figures');
  await page.click('.tab-group-daw .tab[data-tab="arrangement"]');

  // Arrange against the record (last: it rewrites the sections).
  await page.click('.arrangement button:text-is("Arrange as the record")');
  await until('the arrangement', async () => /\d+ bars · stems \d+ · \d+ repeat\(s\)/.test(await page.locator('.arrange-status').innerText()), 120000);
  step(`the song is arranged against its record: ${await page.locator('.arrange-status').innerText()}`);
  await shot(page, artifacts, 'arranged');
});
