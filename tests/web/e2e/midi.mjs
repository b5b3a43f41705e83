// The Set tab's MIDI out row against a real studio whose MIDI output is
// the recording port (this machine has no sound devices): the ports it
// offers, a port chosen and opened, a switch turned on and kept in
// midi.json, the row reading the status every 2 s while the port is open,
// a refused change told and read again, a set's bounce telling the MIDI
// transport when it plays and stops while the output plays along, and
// "off" closing the port. No error on the page's console.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, shot, skip, sox, step, tempFolder, until, watchConsole } from './harness.mjs';

// The studio started by run() reads these: its MIDI output records to a
// file instead of sending, and offers two ports. They are put back after
// the run, for the scripts that share this process.
const recordings = tempFolder('midi-recording');
const MIDI_ENV = {
  SORVANI_MIDI_RECORDING: path.join(recordings, 'sent.txt'),
  SORVANI_MIDI_PORTS: 'Synth A,Synth B',
};
const outerEnv = Object.fromEntries(Object.keys(MIDI_ENV).map((k) => [k, process.env[k]]));
function restoreMidiEnv() {
  for (const [k, v] of Object.entries(outerEnv)) {
    if (v === undefined) delete process.env[k];
    else process.env[k] = v;
  }
  fs.rmSync(recordings, { recursive: true, force: true });
}
Object.assign(process.env, MIDI_ENV);
// A script run alone ends the process inside run().
process.on('exit', restoreMidiEnv);

await run('midi', async ({ studio, browser, errors, root, artifacts }) => {
  if ((await studio.fetch('/api/app/midi')).status === 404) skip('this studio has no GET /api/app/midi');
  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  let reads = 0;
  const puts = [];
  page.on('request', (r) => {
    if (!r.url().endsWith('/api/app/midi')) return;
    if (r.method() === 'GET') reads++;
    if (r.method() === 'PUT') puts.push(JSON.parse(r.postData()));
  });
  await openWorkbench(page, studio);
  await page.click('.activitybar button[title^="Set:"]');
  const panel = page.locator('.midi-panel');
  const info = panel.locator('.midi-info');
  const chooser = panel.locator('select.midi-port');
  const switches = () => panel.locator('input[type="checkbox"]');
  await until('the MIDI row', async () => (await info.count()) === 1 && (await info.innerText()) === 'not open · 0 sent', 30000);
  assert.equal((await panel.locator('.set-panel-title').innerText()), 'MIDI out');
  assert.deepEqual(await chooser.locator('option').allInnerTexts(), ['off', 'Synth A', 'Synth B']);
  assert.deepEqual((await panel.locator('label.midi-switch').allInnerTexts()).map((s) => s.trim()), ['controls', 'notes', 'clock']);
  assert.deepEqual(await panel.locator('label.midi-switch').evaluateAll((ls) => ls.map((l) => l.title)), [
    'Gain and EQ as control changes, one channel per deck',
    'A note held while a deck plays or holds a loop; a note at each section',
    'MIDI clock at the set tempo, with start, stop and song position',
  ]);
  for (const box of await switches().all()) assert.equal(await box.isDisabled(), true);
  step('the row offers off and the ports; its switches wait for a port');

  await chooser.selectOption('Synth A');
  await until('the port to open', async () => (await info.innerText()) === 'open · 0 sent', 10000);
  assert.equal(puts.at(-1).port, 'Synth A');
  assert.equal(typeof puts.at(-1).map.first_channel, 'number', 'the whole map goes with the port');
  for (const box of await switches().all()) assert.equal(await box.isDisabled(), false);
  step('choosing a port puts it and the map, and the reply says it is open');

  const clock = panel.locator('input[data-switch="clock"]');
  const before = await clock.isChecked();
  // The reply comes once midi.json is written; the settings are in force
  // (and read back) a moment before that.
  const kept = page.waitForResponse((r) => r.url().endsWith('/api/app/midi') && r.request().method() === 'PUT');
  await clock.click();
  assert.equal((await kept).status(), 200);
  await until('the switch to be kept', async () => (await studio.json('/api/app/midi')).body.map.clock === !before, 10000);
  assert.equal(await clock.isChecked(), !before);
  const saved = JSON.parse(fs.readFileSync(path.join(studio.home, '.sorvani', 'midi.json'), 'utf8'));
  assert.equal(saved.port, 'Synth A');
  assert.equal(saved.map.clock, !before);
  step(`the clock switch is turned ${before ? 'off' : 'on'} and kept in midi.json`);

  // Two reads within 4.5 s, waited for as they come rather than for all of
  // the 4.5 s.
  const counted = reads;
  await until('two reads of the status', () => reads - counted >= 2, 4500)
    .catch(() => assert.fail(`the open port's status is read every 2 s (${reads - counted} reads in 4.5 s)`));
  step('the row reads the status every 2 s while the port is open');
  await shot(page, artifacts, 'midi-open');

  // A refusal the chooser cannot provoke (it offers only the ports there
  // are): the studio's own text for a port that went away, once.
  await page.route('**/api/app/midi', (route) =>
    route.request().method() === 'PUT'
      ? route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: 'there is no MIDI output Synth B; outputs here: Synth A' }) })
      : route.fallback(), { times: 1 });
  const readsBefore = reads;
  await chooser.selectOption('Synth B');
  await until('the refusal', async () => (await panel.locator('.midi-failure').innerText()) === 'MIDI: there is no MIDI output Synth B; outputs here: Synth A');
  await until('the row to read again', async () => reads > readsBefore && (await chooser.inputValue()) === 'Synth A');
  // Chromium logs every refused request; this one was asked for.
  const refusedLoad = /^console: Failed to load resource: .* 422 /;
  await until('the refused load on the console', async () => errors.some((e) => refusedLoad.test(e)));
  errors.splice(errors.findIndex((e) => refusedLoad.test(e)), 1);
  step('a refused change says so and the row shows the studio’s status again');

  // The Set tab's bounce tells the transport: playing from its first bar
  // as it sounds, and stopped. The output plays along while it plays.
  const transports = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/app/midi/transport')) transports.push(JSON.parse(r.postData()));
  });
  const status = page.locator('.set-status');
  page.once('dialog', (d) => d.accept('friday'));
  await page.click('.set-view button:text-is("New set")');
  await until('the new set', async () => (await status.innerText()) === 'started set friday; add tracks with their paths');
  const track = path.join(root, 'groove.wav');
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', track, 'synth', '32', 'sine', '60', 'vol', '0.5']);
  await page.fill('.set-path', track);
  await page.click('.set-view button:text-is("Add track")');
  await until('the track', async () => /^added /.test(await status.innerText()), 120000);
  page.once('dialog', (d) => d.accept('tempo=120 first=0, intro 1, drop1 9'));
  await page.click('.set-view .set-markers');
  await until('the markers', async () => (await status.innerText()) === 'groove: markers saved (marked as edited by hand)');
  await page.click('.set-editor .monaco-editor');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(`\ndeck a = "groove.wav"\nat bar 1 { a: start at a.intro }\n`);
  await page.keyboard.press('Control+s');
  await until('the save', async () => (await status.innerText()) === 'saved; the set checks');
  const started = Date.now();
  await page.click('.set-view button:text-is("Render set")');
  await until('the render to play', async () => /^rendered .*; playing$/.test(await status.innerText()), 120000);
  await until('the transport to be told', async () => transports.length === 1);
  assert.equal(transports[0].playing, true);
  assert.equal(transports[0].bar, 1);
  assert.ok(Number.isInteger(transports[0].at_ms) && transports[0].at_ms >= started && transports[0].at_ms <= Date.now() + 1000,
    `the bounce's first bar sounds at a wall-clock moment (${transports[0].at_ms})`);
  await until('the output to play along', async () => /^open · playing · [1-9]\d* sent$/.test(await info.innerText()), 10000);
  step(`a bounce that plays tells the MIDI transport its first bar and moment: ${await info.innerText()}`);
  await shot(page, artifacts, 'midi-playing');
  await page.click('.set-view button:text-is("Stop")');
  await until('the stop to be told', async () => transports.length === 2);
  assert.deepEqual(transports[1], { playing: false });
  await until('the output to stop', async () => /^open · [1-9]\d* sent$/.test(await info.innerText()), 10000);
  const sent = fs.readFileSync(MIDI_ENV.SORVANI_MIDI_RECORDING, 'utf8').trim().split('\n');
  assert.ok(sent.length > 0 && sent.every((line) => /^\d+ \d+ [0-9A-F]{2}( [0-9A-F]{2})*$/.test(line)), 'the recording port got the messages');
  step(`Stop tells the transport the set stopped; the port recorded ${sent.length} message(s)`);

  await chooser.selectOption('off');
  await until('the port to close', async () => /^not open · \d+ sent$/.test(await info.innerText()), 10000);
  assert.equal(puts.at(-1).port, null);
  assert.equal(await panel.locator('.midi-failure').innerText(), '');
  for (const box of await switches().all()) assert.equal(await box.isDisabled(), true);
  const idle = reads;
  await page.waitForTimeout(2500);
  assert.equal(reads, idle, 'a closed output is not read again');
  step('off closes the port; the switches wait again and the row stops reading');
}).finally(restoreMidiEnv);
