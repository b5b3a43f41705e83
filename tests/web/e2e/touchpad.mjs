// The touchpad stream of a real studio in headless Chromium: the studio
// plays a scripted touchpad (SORVANI_TOUCHPAD_SCRIPT), two EventSources
// opened with the token only in the query (`?t=`) both get the device
// report and then the same frames; the pad panel grabbing the touchpad
// reads the same stream and names the device. The studio's log never
// holds the token.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, step, tempFolder, until } from './harness.mjs';

// Set before the studio starts, which inherits it: a Synaptics pad of two
// slots, 101.6 x 50.8 mm, whose fingers come 400 to 600 ms after its
// reader starts.
const scriptFolder = tempFolder('touchpad-script');
const scriptFile = path.join(scriptFolder, 'touchpad.json');
const axes = (collection, sized) => [
  { page: 1, usage: 48, collection, logical: [0, 1000], ...(sized ? { physical: [0, 400], units: 19, exponent: 14 } : {}) },
  { page: 1, usage: 49, collection, logical: [0, 500], ...(sized ? { physical: [0, 200], units: 19, exponent: 14 } : {}) },
];
fs.writeFileSync(
  scriptFile,
  JSON.stringify({
    devices: [
      {
        handle: 65603,
        vendor: 0x06cb,
        values: [...axes(1, true), ...axes(2, false)],
        buttons: [
          { page: 13, usage: 66, collection: 1 },
          { page: 13, usage: 66, collection: 2 },
        ],
      },
    ],
    reports: [
      { at_ms: 400, device: 65603, contacts: [{ collection: 1, x: 250, y: 100, id: 3 }, { collection: 2, x: 0, y: 0, id: 4, tip: false }] },
      { at_ms: 500, device: 65603, contacts: [{ collection: 1, x: 500, y: 250, id: 3 }, { collection: 2, x: 1000, y: 500, id: 4 }] },
      { at_ms: 600, device: 65603, contacts: [{ collection: 1, x: 500, y: 250, id: 3, tip: false }, { collection: 2, x: 0, y: 0, id: 4, tip: false }] },
    ],
  }),
);
process.env.SORVANI_TOUCHPAD_SCRIPT = scriptFile;
process.on('exit', () => fs.rmSync(scriptFolder, { recursive: true, force: true }));

await run('touchpad', async ({ studio, browser, errors }) => {
  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);

  const streams = await page.evaluate(async (token) => {
    const read = () =>
      new Promise((resolve, reject) => {
        const source = new EventSource(`/api/app/touchpad?t=${encodeURIComponent(token)}`);
        const seen = { info: null, frames: [] };
        const timer = setTimeout(() => {
          source.close();
          reject(new Error(`no lifted frame within 20 s: ${JSON.stringify(seen)}`));
        }, 20000);
        source.addEventListener('info', (e) => (seen.info = JSON.parse(e.data)));
        source.addEventListener('frame', (e) => {
          const frame = JSON.parse(e.data);
          seen.frames.push(frame);
          if (frame.contacts.length === 0) {
            clearTimeout(timer);
            source.close();
            resolve(seen);
          }
        });
        source.onerror = () => {
          clearTimeout(timer);
          source.close();
          reject(new Error('the touchpad stream failed'));
        };
      });
    return Promise.all([read(), read()]);
  }, studio.token);
  const expected = {
    info: { available: true, device: 'Synaptics touchpad', contacts: 2, aspect: 2, size_mm: [101.6, 50.8] },
    frames: [
      { contacts: [{ id: 3, x: 0.25, y: 0.2 }] },
      { contacts: [{ id: 3, x: 0.5, y: 0.5 }, { id: 4, x: 1, y: 1 }] },
      { contacts: [] },
    ],
  };
  assert.deepEqual(streams[0], expected);
  assert.deepEqual(streams[1], expected);
  step('two EventSources with the token in the query get the report, then the same frames');

  const refused = await page.evaluate(async () => (await fetch('/api/app/touchpad/info')).status);
  assert.equal(refused, 401);
  step('without the token the report is refused');

  // The pad's own reading of the stream (fetch, token in the header).
  await page.click('.activitybar button[title^="Effect pad"]');
  await page.waitForSelector('.pad-surface', { timeout: 30000 });
  await page.click('.pad button:text-is("Grab touchpad")');
  const named = 'Synaptics touchpad (101.6 × 50.8 mm) is the pad: a finger down plays, lifting releases. Esc lets go.';
  await until('the pad to name the touchpad', async () => (await page.locator('.pad-status').innerText()) === named);
  await page.keyboard.press('Escape');
  step("the pad reads the studio's stream and names the touchpad");

  const log = path.join(studio.home, '.sorvani', 'studio.log');
  const logged = fs.readFileSync(log, 'utf8');
  assert.ok(logged.length > 0, 'the studio writes its log');
  assert.ok(!logged.includes(studio.token), 'the pairing token is never logged');
  assert.ok(!/[?&]t=/.test(logged), 'no address with t= is logged');
  step('the log holds neither the token nor an address carrying it');
});
