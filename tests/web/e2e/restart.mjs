// The studio goes away and comes back: the page says it is reconnecting,
// reconnects to the restarted studio, finds the token changed (a new run
// has a new token) and says so; opened again from the studio's address it
// is paired and connected. While the studio is away the page's retries
// never put the token in the console (a failed socket's address holds it).

import assert from 'node:assert/strict';
import { newPage, openWorkbench, run, shot, step, until } from './harness.mjs';

await run('restart', async ({ studio, browser, errors, artifacts }) => {
  const page = await newPage(browser, errors);
  const lines = [];
  page.on('console', (m) => lines.push(`${m.text()} ${m.location()?.url ?? ''}`));
  await openWorkbench(page, studio);
  const connection = page.locator('.statusbar .connection');
  await until('the kernel connection', async () => (await connection.innerText()) === '● kernel');
  const firstToken = studio.token;
  const port = studio.port;

  await studio.stop();
  await until('the page to see the studio gone', async () => (await connection.innerText()) === '○ reconnecting…');
  await shot(page, artifacts, 'reconnecting');
  step('a dropped connection shows as reconnecting');

  await studio.start(port);
  assert.equal(studio.port, port, 'the studio came back on its port');
  assert.notEqual(studio.token, firstToken);
  // The retry delay is at most 8 s.
  await page.waitForSelector('.fatal h1', { timeout: 30000 });
  assert.equal(await page.locator('.fatal h1').innerText(), 'Not paired');
  assert.match(await page.locator('.fatal').innerText(), /The studio was restarted since this page was opened, so its token changed\./);
  step('reaching the restarted studio, the page says its token changed');
  const leaks = lines.filter((l) => l.includes(firstToken) || l.includes(studio.token) || /[?&](t|token)=/.test(l));
  assert.deepEqual(leaks, [], 'no console line holds the token');
  step('the retries never show the token in the console');

  await openWorkbench(page, studio);
  await until('the kernel connection', async () => (await connection.innerText()) === '● kernel');
  assert.equal(await page.locator('.fatal').count(), 0);
  step('opened again with the new token, the page is paired and connected');
  await shot(page, artifacts, 'reconnected');
});
