// One player sounds at a time, on one audio context at the session's rate
// that rests while nothing plays. An example's region loop is started by
// its button and stopped by it again, by the title bar's Stop, by any other
// player starting (the loop key's looper, the pad) and by leaving its tab.
// The session here is at 44.1 kHz, not the browser's usual 48 kHz.

import assert from 'node:assert/strict';
import { addLoopExample, importStems, keepMade, newPage, openWorkbench, run, shot, step, until, waitForOutput, watchConsole } from './harness.mjs';

const RATE = 44100;

await run('players', async ({ studio, browser, errors, root, artifacts }) => {
  await importStems(studio, root, 'one', RATE);
  const slug = await addLoopExample(studio, root, 4);
  const region = { id: 'r1', start: 1, end: 2, label: 'drums', alone: false, note: '' };
  const notes = await studio.json(`/api/app/examples/${slug}/notes`, { method: 'PUT', body: JSON.stringify({ regions: [region], hits: [] }) });
  assert.equal(notes.status, 200, JSON.stringify(notes.body));

  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  // Every audio context the page makes, to count them and read their state.
  await keepMade(page, 'AudioContext', 'audioContexts');
  const contexts = () => page.evaluate(() => window.audioContexts.filter((c) => c.state !== 'closed').map((c) => [c.sampleRate, c.state]));
  // The one context runs (a context starts running a moment after it is
  // told to).
  const playingAlone = (who) =>
    until(`${who} to play on the one context`, async () => JSON.stringify(await contexts()) === JSON.stringify([[RATE, 'running']]));
  const resting = async (what) => {
    await until(`the audio to rest ${what}`, async () => (await contexts()).every(([, state]) => state === 'suspended'));
    const open = await contexts();
    assert.ok(open.length <= 1, `one audio context at most ${what}: ${JSON.stringify(open)}`);
    assert.ok(open.every(([rate]) => rate === RATE), `the context runs at the session's rate ${what}: ${JSON.stringify(open)}`);
  };
  await openWorkbench(page, studio);
  await page.click('.activitybar button[title^="Examples:"]');
  const wrap = page.locator('.example-canvas-wrap');
  await until('the example audio', async () => (await wrap.getAttribute('data-audio')) === 'ready');
  await resting('with the example read but not playing');

  // The region lane, at the region's middle (the whole file fits the
  // canvas less 8 px).
  const canvas = page.locator('.example-canvas');
  const box = await canvas.boundingBox();
  await page.mouse.click(box.x + (1.5 * (box.width - 8)) / 4, box.y + 18 + 130 + 12);
  const button = page.locator('.region-loop');
  const looping = async () => (await wrap.getAttribute('data-playing')) === 'true' && (await button.innerText()) === 'Stop loop';
  const stopped = async () => (await wrap.getAttribute('data-playing')) === 'false' && (await button.innerText()) === 'Play loop';
  const playLoop = async () => {
    await button.click();
    await until('the region to loop', looping);
    await playingAlone('the loop');
  };

  // What stops the example's loop, each in turn.
  const STOPPERS = [
    ['its own button again', () => button.click()],
    ["the title bar's Stop", () => page.click('.titlebar button[title="Stop"]')],
    ['the loop key starting the looper', () => page.keyboard.press('l')],
    ['leaving its tab', () => page.click('.tab-group-centre .tab[data-tab="chat"]')],
  ];
  for (const [what, stop] of STOPPERS) {
    await page.click('.tab-group-centre .tab[data-tab="examples"]');
    await playLoop();
    await stop();
    // Back on the tab (a no-op but after leaving it) to read the example.
    await page.click('.tab-group-centre .tab[data-tab="examples"]');
    await until(`the loop to stop on ${what}`, stopped);
    const loopChip = page.locator('.titlebar .chip.loop');
    if (await loopChip.isVisible()) {
      // The looper took over: it sounds alone, and Stop ends it too.
      await page.click('.titlebar button[title="Stop"]');
      await until('the looper to stop', async () => !(await loopChip.isVisible()));
    }
    await resting(`once ${what} stopped it`);
    step(`the example's loop stops on ${what}, and the audio rests`);
  }

  // The pad plays through the same context: starting it stops the example.
  await page.click('.tab-group-centre .tab[data-tab="examples"]');
  await playLoop();
  await page.click('.activitybar button[title^="Effect pad"]');
  await page.waitForSelector('.pad-surface');
  await page.click('.pad button.pad-play');
  await until('the loop to stop when the pad plays', stopped);
  await waitForOutput(page, /looping \d+\.\d s/, 60000);
  await playingAlone('the pad');
  await shot(page, artifacts, 'pad-playing');
  await page.click('.pad button.pad-play');
  await resting('once the pad stopped');
  step('the pad plays on the same context and stops the example');
});
