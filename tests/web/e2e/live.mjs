// A live set between two real studios on loopback, each on a temporary
// home of its own and each driven by a page: the master hosts a set with a
// sox-made track and invites a friend; the friend joins with the invite from
// the other studio, the master starts the clock and the friend's clock runs
// and plays the set's chunks; a line saved above the record is refused on
// the page, a line added at the end is proposed and accepted on both sides;
// then the friend leaves and the master ends. No page logs an error.
//
// The studios reach each other over the peer transport on 127.0.0.1,
// finding each other through one shared folder of address records.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Studio, args, newPage, openWorkbench, run, shot, sox, step, tempFolder, until } from './harness.mjs';

// Both studios of this script start with these set; scripts that share
// this process get the environment back as it was.
const peers = tempFolder('live-peers');
const environment = { SORVANI_P2P_DIRECTORY: peers, SORVANI_P2P_ADDR: '127.0.0.1:0' };
const before = Object.fromEntries(Object.keys(environment).map((k) => [k, process.env[k]]));
Object.assign(process.env, environment);

function restoreEnvironment() {
  for (const [k, v] of Object.entries(before)) {
    if (v === undefined) delete process.env[k];
    else process.env[k] = v;
  }
  fs.rmSync(peers, { recursive: true, force: true });
}

const MIX = 'tempo 120\ndeck a = "groove.wav"\nat bar 1 { a: start at a.intro }\n';
// Near the end of the track's 32 bars, so the proposal is ahead of the
// clock however slowly this machine runs the steps before it.
const PROPOSED = 'at bar 30 { a: stop }';

// Every error a page logs fails the test; the one exception is this
// studio's answer to the MIDI panel's first look when it has no MIDI
// routes yet, which the panel shows as "not in this build yet".
function watchErrors(page, errors, allowMissingMidi) {
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (allowMissingMidi && /\/api\/app\/midi$/.test(m.location()?.url ?? '')) return;
    errors.push(`console: ${m.text()}`);
  });
}

async function openSetTab(page) {
  await page.click('.activitybar button[title^="Set:"]');
  await page.waitForSelector('.set-view', { timeout: 30000 });
}

const text = (page, selector) => page.locator(selector).first().innerText().catch(() => '');

// The set "dusk" made through the studio's own routes: one 64 s track of
// 120 BPM whose markers are set by hand, on deck a from its intro.
async function makeSet(studio, root) {
  const file = path.join(root, 'groove.wav');
  sox(['-n', '-r', '44100', '-c', '2', '-b', '16', file, 'synth', '64', 'sine', '60', 'vol', '0.5']);
  assert.equal((await studio.json('/api/app/sets', { method: 'POST', body: JSON.stringify({ name: 'dusk' }) })).status, 200);
  const added = await studio.json('/api/app/set/tracks', { method: 'POST', body: JSON.stringify({ path: file }) });
  assert.equal(added.status, 200, JSON.stringify(added.body));
  const id = added.body.tracks[0].id;
  const markers = [
    { id: 'intro', kind: 'intro', group: '', start_bar: 1, end_bar: 0 },
    { id: 'drop1', kind: 'drop', group: '', start_bar: 9, end_bar: 0 },
  ];
  const edited = await studio.json(`/api/app/set/tracks/${id}`, { method: 'PUT', body: JSON.stringify({ tempo: 120, first_beat: 0, markers }) });
  assert.equal(edited.status, 200, JSON.stringify(edited.body));
  const saved = await studio.json('/api/app/set/source', { method: 'PUT', body: JSON.stringify({ source: MIX }) });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  assert.equal(saved.body.check.accepted, true, JSON.stringify(saved.body.check));
}

try {
  await run('live', async ({ studio: master, browser, errors, root, artifacts }) => {
    fs.mkdirSync(path.join(root, 'guest'), { recursive: true });
    const guest = new Studio(args().sorvani, path.join(root, 'guest'));
    let friend = null;
    try {
      const [, midiProbe] = await Promise.all([guest.start(), master.fetch('/api/app/midi')]);
      const allowMissingMidi = midiProbe.status === 404;
      await makeSet(master, root);
      step('the master studio has the set "dusk" with a sox-made track on a deck');

      const host = await newPage(browser, errors);
      watchErrors(host, errors, allowMissingMidi);
      await openWorkbench(host, master);
      await openSetTab(host);
      await host.waitForSelector('.live-panel button:text-is("Host this set")', { timeout: 30000 });
      await shot(host, artifacts, 'live-out');
      await host.fill('.live-name', 'mara');
      await host.click('.live-panel button:text-is("Host this set")');
      await until('hosting', async () => (await text(host, '.live-line')) === 'hosting dusk over the internet', 30000);
      assert.equal(await host.evaluate(() => localStorage.getItem('sorvani.live.name')), 'mara');
      assert.match(await text(host, '.live-panel'), /A change acts at least \d+ bars after the set’s present\./);
      step('the master hosts the set: "hosting dusk over the internet"');

      host.once('dialog', (d) => d.accept('ana'));
      await host.click('.live-panel button:text-is("Invite…")');
      await host.waitForSelector('.live-invite-url');
      const invite = await text(host, '.live-invite-url');
      assert.match(invite, /^lunvik:\/\//);
      assert.match(
        await text(host, '.live-invite-box'),
        /^Invite for ana\. Send it to them privately \(a chat message is fine\); they paste it into Join in their studio\. It lets in only them, until you revoke it: /,
      );
      await until('the friend listed', async () => (await text(host, '.live-friend[data-friend="ana"]')).includes('ana'));
      await host.click('.live-invite-box button:text-is("Hide")');
      assert.equal(await host.locator('.live-invite-url').count(), 0);
      step('an invite is made for ana, shown once with Copy and Hide, and ana is listed');

      friend = await newPage(browser, errors);
      watchErrors(friend, errors, allowMissingMidi);
      await openWorkbench(friend, guest);
      await openSetTab(friend);
      await friend.waitForSelector('.live-panel button:text-is("Join")', { timeout: 30000 });
      await friend.fill('.live-name', 'ana');
      await friend.fill('.live-invite', invite);
      await friend.click('.live-panel button:text-is("Join")');
      await until('following', async () => (await text(friend, '.live-line')) === "following dusk from a friend's studio", 60000);
      assert.match(await text(friend, '.live-spread'), /^clock ±\d+ ms$/);
      // The friend's copy of the set arrives: its mix program in the editor.
      await until('the set copied to the guest', async () => (await guest.json('/api/app/set')).body?.source === MIX, 60000);
      await until('the copy in the editor', async () => (await text(friend, '.set-editor .view-lines')).replaceAll('\u00a0', ' ').includes('deck a = "groove.wav"'), 30000);
      const copy = (await guest.json('/api/app/set')).body.name;
      await until('the copy chosen', async () => (await friend.locator('.set-chooser').inputValue()) === copy);
      // A guest's tracks are the master's: no marker editing or removal.
      await until('the library', async () => (await friend.locator('.set-track').count()) === 1, 30000);
      assert.equal(await friend.locator('.set-track button').count(), 0);
      await until('joined on the master', async () => (await text(host, '.live-friend[data-friend="ana"]')) === 'ana×', 30000);
      step('the friend joins with the invite from the other studio and gets the set');

      await host.fill('.live-bar', '1');
      await host.click('.live-panel button:text-is("Play")');
      await until('the master counting down', async () => /^(starts in \d s|bar \d+\.\d\d)$/.test(await text(host, '.live-clock')));
      await host.waitForSelector('.live-panel button:text-is("Stop")');
      await friend.check('.live-listen');
      const chunk = friend.waitForResponse((r) => r.url().endsWith('/api/app/set/chunk'), { timeout: 60000 });
      const barOf = async (page) => Number(/^bar (\d+\.\d\d)$/.exec(await text(page, '.live-clock'))?.[1] ?? NaN);
      const first = await until('the guest clock running', async () => {
        const bar = await barOf(friend);
        return bar >= 1 ? bar : null;
      }, 30000);
      await until('the guest clock moving on', async () => (await barOf(friend)) > first + 0.2, 10000);
      const reply = await chunk;
      assert.equal(reply.status(), 200, await reply.text());
      assert.equal(reply.headers()['content-type'], 'audio/wav');
      // The clock is a red line on the friend's arrangement canvas.
      const red = await friend.$eval('.set-canvas', (canvas) => {
        const row = canvas.getContext('2d').getImageData(0, Math.round(10 * (canvas.width / canvas.clientWidth)), canvas.width, 1).data;
        for (let x = 0; x < canvas.width; x++) if (row[x * 4] === 255 && row[x * 4 + 1] === 59 && row[x * 4 + 2] === 48) return true;
        return false;
      });
      assert.equal(red, true, 'a red clock line on the canvas');
      step(`the master plays from bar 1; the friend's clock runs (${await text(friend, '.live-clock')}), its canvas shows it and chunks play`);

      // In a live set the saved text is the record: an edit above it is refused on the page.
      const lengthBefore = (await master.json('/api/app/live')).body.length;
      await friend.click('.set-editor .monaco-editor');
      await friend.keyboard.press('Control+Home');
      await friend.keyboard.type('-- ');
      await friend.keyboard.press('Control+s');
      await until('the record rule', async () => (await text(friend, '.set-status')) === 'in a live set the lines above are the record: add new lines at the end, then Save');
      assert.equal((await master.json('/api/app/live')).body.length, lengthBefore);
      for (let i = 0; i < 3; i++) await friend.keyboard.press('Backspace');
      step('saving an edit above the record is refused and proposes nothing');

      await friend.keyboard.press('Control+End');
      await friend.keyboard.type(`\n${PROPOSED}`);
      await friend.keyboard.press('Control+s');
      await until('the acceptance', async () => /^accepted as entry #\d+, acting at bar 30\.00$/.test(await text(friend, '.set-status')), 30000)
        .catch(async (e) => { throw new Error(`${e.message}: ${await text(friend, '.set-status')}`); });
      const seq = /#(\d+)/.exec(await text(friend, '.set-status'))[1];
      for (const [who, page] of [['master', host], ['guest', friend]]) {
        await until(`the entry on the ${who}'s page`, async () => (await text(page, '.live-entry')) === `#${seq} ana mix @30 ${PROPOSED}`, 30000);
      }
      assert.equal((await master.json('/api/app/set')).body.source, `${MIX}${PROPOSED}\n`);
      await until('the line in the friend\'s editor', async () => (await text(friend, '.set-editor .view-lines')).replaceAll('\u00a0', ' ').includes(PROPOSED), 30000);
      step(`the friend proposes a line; it is accepted as entry #${seq} and shows on both pages`);

      // The assistant's lines, accepted on the master, are proposed too. (The
      // reply is staged: this studio has no assistant keys.)
      // Six bars ahead of the clock now: four more than a change needs.
      const gainBar = Math.ceil((await master.json('/api/app/live')).body.bar_now) + 6;
      assert.ok(gainBar < 30, `the clock is at bar ${gainBar - 6}: too late for this test's lines`);
      const ASSISTANT = `at bar ${gainBar} { a.gain: -6 }`;
      const timeline = (await master.json('/api/app/set')).body.timeline;
      await host.route('**/api/app/set/prompt', (route) =>
        route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({ text: ASSISTANT, model: 'qwen', attempts: 1, timeline, check: { accepted: true, declarations: [], diagnostics: [] } }),
        }));
      await host.fill('.set-request', `bring the groove down at bar ${gainBar}`);
      await host.click('.set-view button:text-is("Ask")');
      await host.click('.set-proposal button:text-is("Accept")');
      await until('the assistant\'s lines accepted', async () => (await text(host, '.set-status')).endsWith(`, acting at bar ${gainBar}.00`), 30000)
        .catch(async (e) => { throw new Error(`${e.message}: ${await text(host, '.set-status')}`); });
      assert.equal((await master.json('/api/app/set')).body.source, `${MIX}${PROPOSED}\n${ASSISTANT}\n`);
      await until('the master\'s entry', async () => (await text(host, '.live-entry')).endsWith(` mara mix @${gainBar} ${ASSISTANT}`));
      await until('the proposal gone', async () => (await host.locator('.set-proposal').innerText()) === '');
      step('an assistant proposal accepted on the master is proposed to the live set');
      await shot(host, artifacts, 'live-host');
      await shot(friend, artifacts, 'live-guest');

      await friend.uncheck('.live-listen');
      await friend.click('.live-panel button:text-is("Leave")');
      await friend.waitForSelector('.live-panel button:text-is("Join")');
      assert.equal((await guest.json('/api/app/live')).body.role, null);
      await host.click('.live-panel button:text-is("Stop")');
      await host.waitForSelector('.live-panel button:text-is("Play")');
      await host.click('.live-panel button:text-is("End")');
      await host.waitForSelector('.live-panel button:text-is("Host this set")');
      assert.equal((await master.json('/api/app/live')).body.role, null);
      step('the friend leaves and the master stops and ends the set');
    } finally {
      // The friend's page goes before its studio: it would log the refused
      // connections of a studio that quit under it.
      await friend?.context().close().catch(() => null);
      await guest.stop().catch(() => null);
    }
  });
} finally {
  restoreEnvironment();
}
