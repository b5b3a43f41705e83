// A plan played from its tab against a real studio: Play plan renders the
// passes, the Output tells how long that took, the title-bar chip follows
// the passes and their loops while the clock stays inside the plan's
// range, a pass that loops without end keeps looping, and the chip's stop,
// the loop key and Space each stop it. No error on the page's console.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, shot, sox, step, until, waitForOutput, watchConsole } from './harness.mjs';

const PLAN = `-- the bass, then without it
plan build
range 0:01 to 0:02

pass as it is
  play 2

pass no bass
  bass: mute
  play loop
`;

await run('plan', async ({ studio, browser, errors, root, artifacts }) => {
  const stems = path.join(root, 'stems');
  fs.mkdirSync(stems, { recursive: true });
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, 'kick.wav'), 'synth', '6', 'sine', '60', 'vol', '0.5']);
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, 'bass.wav'), 'synth', '6', 'sawtooth', '55', 'vol', '0.3']);
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: stems, name: 'plans', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const written = await studio.json('/api/app/file', { method: 'PUT', body: JSON.stringify({ path: 'plans/build.plan', source: PLAN }) });
  assert.equal(written.status, 200, JSON.stringify(written.body));

  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  const renders = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/app/plan/render')) renders.push(JSON.parse(r.postData()).source);
  });
  await openWorkbench(page, studio);
  await page.click('.tree-row[data-path="plans"]');
  await page.click('.tree-row.file[data-path="plans/build.plan"]');
  await page.waitForSelector('.file-tab[data-path="plans/build.plan"] .view-line', { timeout: 30000 });

  const chip = page.locator('.titlebar .chip.plan');
  const chipText = () => chip.locator('.plan-text').innerText();
  // Every text and tooltip the chip shows, as the page writes them (a
  // copy lasts a second: polling alone could miss one on a busy machine).
  await page.evaluate(() => {
    const shown = (window.planChipShown = []);
    const chip = document.querySelector('.titlebar .chip.plan');
    const text = chip.querySelector('.plan-text');
    new MutationObserver(() => {
      const now = `${text.textContent} ~ ${chip.title}`;
      if (shown.at(-1) !== now) shown.push(now);
    }).observe(chip, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  await page.click('.file-tab[data-path="plans/build.plan"] button:text-is("Play plan")');
  await until('the plan to play', async () => (await chip.isVisible()) && (await chipText()).startsWith('▶ build'), 120000);
  assert.deepEqual(renders, [PLAN]);
  await waitForOutput(page, /plan build: 2 passes rendered in \d+\.\d s/);
  step('Play plan renders the plan, tells how long it took and plays it');

  const clock = async () => {
    const [m, s] = (await page.locator('.titlebar .clock').innerText()).split(':');
    return Number(m) * 60 + Number(s);
  };
  await until('the endless pass to loop four times', async () => (await chipText()) === '▶ build · pass 2/2 “no bass” · loop 4', 20000);
  for (let i = 0; i < 5; i++) {
    const t = await clock();
    assert.ok(t >= 1 && t < 2.05, `the clock stays inside the plan's range (${t})`);
    await page.waitForTimeout(150);
  }
  const shown = (await page.evaluate(() => window.planChipShown)).filter((s) => s !== ' ~ ');
  const first = shown.findIndex((s) => s.startsWith('▶ build · pass 1/2 “as it is” · 1/2 ~ as it is — 0:01–0:02, 2×'));
  assert.deepEqual(shown.slice(0, 1), ['rendering build.plan… ~ '], shown.join(' | '));
  assert.ok(first > 0, shown.join(' | '));
  // The endless pass loops on while the clock is read: loops after the
  // fourth may be shown too, in order.
  const seen = shown.slice(first).map((s) => s.replace(/ ~ .*/, ''));
  const endless = (n) => `▶ build · pass 2/2 “no bass” · loop ${n}`;
  assert.deepEqual(seen.slice(0, 6), [
    '▶ build · pass 1/2 “as it is” · 1/2',
    '▶ build · pass 1/2 “as it is” · 2/2',
    endless(1), endless(2), endless(3), endless(4),
  ], shown.join(' | '));
  assert.deepEqual(seen.slice(6), seen.slice(6).map((_, i) => endless(5 + i)), shown.join(' | '));
  assert.match(shown.at(-1), / ~ no bass — 0:01–0:02, looped until stopped — bass: mute$/);
  step('the chip follows the passes and their loops with their summaries; the endless pass loops on inside the range');
  await shot(page, artifacts, 'plan-playing');

  // Each of these stops the plan; the plan is played again from the
  // report of a fresh render between them.
  const stoppers = [
    ['the chip’s stop button', () => chip.locator('button[title="Stop the plan"]').click()],
    ['Space', () => page.click('.titlebar .clock').then(() => page.keyboard.press('Space'))],
  ];
  for (const [what, stop] of stoppers) {
    if (!(await chip.isVisible())) {
      await page.click('.file-tab[data-path="plans/build.plan"] button:text-is("Play plan")');
      await until('the plan to play again', async () => (await chipText()).startsWith('▶ build'), 120000);
    }
    await stop();
    await until(`${what} to stop the plan`, async () => !(await chip.isVisible()));
    step(`${what} stops the plan`);
  }

  // The loop key stops the plan and loops instead.
  await page.click('.file-tab[data-path="plans/build.plan"] button:text-is("Play plan")');
  await until('the plan to play again', async () => (await chipText()).startsWith('▶ build'), 120000);
  await page.click('.titlebar .clock');
  await page.keyboard.press('l');
  await until('the loop key to stop the plan', async () => !(await chip.isVisible()));
  await until('the loop', async () => (await page.locator('.titlebar .chip.loop').isVisible()));
  step('the loop key stops the plan and starts the loop');
});
