import type { PatchOp, Session } from '../../../web/src/api/types';
import { PatchQueue } from '../../../web/src/daw/patch_queue';
import { settle } from './fakes';

const gain = (target: string, value: number): PatchOp => ({ op: 'set', target, field: 'gain_db', value });

// A studio that answers when the test says so, one reply per request.
function studio(refuse: (op: PatchOp) => boolean = () => false) {
  const sent: PatchOp[][] = [];
  const answers: (() => void)[] = [];
  const applied: unknown[] = [];
  const refused: string[] = [];
  const queue = new PatchQueue({
    send: (ops) =>
      new Promise<Session>((resolve, reject) => {
        sent.push(ops);
        answers.push(() => (refuse(ops[0]) ? reject(new Error('refused')) : resolve({ name: `after ${sent.length}` } as Session)));
      }),
    applied: (s) => applied.push(s.name),
    refused: (e) => refused.push((e as Error).message),
  });
  const answer = async () => {
    answers.shift()?.();
    await settle();
  };
  return { queue, sent, applied, refused, answer };
}

describe('patch queue', () => {
  it('sends one change at a time, in order, and a waiting value of one control gives way to a newer one', async () => {
    const s = studio();
    const settled: string[] = [];
    s.queue.push(gain('track:kick', -0.1)).then(() => settled.push('-0.1'));
    for (const v of [-0.2, -0.3, -0.4]) s.queue.push(gain('track:kick', v)).then(() => settled.push(String(v)));
    s.queue.push({ op: 'set', target: 'track:kick', field: 'mute', value: true }).then(() => settled.push('mute'));
    s.queue.push(gain('track:bass', -1)).then(() => settled.push('bass'));
    await settle();
    expect(s.sent).toEqual([[gain('track:kick', -0.1)]]);
    await s.answer();
    await s.answer();
    await s.answer();
    await s.answer();
    expect(s.sent).toEqual([
      [gain('track:kick', -0.1)],
      [gain('track:kick', -0.4)],
      [{ op: 'set', target: 'track:kick', field: 'mute', value: true }],
      [gain('track:bass', -1)],
    ]);
    expect(s.applied).toEqual(['after 1', 'after 2', 'after 3', 'after 4']);
    expect(settled).toEqual(['-0.1', '-0.2', '-0.3', '-0.4', 'mute', 'bass']);
    expect(s.queue.busy()).toBe(false);
  });

  it('never folds inserts: each one is its own change', async () => {
    const s = studio();
    const insert: PatchOp = { op: 'insert', target: 'master', effect: { type: 'eq' } };
    s.queue.push(gain('master', 1));
    s.queue.push(insert);
    s.queue.push(insert);
    for (let i = 0; i < 3; i++) await s.answer();
    expect(s.sent.map((ops) => ops[0].op)).toEqual(['set', 'insert', 'insert']);
  });

  it('tells a refusal and goes on with the changes after it', async () => {
    const s = studio((op) => op.op === 'set' && op.value === 3);
    const done = [s.queue.push(gain('track:kick', 3)), s.queue.push(gain('track:bass', -2))];
    await s.answer();
    await s.answer();
    await Promise.all(done);
    expect(s.refused).toEqual(['refused']);
    expect(s.applied).toEqual(['after 2']);
  });
});
