// The code editor: a new keltra program from the Explorer, coloured by the
// studio's tokenizer, checked as it is typed (markers from the kernel's
// checker), saved to disk; a session.json that does not read is refused and
// the file on disk stays as it was.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newPage, openWorkbench, run, shot, step, until, waitForOutput } from './harness.mjs';

function answerDialogs(page, answers, seen) {
  page.on('dialog', async (d) => {
    seen.push(`${d.type()}: ${d.message()}`);
    const answer = answers.shift();
    if (answer === false) await d.dismiss();
    else await d.accept(typeof answer === 'string' ? answer : undefined);
  });
}

async function colourOf(page, text) {
  return page.$$eval(
    '.view-line span span',
    (spans, wanted) => {
      const span = spans.find((s) => s.textContent.trim() === wanted);
      return span ? getComputedStyle(span).color : null;
    },
    text,
  );
}

await run('editor', async ({ studio, browser, errors, artifacts }) => {
  const project = path.join(studio.home, 'projects', 'untitled');
  const page = await newPage(browser, errors);
  const answers = [];
  const seen = [];
  answerDialogs(page, answers, seen);
  await openWorkbench(page, studio);

  answers.push('bass');
  await page.click('.side-actions button[title="New .klx (targets)"]');
  await page.waitForSelector('.file-tab[data-path="keltra/bass.klx"] .view-line', { timeout: 30000 });
  assert.equal(seen.shift(), 'prompt: New keltra file (in keltra/):');
  const onDisk = path.join(project, 'keltra', 'bass.klx');
  assert.match(fs.readFileSync(onDisk, 'utf8'), /construct master \{\n  stage mix\n/);
  step('a new .klx file is written from its template and opened');

  await until('the tokenizer to colour the program', async () => (await colourOf(page, 'integrated')) !== null);
  assert.equal(await colourOf(page, 'floor'), 'rgb(197, 134, 192)', 'keyword');
  assert.equal(await colourOf(page, 'integrated'), 'rgb(78, 201, 176)', 'metric target');
  assert.equal(await colourOf(page, '-16.0#0.01'), 'rgb(220, 220, 170)', 'number with its floor');
  step('the program is coloured by the studio theme');

  const metric = page.locator('.view-line span span', { hasText: /^integrated$/ }).first();
  const box = await metric.boundingBox();
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
  const hover = page.locator('.monaco-hover-content', { hasText: 'loudness.integrated' });
  await until('the hover text', async () => (await hover.count()) > 0);
  assert.match(await hover.first().innerText(), /loudness\.integrated — LUFS, BS\.1770 gated; floor ~0\.0001/);
  assert.equal(await hover.first().locator('strong').first().innerText(), 'integrated');
  step('a metric target explains itself on hover');

  // While this studio has no checker route, a stand-in answers for it in
  // the page, so the markers are still shown to work end to end.
  const probe = await studio.json('/api/check', { method: 'POST', body: JSON.stringify({ language: 'keltra', source: 'floor 0.01\n' }) });
  if (probe.status !== 404) {
    // The search template must pass the checker it is opened under.
    answers.push('find');
    await page.click('.side-actions button[title="New .drn (search)"]');
    const drnStatus = page.locator('.file-tab[data-path="dornet/find.drn"] .file-status');
    await until('the new search to be checked', async () => /accepted|refused/.test(await drnStatus.innerText().catch(() => '')));
    assert.match(await drnStatus.innerText(), /^accepted/, `the new .drn template checks (${await drnStatus.innerText()})`);
    seen.shift();
    await page.click('.tab[data-tab="file:dornet/find.drn"] .tab-close');
    step('a new .drn file passes its own checker');
  }
  let checks = 0;
  if (probe.status === 404) {
    console.log('note: POST /api/check answers 404 in this studio; the page gets a stand-in checker');
    await page.route('**/api/check', (route) => {
      checks++;
      const source = JSON.parse(route.request().postData()).source;
      const line = source.split('\n').findIndex((l) => l.includes(':=')) + 1;
      const diagnostics = line > 0 ? [{ severity: 'error', rule: 'rule:stage-form', message: 'a stage needs an operator <img src=x onerror="window.__trap=1">', remedy: 'write stage x := op(...)', line, column: 1 }] : [];
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ accepted: line === 0, diagnostics, declarations: [] }) });
    });
  } else {
    page.on('request', (r) => r.url().endsWith('/api/check') && checks++);
  }
  const status = page.locator('.file-tab[data-path="keltra/bass.klx"] .file-status');
  await page.click('.file-tab[data-path="keltra/bass.klx"] .view-line');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\nconstruct broken {\n  stage :=\n', { delay: 20 });
  await until('a checker marker', async () => (await page.locator('.file-tab .squiggly-error').count()) > 0, 20000);
  await page.waitForTimeout(800);
  // The check waits for a pause in typing: one check for the whole line
  // normally, a few when a loaded machine stalls between keys, never one per key.
  assert.ok(checks >= 1 && checks <= 5, `typing is checked after pauses, not per key (${checks} checks)`);
  assert.match(await status.innerText(), /^refused · \d+ error\(s\)$/);
  await page.click('.panel-tab[data-panel="problems"]');
  assert.ok((await page.locator('.problems .problem.error').count()) > 0);
  assert.match(await page.locator('.panel-tab[data-panel="problems"] .badge').innerText(), /^\d+$/);
  if (probe.status === 404) {
    assert.match(await page.locator('.problems').innerText(), /a stage needs an operator <img src=x onerror="window.__trap=1">/);
    assert.equal(await page.locator('.problems img').count(), 0);
    assert.equal(await page.evaluate(() => window.__trap), undefined);
  }
  step('an edit that breaks the program is checked once and marked');
  await shot(page, artifacts, 'editor');

  await page.keyboard.press('Control+s');
  await waitForOutput(page, /saved keltra\/bass\.klx/);
  assert.match(fs.readFileSync(onDisk, "utf8"), /construct broken \{\n +stage :=\n/);
  assert.equal(await page.locator('.tab.dirty').count(), 0);
  step('Ctrl+S saves the file to disk');

  await page.click('.file-tab[data-path="keltra/bass.klx"] .view-line');
  await page.keyboard.type('-- more');
  answers.push(false);
  await page.click('.tab[data-tab="file:keltra/bass.klx"] .tab-close');
  assert.equal(seen.shift(), 'confirm: bass.klx has unsaved changes. Close it anyway?');
  assert.equal(await page.locator('.tab[data-tab="file:keltra/bass.klx"]').count(), 1);
  answers.push(true);
  await page.click('.tab[data-tab="file:keltra/bass.klx"] .tab-close');
  seen.shift();
  assert.equal(await page.locator('.tab[data-tab="file:keltra/bass.klx"]').count(), 0);
  assert.equal(await page.locator('.problems .problem').count(), 0, 'closing the tab clears its problems');
  step('closing a changed tab asks first; closing clears its problems');

  const session = path.join(project, 'session.json');
  const before = fs.readFileSync(session, 'utf8');
  await page.click('.tree-row[data-path="session.json"]');
  await page.waitForSelector('.file-tab[data-path="session.json"] .view-line');
  await page.click('.file-tab[data-path="session.json"] .view-line');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('{"name": ');
  answers.push(true);
  await page.keyboard.press('Control+s');
  await until('the refusal', () => seen.length > 0);
  assert.match(seen.shift(), /^alert: could not save session\.json: session\.json: /);
  assert.equal(fs.readFileSync(session, 'utf8'), before);
  step('a session.json that does not read is refused and the file stays');

  // Leaving the page with that edit unsaved asks first; staying keeps it.
  answers.push(false);
  await page.close({ runBeforeUnload: true });
  await until('the question before leaving', () => seen.length > 0);
  assert.equal(seen.shift(), 'beforeunload: ');
  assert.equal(page.isClosed(), false, 'the page stays with the unsaved edit');
  step('leaving with unsaved edits asks first');

  // Closing the active tab activates the one that took its place, else the
  // one before it; a middle click closes a tab too.
  await page.click('.tree-row[data-path="keltra/bass.klx"]');
  await page.click('.tree-row[data-path="plans"]');
  await page.click('.tree-row[data-path="plans/example.plan"]');
  const titles = async () => page.locator('.tab-group-centre .tab').allInnerTexts();
  const active = async () => page.locator('.tab-group-centre .tab.active').innerText();
  assert.deepEqual(await titles(), ['Chat', 'session.json', 'bass.klx', 'example.plan']);
  await page.click('.tab[data-tab="file:keltra/bass.klx"]');
  await page.keyboard.press('Control+w');
  assert.equal(await active(), 'example.plan', 'the tab that took its place');
  await page.keyboard.press('Control+w');
  assert.equal(await active(), 'session.json', 'else the one before');
  answers.push(true);
  await page.click('.tab[data-tab="file:session.json"]', { button: 'middle' });
  assert.equal(seen.shift(), 'confirm: session.json has unsaved changes. Close it anyway?');
  assert.deepEqual(await titles(), ['Chat']);
  assert.equal(fs.readFileSync(session, 'utf8'), before);
  step('tabs close in order, by Ctrl+W and by a middle click');

  // Nothing unsaved: the page closes without a question.
  await page.close({ runBeforeUnload: true });
  await until('the page to close', () => page.isClosed());
  assert.equal(seen.length, 0, `no question when nothing is unsaved (${seen.join(', ')})`);
});
