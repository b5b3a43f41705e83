// Texts that must agree with what the studio did: the Output line of an
// arrangement counts the sections the arrangement shows; a malformed
// invite is answered with the form the studio's invites have; and a
// project just imported shows its plans folder in the Explorer without a
// reload.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { importStems, makeStems, newPage, openWorkbench, run, sox, step, until, waitForOutput } from './harness.mjs';

await run('texts', async ({ studio, browser, errors, root }) => {
  const project = await importStems(studio, root, 'told');
  // This project's plans folder goes, so only the next project's can show.
  fs.rmSync(path.join(project, 'plans'), { recursive: true, force: true });
  const record = path.join(root, 'record.wav');
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', record, 'synth', '8', 'sine', '60', 'sine', '55', 'gain', '-3']);
  const set = await studio.json('/api/app/reference', { method: 'POST', body: JSON.stringify({ file: record, offset_seconds: 0 }) });
  assert.equal(set.status, 200, JSON.stringify(set.body));

  const page = await newPage(browser, errors);
  // Every console error fails the run, but the refused join's own line.
  page.on('console', (m) => {
    if (m.type() === 'error' && !/\/api\/app\/live\/join$/.test(m.location()?.url ?? '')) errors.push(`console: ${m.text()}`);
  });
  await openWorkbench(page, studio);

  // The arrangement, from its button: the Output line and the sections
  // lane's head count the same sections.
  await page.click('.tab-group-daw .tab[data-tab="arrangement"]');
  await page.click('button:text-is("Arrange as the record")');
  await waitForOutput(page, /arranged: \d+ clips?, \d+ sections?/, 120000);
  const sections = (await studio.json('/api/app/arrangement')).body.sections.length;
  // One section is one, not "1 sections".
  const counted = `${sections} ${sections === 1 ? 'section' : 'sections'}`;
  const told = (await page.locator('.output').innerText()).match(/arranged: \d+ clips?, (\d+ sections?)/)[1];
  await until('the sections lane', async () => (await page.locator('.row-head.sections').innerText()) === counted);
  assert.equal(told, counted, 'the Output line counts the arrangement\'s sections');
  step(`the Output line and the arrangement agree: ${counted}`);

  // A malformed invite: the hint is the form the studio's invites have.
  await page.click('.activitybar button[title^="Set:"]');
  await page.fill('.live-invite', 'lunvik://friday');
  await page.click('.live-panel button:text-is("Join")');
  await until('the refusal', async () => (await page.locator('.set-status').innerText()).startsWith('live: '));
  assert.equal(
    await page.locator('.set-status').innerText(),
    "live: an invite is one line, lunvik://<studio>/<set>/<code>, as the master's studio made it: paste it whole",
  );
  step('a malformed invite is answered with the form of the invites the studio makes');

  // A project imported while the page is open: the Explorer shows its
  // plans folder (the example plan the studio writes into every project).
  await page.click('.activitybar button[data-view="explorer"]');
  const stems = path.join(root, 'more');
  makeStems(stems);
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: stems, name: 'fresh', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  assert.ok(fs.existsSync(path.join(studio.home, 'projects', 'fresh', 'plans', 'example.plan')), 'the import wrote the example plan');
  await until('the new project in the Explorer', async () => (await page.locator('.project-select').inputValue()) === 'fresh');
  await until('the plans folder in the Explorer', async () => (await page.locator('.tree-row[data-path="plans"]').count()) === 1);
  step('a project just imported shows its plans folder');
});
