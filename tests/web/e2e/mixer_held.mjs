// The mixer keeps what the producer holds: for each kind of news that
// redraws it (a session changed elsewhere, a render with its margins, the
// reference), a pan dragged through it lands where the pointer let go, and
// a fader stepped with the arrow keys keeps the keyboard focus, every step
// reaching the session.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { importStems, keepMade, newPage, openWorkbench, run, shot, sox, step, until } from './harness.mjs';

await run('mixer_held', async ({ studio, browser, errors, root, artifacts }) => {
  const project = await importStems(studio, root, 'held');
  // A target on the master, so a render brings margins to its strip.
  fs.mkdirSync(path.join(project, 'keltra'), { recursive: true });
  fs.writeFileSync(path.join(project, 'keltra', 'loud.klx'),
    'floor 0.01\n\nconstruct master {\n  stage mix\n  target {\n    integrated >= -16.0#0.01\n  }\n}\n');
  const saved = () => JSON.parse(fs.readFileSync(path.join(project, 'session.json'), 'utf8'));
  const trackId = (name) => saved().tracks.find((t) => t.name === name).id;
  const kick = trackId('kick');
  const bass = trackId('bass');
  const kickNow = () => saved().tracks.find((t) => t.id === kick);
  const strip = (id) => `.strip[data-target="track:${id}"]`;
  const post = async (route, body) => {
    const reply = await studio.json(route, { method: 'POST', body: JSON.stringify(body) });
    assert.equal(reply.status, 200, `${route}: ${JSON.stringify(reply.body)}`);
  };

  // Each kind of news, twice (round 0 during a drag, round 1 with a fader
  // focused): what brings it from the studio, and what the page shows once
  // it has redrawn for it.
  const records = [0, 1].map((round) => {
    const file = path.join(root, `record-${round}.wav`);
    sox(['-n', '-r', '48000', '-c', '2', '-b', '16', file, 'synth', '3', 'sine', '220', 'gain', String(-6 - 6 * round)]);
    return file;
  });
  const NEWS = [
    {
      what: 'a session changed elsewhere',
      bring: (round) => post('/api/app/session/patch', { ops: [{ op: 'set', target: `track:${bass}`, field: 'gain_db', value: -3 - round }] }),
      shown: async (round) => (await page.locator(`${strip(bass)} .gain-value`).innerText()) === `${(-3 - round).toFixed(1)} dB`,
    },
    {
      // The player takes the new render once the renders and then the
      // margins are read again (A/B names the latest render as soon as the
      // renders are read).
      what: 'a render and its margins',
      bring: () => post('/api/app/render', { keep: 'master' }),
      shown: async (round) =>
        (await page.locator('.titlebar .ab').innerText()) === `render r000${round + 1}` &&
        (await page.evaluate(() => window.audios[0]?.getAttribute('src') ?? '')).startsWith(`/media/bounce/r000${round + 1}/`),
    },
    {
      what: 'the reference (the project opened again)',
      bring: async (round) => {
        await post('/api/app/reference', { file: records[round], offset_seconds: 0 });
        await post('/api/app/projects/open', { name: 'held' });
      },
      shown: async () => {
        const measured = (await studio.json('/api/app/reference')).body?.measurements ?? [];
        const integrated = measured.find((m) => m.channel === 'loudness.integrated')?.value;
        if (typeof integrated !== 'number') return false;
        const figure = page.locator('.reference-strip .reference-figure[data-figure="I"]');
        return (await figure.count()) > 0 && (await figure.innerText()).startsWith(`I ${integrated.toFixed(1)}`);
      },
    },
  ];
  const redrawn = (news, round) => until(`the mixer to redraw for ${news.what}`, () => news.shown(round), 120000);

  const page = await newPage(browser, errors);
  // The file player's audio element, to read what it holds.
  await keepMade(page, 'Audio', 'audios');
  await openWorkbench(page, studio);
  await page.click('.tab-group-daw .tab[data-tab="mixer"]');
  await page.waitForSelector(strip(kick), { timeout: 30000 });

  let presses = 0;
  for (const [i, news] of NEWS.entries()) {
    // A pan dragged while the news arrives: the drag goes on and its end
    // reaches the session.
    const pan = page.locator(`${strip(kick)} .pan`);
    const box = await pan.boundingBox();
    const end = i % 2 === 0 ? 1 : -1;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + end * 10, y);
    await news.bring(0);
    await redrawn(news, 0);
    await page.mouse.move(box.x + box.width / 2 + end * box.width, y, { steps: 4 });
    await page.mouse.up();
    await until(`the dragged pan to reach ${end}`, () => kickNow().pan === end);
    step(`a pan dragged through ${news.what} lands where it was let go`);

    // A fader stepped from the keyboard before and after the news keeps
    // the focus, and every step counts.
    const fader = page.locator(`${strip(kick)} .fader`);
    await fader.focus();
    const mark = `focused-${i}`;
    await fader.evaluate((el, m) => (el.dataset.mark = m), mark);
    await page.keyboard.press('ArrowLeft');
    presses += 1;
    await until('the step to reach the session', () => Math.abs(kickNow().gain_db + presses / 10) < 1e-9);
    await news.bring(1);
    await redrawn(news, 1);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset?.mark ?? null), mark,
      `the fader keeps the focus through ${news.what}`);
    await page.keyboard.press('ArrowLeft');
    presses += 1;
    await until('the next step to reach the session', () => Math.abs(kickNow().gain_db + presses / 10) < 1e-9);
    step(`a fader stepped with the keys keeps the focus through ${news.what}`);
  }

  // Twenty steps in a row, faster than the studio answers: each one counts.
  for (let k = 0; k < 20; k++) await page.keyboard.press('ArrowLeft');
  presses += 20;
  await until(`the fader at ${-presses / 10} dB`, () => Math.abs(kickNow().gain_db + presses / 10) < 1e-9);
  await until('the read-out to agree', async () =>
    (await page.locator(`${strip(kick)} .gain-value`).innerText()) === `${(-presses / 10).toFixed(1)} dB`);
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('fader')), true);
  step('twenty arrow presses move the fader twenty steps');
  await shot(page, artifacts, 'mixer-held');
});
