// The stopped page: after Quit the page says the studio has stopped and
// calls nothing more (no socket, no request, however long it stays open:
// its timers are run on for minutes), and the console never shows the
// pairing token, the address of the event socket included.

import assert from 'node:assert/strict';
import { importStems, newPage, openWorkbench, run, step, until } from './harness.mjs';

await run('quit', async ({ studio, browser, errors, root }) => {
  await importStems(studio, root, 'gone');
  const rendered = await studio.json('/api/app/render', { method: 'POST', body: JSON.stringify({ keep: 'master' }) });
  assert.equal(rendered.status, 200, JSON.stringify(rendered.body));
  await until('the render', async () => (await studio.json('/api/app/renders')).body?.length === 1, 120000);

  const page = await newPage(browser, errors);
  let stopped = false;
  const lines = [];
  page.on('console', (m) => lines.push({ type: m.type(), text: m.text(), url: m.location()?.url ?? '', quit: stopped }));
  const after = [];
  page.on('request', (r) => stopped && after.push(`request ${r.url()}`));
  page.on('websocket', (ws) => stopped && after.push(`socket ${ws.url()}`));
  // The page's timers are the test's to run: retries due in minutes run now.
  await page.clock.install();
  await openWorkbench(page, studio);
  await until('the kernel connection', async () => (await page.locator('.statusbar .connection').innerText()) === '● kernel');
  // The player holds the render, whose file address carries the token.
  await page.click('.titlebar button[title="Play / pause (Space)"]');
  await until('the player on the render', async () => (await page.locator('.titlebar .ab').innerText()) === 'render r0001');

  page.once('dialog', (d) => d.accept());
  await page.click('.titlebar button[title="Quit the studio"]');
  await page.waitForSelector('.fatal h1:text-is("Sorvani Studio has stopped")');
  await until('the studio to end', () => studio.proc.exitCode !== null, 20000);
  stopped = true;
  await page.clock.runFor(10 * 60 * 1000);
  // Whatever the timers started has reached the test by the time the page
  // answers again.
  await page.evaluate(() => document.title);
  assert.deepEqual(after, [], 'the stopped page calls nothing');
  assert.deepEqual(lines.filter((l) => l.quit && l.type === 'error'), [], 'the stopped page logs no error');
  step('after Quit the page calls nothing more, through ten minutes of its timers');

  const leaks = lines.filter((l) => `${l.text} ${l.url}`.includes(studio.token) || /[?&](t|token)=/.test(`${l.text} ${l.url}`));
  assert.deepEqual(leaks, [], 'the console never shows the token');
  step('the console never shows the pairing token');
});
