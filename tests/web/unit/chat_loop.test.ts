import {
  MAX_TURNS,
  STOPPED_NOTE,
  assistantMessage,
  sendLoop,
  type ChatMessage,
  type LoopHost,
  type ToolCall,
  type TurnOutcome,
} from '../../../web/src/chat/chat_loop';
import { forLog, forModel, resultText } from '../../../web/src/chat/tool_results';

function turn(over: Partial<TurnOutcome> = {}): TurnOutcome {
  return { text: '', reasoning: '', calls: [], failed: false, aborted: false, ...over };
}

const call = (id: string, name = 'get_session', args = '{}'): ToolCall => ({ id, name, arguments: args });

// A host whose model answers from a script of turns (the last repeated).
function scripted(turns: TurnOutcome[], result: (c: ToolCall) => string = () => '{}') {
  const notes: string[] = [];
  const sent: number[] = [];
  let stopped = false;
  let index = 0;
  const host: LoopHost = {
    provider: () => 'openai',
    runTurn: async (messages) => {
      sent.push(messages.length);
      return turns[Math.min(index++, turns.length - 1)];
    },
    runCall: async (c) => result(c),
    stopped: () => stopped,
    note: (n) => notes.push(n),
  };
  return { host, notes, sent, turns: () => index, stop: () => (stopped = true) };
}

describe('the send loop', () => {
  it('stops a model that keeps calling tools after 20 turns with the note; the next message counts afresh', async () => {
    const s = scripted([turn({ calls: [call('c')] })]);
    const conversation: ChatMessage[] = [];
    await sendLoop(conversation, 'go', s.host);
    expect(s.turns()).toBe(MAX_TURNS);
    expect(s.notes).toEqual([STOPPED_NOTE]);
    expect(STOPPED_NOTE).toBe('(stopped after 20 steps; say "go on" to continue)');
    expect(conversation.filter((m) => m.role === 'tool')).toHaveLength(MAX_TURNS);

    await sendLoop(conversation, 'go on', s.host);
    expect(s.turns()).toBe(2 * MAX_TURNS);
    expect(s.notes).toHaveLength(2);
  });

  it('ends when a turn brings no calls, with no note', async () => {
    const s = scripted([turn({ calls: [call('a'), call('b')] }), turn({ text: 'done' })]);
    const conversation: ChatMessage[] = [];
    await sendLoop(conversation, 'hi', s.host);
    expect(conversation.map((m) => m.role)).toEqual(['user', 'assistant', 'tool', 'tool', 'assistant']);
    expect(s.notes).toEqual([]);
    expect(s.sent).toEqual([1, 4]);
  });

  it.each([
    ['failed', turn({ failed: true, text: 'half' })],
    ['aborted', turn({ aborted: true })],
  ])('appends no assistant message for a turn that %s', async (_what, t) => {
    const conversation: ChatMessage[] = [];
    await sendLoop(conversation, 'hi', scripted([t]).host);
    expect(conversation).toEqual([{ role: 'user', content: 'hi' }]);
  });

  it('answers every call of a stopped turn, so the next send is a whole conversation', async () => {
    const s = scripted([turn({ calls: [call('a'), call('b')] })], () => {
      s.stop();
      return '{"ok":true}';
    });
    const conversation: ChatMessage[] = [];
    await sendLoop(conversation, 'hi', s.host);
    const tools = conversation.filter((m) => m.role === 'tool');
    expect(tools.map((m) => (m as { tool_call_id: string }).tool_call_id)).toEqual(['a', 'b']);
    expect(tools[1].content).toContain('stopped');
    expect(s.turns()).toBe(1);
  });

  it('sends the model a result longer than 60000 characters cut, with a line break and "…(truncated)"', async () => {
    const long = 'x'.repeat(60001);
    const s = scripted([turn({ calls: [call('a')] }), turn({ text: 'ok' })], () => long);
    const conversation: ChatMessage[] = [];
    await sendLoop(conversation, 'hi', s.host);
    const tool = conversation.find((m) => m.role === 'tool');
    expect(tool?.content).toBe(`${'x'.repeat(60000)}\n…(truncated)`);
  });
});

describe('the assistant message of a turn', () => {
  const calls = [call('c1', 'render', '')];
  it.each([
    ['deepseek with calls and reasoning', 'deepseek', turn({ calls, reasoning: 'think' }), 'think'],
    ['deepseek without calls', 'deepseek', turn({ text: 'hi', reasoning: 'think' }), undefined],
    ['deepseek without reasoning', 'deepseek', turn({ calls }), undefined],
    ['another provider', 'openai', turn({ calls, reasoning: 'think' }), undefined],
  ])('carries reasoning_content only for %s', (_what, provider, t, expected) => {
    const message = assistantMessage(t, provider) as { reasoning_content?: string };
    expect(message.reasoning_content).toBe(expected);
  });

  it('writes calls as functions with "{}" for empty arguments and null content without text', () => {
    expect(assistantMessage(turn({ calls }), 'openai')).toEqual({
      role: 'assistant',
      content: null,
      tool_calls: [{ id: 'c1', type: 'function', function: { name: 'render', arguments: '{}' } }],
    });
  });
});

describe('result texts', () => {
  it.each([
    ['a string as it is', 'plain', 'plain'],
    ['an object indented by one space', { a: [1] }, '{\n "a": [\n  1\n ]\n}'],
  ])('writes %s', (_what, value, text) => {
    expect(resultText(value)).toBe(text);
  });

  it.each([
    ['the log', forLog, 6000, '\n…'],
    ['the model', forModel, 60000, '\n…(truncated)'],
  ])('cuts what %s gets only past its limit', (_what, cut, limit, tail) => {
    expect(cut('y'.repeat(limit))).toBe('y'.repeat(limit));
    expect(cut('y'.repeat(limit + 1))).toBe('y'.repeat(limit) + tail);
  });
});
