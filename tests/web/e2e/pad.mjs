// The pad against a real studio: its bar loops through the worklet with the
// song under it; a setting held on the surface, and then a pass recorded
// over the loop, are printed into a track (the session changes and says
// so), and undoing each print puts the track back as it was; grabbing the
// touchpad where the studio reads none leaves the pad following the
// pointer. The console stays free of errors and of the pairing token.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, outputText, run, shot, step, until, waitForOutput } from './harness.mjs';

await run('pad', async ({ studio, browser, errors, root, artifacts }) => {
  makeStems(path.join(root, 'stems'));
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'fx', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const sessionFile = path.join(studio.home, 'projects', 'fx', 'session.json');
  const before = JSON.parse(fs.readFileSync(sessionFile, 'utf8'));
  const kick = before.tracks.find((t) => t.name === 'kick');
  const kickNow = () => JSON.parse(fs.readFileSync(sessionFile, 'utf8')).tracks.find((t) => t.id === kick.id);

  const page = await newPage(browser, errors);
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text(), url: m.location()?.url ?? '' }));
  await openWorkbench(page, studio);
  await page.click('.activitybar button[title^="Effect pad"]');
  await page.waitForSelector('.pad-surface', { timeout: 30000 });
  await page.selectOption('.pad-track', kick.id);
  assert.equal(await page.inputValue('.pad input[name="from"]'), '1');
  assert.equal(await page.inputValue('.pad input[name="to"]'), '4');
  step('a chosen track starts at four bars from its first clip');
  await page.fill('.pad input[name="to"]', '1');

  await page.click('.pad-adopt');
  await waitForOutput(page, /point at a clip, or drag across a track, in the arrangement first/);
  step('adopting without a pointer says what to do');

  await page.click('.pad button:text-is("Play loop")');
  await waitForOutput(page, /rendering the song under it…/, 30000);
  await waitForOutput(page, /looping 2\.0 s/, 60000);
  await page.click('.pad button:text-is("Play loop")');
  step("the track's bar loops through the pad with the song under it");

  await page.click('.pad button:text-is("Print into track")');
  await waitForOutput(page, /record a pass first \(Rec\), or hold a setting on the pad, then print/);
  step('printing with nothing held says what to do');

  await page.click('.pad-hold');
  const box = await page.locator('.pad-surface').boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
  await page.mouse.down();
  await page.mouse.up();
  assert.match(await page.locator('.pad-readout').innerText(), /^Low-pass · X \d+ Hz · Y Q [\d.]+ · held$/);
  step('releasing the surface with Hold on keeps the setting, read out as the module computes it');

  await page.click('.pad button:text-is("Print into track")');
  await waitForOutput(page, /printed Low-pass into kick, bars 1–1, from \S+.*\. Render \(F5\) to hear it in the song\./, 60000);
  assert.notDeepEqual(kickNow(), kick, 'the print changed the track');
  step('a held setting prints into the track');
  await shot(page, artifacts, 'pad');

  await page.click('.pad button:text-is("Undo last print")');
  await waitForOutput(page, /undid the .+ print on kick/, 30000);
  assert.deepEqual(kickNow(), kick, 'undo puts the track back');
  step('undo takes the print back');

  // A pass: Escape lets go of Hold, 5 chooses the reverb, R starts the
  // loop and records one loop of moves on the surface.
  await page.focus('.pad-surface');
  await page.keyboard.press('Escape');
  await page.keyboard.press('5');
  assert.match(await page.locator('.pad-readout').innerText(), /^Reverb · X \d+% · Y \d+%$/);
  await page.keyboard.press('r');
  await waitForOutput(page, /recording a pass of 2\.0 s/, 60000);
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.8);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(box.x + box.width * (0.2 + 0.1 * i), box.y + box.height * (0.8 - 0.1 * i));
  await page.mouse.up();
  await waitForOutput(page, /take recorded: \d+ move\(s\); it plays the pad now/, 30000);
  const moves = Number((await outputText(page)).match(/take recorded: (\d+) move/)[1]);
  assert.ok(moves >= 3, `the pass kept the touch, the moves and the release (${moves})`);
  step(`a pass over the loop becomes a take of ${moves} moves that plays the pad`);

  await page.click('.pad button:text-is("Print into track")');
  await waitForOutput(page, /printed Reverb into kick, bars 1–1, from \S+/, 60000);
  assert.notDeepEqual(kickNow(), kick, 'the take changed the track');
  await page.click('.pad button:text-is("Undo last print")');
  await until('the undo of the take', async () => (await outputText(page)).match(/undid the .+ print on kick/g)?.length === 2, 30000);
  assert.deepEqual(kickNow(), kick, 'undo puts the track back');
  await page.click('.pad button:text-is("Play loop")');
  step("the take prints into the track and its undo takes it back");

  const jsErrors = consoleLines.filter((l) => l.type === 'error');
  assert.deepEqual(jsErrors, [], 'no console error while playing, recording, printing and undoing');

  // No touchpad here: the stream answers 503 and the pad follows the pointer.
  // While the surface holds the pointer nothing else can be clicked: the
  // pad's own status line says what the Output panel says.
  await page.click('.pad button:text-is("Grab touchpad")');
  const fallback = 'no precision touchpad to read: the pad follows the pointer (move to play, Esc lets go)';
  await until('the pointer fallback', async () => (await page.locator('.pad-status').innerText()) === fallback);
  const still = await page.locator('.pad-readout').innerText();
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.move(box.x + 60, box.y + 10);
  await until('the pad to follow the pointer', async () => (await page.locator('.pad-readout').innerText()) !== still);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.pad-grab.on').count(), 0, 'Esc lets go');
  step('without a touchpad to read, grabbing it makes the pad follow the pointer');

  // A touchpad to read (this machine has none: its stream is played back):
  // the first finger plays the pad where it lies, y upwards; the stream's
  // end leaves the pad following the pointer. The token goes in the header.
  let asked = null;
  await page.route('**/api/app/touchpad*', (route) => {
    asked = { url: route.request().url(), authorization: route.request().headers().authorization };
    route.fulfill({
      status: 200,
      headers: { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' },
      body:
        'event: info\ndata: {"available":true,"device":"SYNA1D31","contacts":5,"aspect":1.54,"size_mm":[104.5,68]}\n\n' +
        ':\n\nevent: frame\ndata: {"contacts":[{"id":3,"x":0.25,"y":0.75},{"id":4,"x":0.9,"y":0.1}]}\n\n',
    });
  });
  await page.evaluate(() => {
    window.padStatusSeen = [];
    new MutationObserver(() => window.padStatusSeen.push(document.querySelector('.pad-status').innerText)).observe(document.querySelector('.pad-status'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('.pad button:text-is("Grab touchpad")');
  await until('the stream to be read', async () => (await page.evaluate(() => window.padStatusSeen)).includes(fallback));
  const seen = await page.evaluate(() => window.padStatusSeen);
  assert.ok(seen.includes('SYNA1D31 (104.5 × 68 mm) is the pad: a finger down plays, lifting releases. Esc lets go.'), seen.join(' | '));
  assert.equal(await page.locator('.pad-readout').innerText(), 'Reverb · X 25% · Y 25%');
  assert.equal(asked.authorization, `Bearer ${studio.token}`);
  assert.ok(!asked.url.includes('t='), asked.url);
  await page.keyboard.press('Escape');
  await page.unroute('**/api/app/touchpad*');
  step("a touchpad's first finger plays the pad where it lies");

  // The only console error allowed is the browser's own line for the
  // touchpad stream the studio cannot open here (503: no touchpad); the
  // token is never there.
  const unexpected = consoleLines.filter((l) => l.type === 'error' && !new URL(l.url || 'http://x/').pathname.startsWith('/api/app/touchpad'));
  assert.deepEqual(unexpected, [], 'no other console error');
  const leaks = consoleLines.filter((l) => `${l.text} ${l.url}`.includes(studio.token) || /[?&]t=/.test(l.url));
  assert.deepEqual(leaks, [], 'the pairing token never reaches the console');
  step('the console holds no error of the pad and never the token');
});
