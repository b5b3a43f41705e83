// A day of two projects in one tab. Every project numbers its renders from
// r0001, so what the page plays, caches and shows per revision must be the
// open project's: after an import or a switch in the Explorer, Play sounds
// this project's render (the audio element holds a file as long as this
// project's render), each project's render finishes (the Render button
// comes back), and the unheard-changes chip, the pointed clip and the
// looper start afresh, while A/B names the render Play would take (the
// one the status bar names). A render of one project still going when the
// producer moves to the other stays that project's: the other shows
// neither its progress nor its end, and keeps Render free.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { keepMade, newPage, openWorkbench, outputText, run, shot, sox, step, until, waitForOutput, watchConsole } from './harness.mjs';

// Stems of SECONDS each, named NAMES, in a folder of their own.
function stems(root, folder, names, seconds) {
  const dir = path.join(root, folder);
  fs.mkdirSync(dir, { recursive: true });
  for (const [i, name] of names.entries()) {
    sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(dir, `${name}.wav`), 'synth', String(seconds), 'sine', String(110 * (i + 1)), 'gain', '-12']);
  }
  return dir;
}

await run('projects', async ({ studio, browser, errors, root, artifacts }) => {
  const long = stems(root, 'long', ['vocal', 'drums'], 16);
  const short = stems(root, 'short', ['kick', 'bass'], 4);
  const importAs = async (folder, name) => {
    const reply = await studio.json('/api/app/projects/import', {
      method: 'POST',
      body: JSON.stringify({ folder, name, tempo: 120, exclude: [] }),
    });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
  };
  await importAs(long, 'slow');

  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  // The studio's event socket, relayed: while `holding`, the render events
  // after "started" wait here, as a long render's would still be coming;
  // `release` hands them on in their order.
  const relay = { holding: false, held: [], release: () => {} };
  await page.routeWebSocket(/\/ws\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => server.send(m));
    const renderEvent = (m) => {
      try {
        const message = JSON.parse(typeof m === 'string' ? m : m.toString());
        return message.type === 'app' && message.event?.kind === 'render' ? message.event : null;
      } catch {
        return null;
      }
    };
    server.onMessage((m) => {
      const event = renderEvent(m);
      if (relay.holding && event && event.state !== 'started') relay.held.push({ m, event });
      else ws.send(m);
    });
    relay.release = () => {
      relay.holding = false;
      for (const { m } of relay.held.splice(0)) ws.send(m);
    };
  });
  // The file player's audio element, to read what it holds.
  await keepMade(page, 'Audio', 'audios');
  await openWorkbench(page, studio);

  const holds = () =>
    page.evaluate(() => {
      const a = window.audios[0];
      const src = a?.getAttribute('src') ?? '';
      return { file: src.split('?')[0], seconds: Number.isFinite(a?.duration) ? a.duration : 0, playing: a ? !a.paused : false };
    });
  // What the latest render of the open project lasts, as the studio says.
  const renderSeconds = async (revision) => {
    const list = (await studio.json('/api/app/renders')).body;
    const r = list.find((x) => x.revision === revision);
    assert.ok(r, `${revision} is listed: ${JSON.stringify(list.map((x) => x.revision))}`);
    return r.frames / r.sample_rate;
  };
  const renderButton = page.locator('.titlebar .render-button');
  const render = async (revision, project) => {
    await until('the Render button to be free', async () => !(await renderButton.isDisabled()));
    await renderButton.click();
    await waitForOutput(page, new RegExp(`rendered ${revision} in`), 120000);
    await until(`the Render button to come back after ${project}'s ${revision}`, async () => !(await renderButton.isDisabled()), 15000);
    await until('the progress to clear', async () => (await page.locator('.statusbar .render-progress').innerText()) === '');
    return renderSeconds(revision);
  };
  const play = async (revision, seconds, project) => {
    await page.click('.titlebar button[title="Play / pause (Space)"]');
    const held = await until(`the player to play ${project}'s ${revision}`, async () => {
      const h = await holds();
      return h.playing && h.seconds > 0 ? h : null;
    });
    assert.equal(held.file, `/media/bounce/${revision}/master.wav`);
    assert.ok(Math.abs(held.seconds - seconds) < 0.5, `the player holds a file of ${held.seconds} s; ${project}'s ${revision} lasts ${seconds} s`);
    assert.equal(await page.locator('.titlebar .ab').innerText(), `render ${revision}`);
    await page.click('.titlebar button[title="Stop"]');
  };
  const chip = page.locator('.titlebar .chip.unheard');
  const pointer = page.locator('.arrangement .pointer-chip');
  // Nothing of the project left shows or sounds.
  const afresh = async (project) => {
    await until(`${project} to show`, async () => (await page.locator('.titlebar .project-line').innerText()).startsWith(project));
    await until('the player to let the last file go', async () => (await holds()).file === '');
    // With nothing loaded, A/B names the render Play takes: this project's
    // latest, as the status bar does.
    const latest = (await studio.json('/api/app/renders')).body[0]?.revision;
    const ab = latest ? `render ${latest}` : 'render';
    await until(`A/B to read "${ab}"`, async () => (await page.locator('.titlebar .ab').innerText()) === ab);
    if (latest) {
      await until(`the status bar to name ${latest}`, async () =>
        (await page.locator('.statusbar .loudness').innerText()).startsWith(`${latest} `));
    }
    assert.ok(!(await chip.isVisible()), `no unheard-changes chip: "${await chip.innerText()}"`);
    assert.equal((await pointer.innerText()).trim(), '', 'nothing pointed at');
    assert.ok(!(await page.locator('.titlebar .chip.loop').isVisible()), 'the looper stopped');
  };

  // The long project: render, play, point at the vocal, loop it, change it.
  const slow1 = await render('r0001', 'slow');
  await play('r0001', slow1, 'slow');
  step('the first project renders and plays its r0001');
  const session = (await studio.json('/api/app/session')).body;
  const vocal = session.tracks.findIndex((t) => t.name === 'vocal');
  const canvas = await page.locator('.arrangement-canvas').boundingBox();
  // A drag along the vocal's row points at its bars.
  const row = canvas.y + 156 + 36 * vocal + 18;
  await page.mouse.move(canvas.x + canvas.width / 4, row);
  await page.mouse.down();
  await page.mouse.move(canvas.x + canvas.width / 2, row, { steps: 5 });
  await page.mouse.up();
  await until('the vocal to be pointed at', async () => /^☞ vocal · bars? /.test(await pointer.innerText()));
  await page.keyboard.press('l');
  await until('the loop chip', async () => /^⟳ vocal/.test(await page.locator('.titlebar .chip.loop').innerText()));
  await studio.json('/api/app/session/patch', {
    method: 'POST',
    body: JSON.stringify({ ops: [{ op: 'set', target: `track:${session.tracks[vocal].id}`, field: 'gain_db', value: -3 }] }),
  });
  await page.click('.titlebar button[title="Stop"]');
  await until('the chip of the change', async () => (await chip.isVisible()) && (await chip.innerText()) === '⚠ 1 change(s) not in r0001');
  await shot(page, artifacts, 'slow-pointed');
  step('the vocal is pointed at and its change is told as not heard');

  // Another project by import (the studio's "project" event), shorter.
  await importAs(short, 'quick');
  await afresh('quick');
  step('an import starts the page afresh: no file, no chip, no pointer, no loop');
  const quick1 = await render('r0001', 'quick');
  assert.ok(slow1 - quick1 > 4, `the projects' renders differ in length: ${slow1} s and ${quick1} s`);
  await play('r0001', quick1, 'quick');
  step("the second project's first render finishes and Play sounds it, not the first's");

  // Back and forth in the Explorer's chooser: each project's r0001 plays,
  // and its next render finishes and goes into the player.
  for (const [project, first] of [['slow', slow1], ['quick', quick1]]) {
    await page.selectOption('.sidebar select.project-select', project);
    await afresh(project);
    await play('r0001', first, project);
    const second = await render('r0002', project);
    await until(`${project}'s r0002 in the player`, async () => (await holds()).file === '/media/bounce/r0002/master.wav');
    await play('r0002', second, project);
    step(`back in ${project} its own renders play, and a new one finishes`);
  }
  await shot(page, artifacts, 'quick-again');

  // A render of slow still going when the producer moves to quick.
  const progress = page.locator('.statusbar .render-progress');
  const renderedLines = async (revision) =>
    ((await outputText(page)).match(new RegExp(`rendered ${revision} in`, 'g')) ?? []).length;
  await page.selectOption('.sidebar select.project-select', 'slow');
  await afresh('slow');
  await until('the Render button to be free', async () => !(await renderButton.isDisabled()));
  relay.holding = true;
  await renderButton.click();
  await until("slow's r0003 to end in the studio", async () =>
    relay.held.some(({ event }) => event.state === 'done' && event.revision === 'r0003'), 120000);
  const slowEnd = relay.held.find(({ event }) => event.state === 'done').event;
  assert.equal(slowEnd.project, 'slow', 'the render names its project');
  const before = await renderedLines('r0003');
  await page.selectOption('.sidebar select.project-select', 'quick');
  await afresh('quick');
  assert.equal(await progress.innerText(), '', "quick shows no progress of slow's render");
  assert.ok(!(await renderButton.isDisabled()), 'Render is free in quick');
  relay.release();
  step("moving to quick leaves slow's running render behind");

  // quick's own r0003: its events come after slow's held ones, so once it
  // is told, slow's have been heard (and passed over).
  await renderButton.click();
  await until("quick's r0003 to be told", async () => (await renderedLines('r0003')) > before, 120000);
  await until('the Render button to come back', async () => !(await renderButton.isDisabled()), 15000);
  assert.equal(await progress.innerText(), '');
  assert.equal(await renderedLines('r0003'), before + 1, "slow's r0003 was told in quick:\n" + (await outputText(page)));
  assert.ok(!/r0003 stopped without a result/.test(await outputText(page)), 'no render was told as lost');
  await play('r0003', await renderSeconds('r0003'), 'quick');
  step("quick hears nothing of slow's render, renders its own and plays it");
});
