// The chat against a real studio whose OpenAI provider is the fake of
// tools/fake_provider, scripted round by round: the input has the focus at
// start; a write the producer approves reaches the disk; a mix change the
// producer declines (its card says what the value is now and the step)
// leaves the session as it was and the model's next
// request says so; a mix change proposed in a code block is applied with
// its button; a program the compiler refuses opens unsaved with "Open
// anyway"; New chat during a streamed answer ends it without an
// error, and the panel answers the next message.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeStems, newPage, openWorkbench, run, shot, step, until, watchConsole } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakeProgram = path.resolve(here, '../../../tools/fake_provider/fake_provider.py');

const NOTES = '# notes\nwarm bass, quiet bridge\n';
const call = (name, args) => `${name}:${JSON.stringify(args)}`;
const ROUNDS = [
  { text: 'Writing the notes.', tools: [call('write_file', { path: 'chat-notes.md', content: NOTES })] },
  { deltas: 0, tools: [call('patch_session', { ops: [{ op: 'set', target: 'master', field: 'gain_db', value: -1.5 }] })] },
  { text: 'All set.' },
  {
    text:
      'Try this:\n```session-patch\n[{"op":"set","target":"master","field":"gain_db","value":-2}]\n```\n' +
      'and the targets:\n```klx path=keltra/chat.klx\nthis is not keltra\n```\n',
  },
  { text: 'word ', deltas: 400, pace_ms: 30 },
  { text: 'Again.' },
];

// The fake, started before the studio so the studio can be pointed at it.
async function startFake(record) {
  const proc = spawn('python3', [fakeProgram, '--record', record, '--rounds', JSON.stringify(ROUNDS)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(Number(out.trim()));
    });
    proc.once('exit', (code) => reject(new Error(`the fake provider ended at start (${code})`)));
  });
  return { proc, port };
}

// The chat requests the fake received (head and body), in order.
function chatRequests(record) {
  return fs
    .readdirSync(record)
    .filter((f) => f.endsWith('.request'))
    .sort((a, b) => parseInt(a, 10) - parseInt(b, 10))
    .map((f) => fs.readFileSync(path.join(record, f), 'utf8'))
    .filter((text) => /^POST \S*\/(responses|chat\/completions) /.test(text));
}

const record = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvani-web-chat-fake-'));
const fake = await startFake(record);
const stopFake = () => {
  if (fake.proc.exitCode === null) fake.proc.kill();
  fs.rmSync(record, { recursive: true, force: true });
};
process.once('exit', stopFake);

try {
  await run(
    'chat',
    async ({ studio, browser, errors, root, artifacts }) => {
      makeStems(path.join(root, 'stems'));
      const imported = await studio.json('/api/app/projects/import', {
        method: 'POST',
        body: JSON.stringify({ folder: path.join(root, 'stems'), name: 'mix', tempo: 120, exclude: [] }),
      });
      assert.equal(imported.status, 200, JSON.stringify(imported.body));
      const project = path.join(studio.home, 'projects', 'mix');
      // A quiet master, which the model's "lower the master" would raise.
      const quiet = await studio.json('/api/app/session/patch', {
        method: 'POST',
        body: JSON.stringify({ ops: [{ op: 'set', target: 'master', field: 'gain_db', value: -10.7 }] }),
      });
      assert.equal(quiet.status, 200, JSON.stringify(quiet.body));
      const sessionText = () => fs.readFileSync(path.join(project, 'session.json'), 'utf8');

      const page = await newPage(browser, errors);
      watchConsole(page, errors);
      await openWorkbench(page, studio);
      await page.waitForSelector('.chat-intro');
      await until('the chat input to have the focus', () =>
        page.evaluate(() => document.activeElement?.classList.contains('chat-input')),
      );
      assert.equal(await page.locator('.chat-suggestion').count(), 5);
      step('the chat shows its introduction and the input has the focus at start');

      const before = sessionText();
      await page.fill('.chat-input', 'Write my notes down, then lower the master.');
      await page.press('.chat-input', 'Enter');
      await page.waitForSelector('.chat-approval', { timeout: 30000 });
      assert.equal(await page.locator('.chat-approval-title').innerText(), 'Write chat-notes.md');
      assert.equal(fs.existsSync(path.join(project, 'chat-notes.md')), false);
      await page.click('.chat-approval .chat-approve');
      await until('the notes on disk', () => fs.existsSync(path.join(project, 'chat-notes.md')));
      assert.equal(fs.readFileSync(path.join(project, 'chat-notes.md'), 'utf8'), NOTES);
      step('an approved write reaches the disk');

      const second = page.locator('.chat-approval').nth(1);
      await second.waitFor({ timeout: 30000 });
      assert.equal(await second.locator('.chat-approval-title').innerText(), 'Change the mix (1 change)');
      assert.equal(await second.locator('.chat-approval-content').innerText(), 'master: gain_db → -1.5 (now -10.7: +9.2 dB)');
      await second.locator('.chat-decline').click();
      await until('the answer after the declined change', async () =>
        (await page.locator('.chat-answer').allInnerTexts()).some((t) => t.includes('All set.')),
      );
      assert.equal(sessionText(), before);
      const requests = chatRequests(record);
      assert.equal(requests.length, 3, `chat requests: ${requests.length}`);
      assert.ok(requests[2].includes('the user declined'), 'the request after the decline tells the model');
      assert.equal(await page.locator('.chat-approval.approved').count(), 1);
      assert.equal(await page.locator('.chat-approval.declined').count(), 1);
      assert.equal(await page.locator('.chat-tool.done').count(), 2);
      await shot(page, artifacts, 'chat-approvals');
      step('a declined change leaves the session as it was and the model is told');

      await page.fill('.chat-input', 'Propose a change.');
      await page.press('.chat-input', 'Enter');
      const apply = page.locator('.chat-code-actions button:text-is("Apply 1 change to the mix")');
      await apply.waitFor({ timeout: 30000 });
      await apply.click();
      await page.waitForSelector('.chat-code-status:text-is("applied: render (F5) to hear and measure it")');
      assert.equal(JSON.parse(sessionText()).master.gain_db, -2);
      step('a session-patch block applies its change with its button');

      await until('the compiler to refuse the program', async () =>
        (await page.locator('.chat-code-status').allInnerTexts()).some((t) => /^compiler: refused \(.+\)$/.test(t)),
      );
      await page.click('.chat-code-actions button:text-is("Open anyway")');
      await page.waitForSelector('.tab-group-centre .tab.dirty[data-tab="file:keltra/chat.klx"]', { timeout: 30000 });
      assert.equal(fs.existsSync(path.join(project, 'keltra', 'chat.klx')), false);
      step('a refused program opens unsaved with "Open anyway"');

      await page.click('.file-tab[data-path="keltra/chat.klx"] .monaco-editor .view-lines');
      await page.keyboard.press('Control+l');
      await until('Ctrl+L to focus the chat input', () =>
        page.evaluate(() => document.activeElement?.classList.contains('chat-input')),
      );
      step('Ctrl+L from the editor focuses the chat');

      await page.fill('.chat-input', 'Tell me a long story.');
      await page.press('.chat-input', 'Enter');
      await until('the streamed answer to begin', async () =>
        (await page.locator('.chat-answer').last().innerText()).includes('word'),
      );
      await page.click('.chat-new');
      await page.waitForSelector('.chat-intro');
      assert.equal(await page.locator('.chat-error, .chat-entry.failed').count(), 0);
      step('New chat during a streamed answer ends it without an error');

      await page.fill('.chat-input', 'Still there?');
      await page.press('.chat-input', 'Enter');
      await until('the answer after New chat', async () =>
        (await page.locator('.chat-answer').allInnerTexts()).some((t) => t.includes('Again.')),
      );
      const last = chatRequests(record).at(-1);
      assert.ok(!last.includes('Tell me a long story'), 'the new conversation starts empty');
      assert.equal(await page.locator('.chat-error, .chat-entry.failed').count(), 0);
      step('the panel answers the next message in a new conversation');
    },
    { env: { SORVANI_OPENAI_BASE_URL: `http://127.0.0.1:${fake.port}/v1`, OPENAI_API_KEY: 'sk-fake-chat' } },
  );
} finally {
  stopFake();
}
