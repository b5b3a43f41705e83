// The official openai client against the fake provider, unchanged: the
// responses API and chat completions, streamed and whole, and the model
// list. Exits 0 when every call reads what the fake sent.
//
//   node tools/openai_client/check.mjs [--fake tools/fake_provider/fake_provider.py]

import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import assert from 'node:assert/strict';
import OpenAI from 'openai';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakeArg = process.argv.indexOf('--fake');
const fakeScript = fakeArg > 0 ? process.argv[fakeArg + 1]
                               : path.join(here, '..', 'fake_provider', 'fake_provider.py');

function startFake() {
  const child = spawn('/usr/bin/python3',
                      [fakeScript, '--port', '0', '--deltas', '3', '--tool', 'render:{"keep":"all"}',
                       '--answer', 'whole answer'],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout.once('data', (data) => resolve({ child, port: Number(String(data).trim()) }));
    child.once('error', reject);
  });
}

const { child, port } = await startFake();
try {
  const client = new OpenAI({ apiKey: 'sk-check', baseURL: `http://127.0.0.1:${port}/v1`, maxRetries: 0 });

  const models = [];
  for await (const model of client.models.list()) models.push(model.id);
  assert.ok(models.includes('gpt-4.1'), `models: ${models}`);

  const whole = await client.responses.create({ model: 'gpt-4.1', input: 'hi', store: false });
  assert.equal(whole.output_text, 'd0 d1 d2 ');

  let streamed = '';
  let calls = 0;
  const stream = await client.responses.create({ model: 'gpt-4.1', input: 'hi', stream: true });
  for await (const event of stream) {
    if (event.type === 'response.output_text.delta') streamed += event.delta;
    if (event.type === 'response.output_item.done' && event.item.type === 'function_call') calls++;
  }
  assert.equal(streamed, 'd0 d1 d2 ');
  assert.equal(calls, 1);

  const completion = await client.chat.completions.create({
    model: 'deepseek-chat', messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(completion.choices[0].message.content, 'whole answer');

  let pieces = '';
  let toolName = '';
  const chunks = await client.chat.completions.create({
    model: 'deepseek-chat', messages: [{ role: 'user', content: 'hi' }], stream: true });
  for await (const chunk of chunks) {
    const delta = chunk.choices[0]?.delta ?? {};
    if (delta.content) pieces += delta.content;
    for (const call of delta.tool_calls ?? []) toolName += call.function?.name ?? '';
  }
  assert.equal(pieces, 'd0 d1 d2 ');
  assert.equal(toolName, 'render');
  console.log('openai client: models, responses and chat completions read the fake');
} finally {
  child.kill();
}
