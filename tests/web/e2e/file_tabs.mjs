// File tabs belong to the project they were read from, and a save carries
// what its tab read. Two projects hold different plans/example.plan: a tab
// of one, saved after the studio moved to the other (as another window
// would move it), writes nothing there, neither over the other's plan nor
// as a file the other lacks; back in its own project it saves there. A
// move from the Explorer asks about unsaved tabs first and closes them. A
// file changed on disk under an open tab is not overwritten unseen: the
// save is refused, and the page offers to reload it or to save again,
// which replaces it; a file removed on disk is made again only so.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { importStems, newPage, openWorkbench, run, step, until } from './harness.mjs';

await run('file_tabs', async ({ studio, browser, errors, root }) => {
  // beta first, then alpha: the last import is the open project.
  const beta = await importStems(studio, path.join(root, 'b'), 'beta');
  const alpha = await importStems(studio, path.join(root, 'a'), 'alpha');
  const plan = (dir, name = 'example.plan') => path.join(dir, 'plans', name);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);
  const alphaPlan = 'plan alpha\n-- the plan of alpha\n';
  const betaPlan = 'plan beta\n-- the plan of beta, not to be lost\n';
  fs.writeFileSync(plan(alpha), alphaPlan);
  fs.writeFileSync(plan(beta), betaPlan);
  fs.writeFileSync(plan(alpha, 'only-alpha.plan'), 'plan lonely\n');
  fs.mkdirSync(path.join(alpha, 'notes'), { recursive: true });
  fs.writeFileSync(path.join(alpha, 'notes', 'mix.md'), '# the mix\n');

  const page = await newPage(browser, errors);
  // Every error the page logs fails the test, but the refused saves the
  // test makes (the browser logs each 409 of the file route).
  page.on('console', (m) => {
    const refused = /status of 409/.test(m.text()) && m.location()?.url?.endsWith('/api/app/file');
    if (m.type() === 'error' && !refused) errors.push(`console: ${m.text()}`);
  });
  // Each dialog is told here and answered from `answers` (true: accept).
  const dialogs = [];
  const answers = [];
  page.on('dialog', async (d) => {
    dialogs.push(`${d.type()}: ${d.message()}`);
    if (answers.shift() === false) await d.dismiss();
    else await d.accept();
  });
  await openWorkbench(page, studio);

  const tab = (file) => page.locator(`.tab[data-tab="file:${file}"]`);
  const body = (file) => page.locator(`.file-tab[data-path="${file}"]`);
  const open = async (file) => {
    const folder = file.split('/')[0];
    if (!(await page.locator(`.tree-row.file[data-path="${file}"]`).isVisible())) {
      await page.click(`.tree-row[data-path="${folder}"]`);
    }
    await page.click(`.tree-row.file[data-path="${file}"]`);
    await page.waitForSelector(`.file-tab[data-path="${file}"] .view-line`, { timeout: 30000 });
  };
  const edit = async (file, line) => {
    await tab(file).click();
    await body(file).locator('.view-line').first().click();
    // The files end with a line feed: the last line is empty, and each
    // edit leaves it so.
    await page.keyboard.press('Control+End');
    await page.keyboard.type(`${line}\n`);
    await until(`${file} to be marked unsaved`, async () => (await tab(file).getAttribute('class')).includes('dirty'));
  };
  const save = async (file) => {
    await tab(file).click();
    await body(file).locator('button:text-is("Save")').click();
  };
  // The editor shows spaces as no-break spaces: texts are matched with \s.
  const clean = async (file) => !(await tab(file).getAttribute('class')).includes('dirty');
  const projectShown = (name) =>
    until(`${name} to be shown`, async () => (await page.locator('.titlebar .project-line').innerText()).startsWith(name));
  const dialog = async (what) => {
    await until(`the dialog ${what}`, async () => dialogs.length > 0);
    return dialogs.shift();
  };

  // A tab of alpha's plan and of a plan beta lacks, both edited, and one
  // of notes left as read.
  await open('plans/example.plan');
  await edit('plans/example.plan', '-- edited in alpha');
  await open('plans/only-alpha.plan');
  await edit('plans/only-alpha.plan', '-- edited too');
  await open('notes/mix.md');

  // The studio moves to beta from elsewhere.
  const opened = await studio.json('/api/app/projects/open', { method: 'POST', body: JSON.stringify({ name: 'beta' }) });
  assert.equal(opened.status, 200, JSON.stringify(opened.body));
  await projectShown('beta');
  await until("the tab of alpha's notes to close", async () => (await tab('notes/mix.md').count()) === 0);
  assert.equal(await tab('plans/example.plan').count(), 1, 'a tab with unsaved edits stays');
  step('a move to another project closes the last one\'s tabs, but those with unsaved edits');

  for (const file of ['plans/example.plan', 'plans/only-alpha.plan']) {
    await save(file);
    assert.equal(
      await dialog(`refusing ${file}`),
      `alert: could not save ${file}: ${file} was opened in project alpha, but beta is open now: open alpha again to save it`,
    );
    assert.ok(!(await clean(file)), `${file} still holds its unsaved edits`);
  }
  assert.equal(read(plan(beta)), betaPlan, "beta's own plan is not replaced by alpha's");
  assert.equal(read(plan(beta, 'only-alpha.plan')), null, 'a file beta lacks is not made there');
  assert.equal(read(plan(alpha)), alphaPlan);
  step("a tab of alpha saved while beta is open writes nothing into beta, and says so");

  // Back in alpha from the Explorer: its tabs save there.
  await page.selectOption('.sidebar select.project-select', 'alpha');
  await projectShown('alpha');
  await save('plans/example.plan');
  await until('the save into alpha', async () => await clean('plans/example.plan'));
  assert.equal(read(plan(alpha)), `${alphaPlan}-- edited in alpha\n`);
  assert.equal(read(plan(beta)), betaPlan);
  step('back in alpha, its tab saves into alpha');

  // The Explorer asks about a tab with unsaved edits before it moves on,
  // and moves on only when it may close it.
  answers.push(false);
  await page.selectOption('.sidebar select.project-select', 'beta');
  assert.equal(await dialog('asking about only-alpha.plan'), 'confirm: only-alpha.plan has unsaved changes. Close it anyway?');
  await until('the chooser to show alpha again', async () => (await page.locator('.sidebar select.project-select').inputValue()) === 'alpha');
  assert.equal((await studio.json('/api/app/info')).body.project, 'alpha', 'the studio stays in alpha');
  assert.equal(await tab('plans/only-alpha.plan').count(), 1);
  answers.push(true);
  await page.selectOption('.sidebar select.project-select', 'beta');
  assert.equal(await dialog('asking again'), 'confirm: only-alpha.plan has unsaved changes. Close it anyway?');
  await projectShown('beta');
  assert.equal(await page.locator('.tab-group-centre .tab[data-tab^="file:"]').count(), 0, "alpha's tabs are closed");
  assert.equal(read(plan(alpha, 'only-alpha.plan')), 'plan lonely\n');
  step('a move from the Explorer asks about unsaved tabs first, and closes them');

  // A change on disk under an open tab of beta's plan.
  await open('plans/example.plan');
  assert.match(await body('plans/example.plan').locator('.view-lines').innerText(), /the\splan\sof\sbeta/);
  await edit('plans/example.plan', '-- my edit');
  const other = 'plan beta\n-- written by another editor\n';
  fs.writeFileSync(plan(beta), other);
  await save('plans/example.plan');
  const changed = body('plans/example.plan').locator('.file-changed');
  await until('the change on disk to be told', async () => await changed.isVisible());
  assert.equal(
    await changed.locator('.file-changed-text').innerText(),
    'plans/example.plan changed on disk since it was opened: reload it, or save again to replace it',
  );
  assert.equal(read(plan(beta)), other, "the other editor's change stays");
  assert.ok(!(await clean('plans/example.plan')));
  step('a save over a change made on disk is refused, and the tab says so');

  // Reload: the text on disk, and the edit one undo away.
  await changed.locator('button:text-is("Reload")').click();
  await until('the reload', async () => /written\sby\sanother\seditor/.test(await body('plans/example.plan').locator('.view-lines').innerText()));
  assert.ok(await clean('plans/example.plan'), 'a reloaded tab holds what is on disk');
  assert.ok(!(await changed.isVisible()));
  await body('plans/example.plan').locator('.view-line').first().click();
  await page.keyboard.press('Control+z');
  await until('the edit to come back', async () => /my\sedit/.test(await body('plans/example.plan').locator('.view-lines').innerText()));
  await page.keyboard.press('Control+s');
  await until('the save over the reloaded text', async () => await clean('plans/example.plan'));
  assert.equal(read(plan(beta)), `${betaPlan}-- my edit\n`);
  step('Reload reads the change; undo and save then replace it knowingly');

  // Save again: a second save replaces what is on disk, once told.
  await edit('plans/example.plan', '-- and more');
  fs.writeFileSync(plan(beta), 'plan beta\n-- changed once more\n');
  await page.keyboard.press('Control+s');
  await until('the second change to be told', async () => await changed.isVisible());
  assert.equal(read(plan(beta)), 'plan beta\n-- changed once more\n');
  await changed.locator('button:text-is("Save again")').click();
  await until('the replacing save', async () => await clean('plans/example.plan'));
  assert.equal(read(plan(beta)), `${betaPlan}-- my edit\n-- and more\n`);
  assert.ok(!(await changed.isVisible()));
  step('Save again replaces the change on disk');

  // A file removed on disk is not made again by a plain save.
  await edit('plans/example.plan', '-- last');
  fs.rmSync(plan(beta));
  await page.keyboard.press('Control+s');
  await until('the removal to be told', async () => await changed.isVisible());
  assert.equal(read(plan(beta)), null, 'the removed file is not made again unasked');
  await page.keyboard.press('Control+s');
  await until('the second save', async () => await clean('plans/example.plan'));
  assert.equal(read(plan(beta)), `${betaPlan}-- my edit\n-- and more\n-- last\n`);
  assert.deepEqual(dialogs, [], 'a change on disk is told in the tab, not by alerts');
  step('a file removed on disk is made again only by saving again');
});
