// Importing stems through the dialog: browse to a folder of sox-made WAV
// files, see how many are there, import them, and find the new project
// open in the workbench and on disk.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeStems, newPage, openWorkbench, run, shot, step, until, waitForOutput } from './harness.mjs';

await run('import', async ({ studio, browser, errors, root, artifacts }) => {
  // The browser starts at the studio's HOME, which is `root` here.
  makeStems(path.join(root, 'stems'));
  const page = await newPage(browser, errors);
  await openWorkbench(page, studio);

  await page.click('.activitybar button[title="Import stems as a new project"]');
  await page.waitForSelector('.dialog input[name="folder"]');
  assert.equal(await page.locator('.dialog-title').innerText(), 'Import stems as a project');
  await until('the folder browser', async () => (await page.locator('.dialog input[name="folder"]').inputValue()) === root);
  assert.equal(await page.locator('.dialog input[name="name"]').inputValue(), '', 'the home folder it opens on names nothing');
  // A folder whose listing fails still names the project it would become.
  await page.fill('.dialog input[name="folder"]', path.join(root, 'no such folder'));
  await page.locator('.dialog input[name="folder"]').dispatchEvent('change');
  await until('the failed listing', async () => (await page.locator('.browse-count').innerText()).length > 0 &&
    !/WAV file/.test(await page.locator('.browse-count').innerText()));
  assert.equal(await page.locator('.dialog input[name="name"]').inputValue(), 'no such folder');
  await page.fill('.dialog input[name="folder"]', root);
  await page.locator('.dialog input[name="folder"]').dispatchEvent('change');
  await until('the home listing again', async () => (await page.locator('.browse-entry:text-is("stems")').count()) === 1);
  await page.click('.browse-entry:text-is("stems")');
  await until('the stems folder', async () => (await page.locator('.browse-count').innerText()) === '2 WAV file(s) here');
  assert.equal(await page.locator('.dialog input[name="folder"]').inputValue(), path.join(root, 'stems'));
  assert.equal(await page.locator('.dialog input[name="name"]').inputValue(), 'stems', 'the name comes from the folder');
  await page.fill('.dialog input[name="name"]', 'night drive');
  await page.fill('.dialog input[name="tempo"]', '128');
  step('the dialog browses to a folder and counts its WAV files');
  await shot(page, artifacts, 'import-dialog');

  const sessionReads = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/app/session') sessionReads.push(r.url());
  });
  await page.click('.dialog button:text-is("Import")');
  await waitForOutput(page, /imported 2 stems as night-drive; 0 placed by their BWF time reference/);
  assert.equal(await page.locator('.dialog-backdrop').count(), 0, 'the dialog closes');
  await until('the new project to be open', async () =>
    /^night-drive {2}· {2}2 stems · 128 BPM · 0:04$/.test(await page.locator('.project-line').innerText()),
  );
  assert.equal(await page.locator('.project-select').inputValue(), 'night-drive');
  await page.waitForTimeout(1000);
  assert.equal(sessionReads.length, 1, 'an import reloads the session once');
  const session = JSON.parse(fs.readFileSync(path.join(studio.home, 'projects', 'night-drive', 'session.json'), 'utf8'));
  assert.deepEqual(session.tracks.map((t) => t.name).sort(), ['bass', 'kick']);
  step('importing makes the project, opens it and shows it');

  // A second import under the same name is refused inside the dialog.
  await page.click('.activitybar button[title="Import stems as a new project"]');
  await page.waitForSelector('.dialog input[name="folder"]');
  // Typed before the dialog's first listing arrives: the typing wins. The
  // text goes in at once, as a keystroke does: fill() selects the field and
  // types in two steps, and a listing that arrived between them would be
  // typed after.
  await page.locator('.dialog input[name="folder"]').evaluate((field, typed) => {
    field.value = typed;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, path.join(root, 'stems'));
  await page.fill('.dialog input[name="name"]', 'night drive');
  await page.click('.dialog button:text-is("Import")');
  await until('the refusal in the dialog', async () => (await page.locator('.dialog-error').innerText({ timeout: 1000 }).catch(() => '')).length > 0);
  assert.equal(await page.locator('.dialog input[name="folder"]').inputValue(), path.join(root, 'stems'));
  assert.equal(await page.locator('.dialog-backdrop').count(), 1, 'the dialog stays open with the error');
  step(`a refused import stays in the dialog: ${await page.locator('.dialog-error').innerText()}`);
  await shot(page, artifacts, 'imported');
});
