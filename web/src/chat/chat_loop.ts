// The conversation with the assistant and the send loop: one user message,
// then turns of the model and the tools it called, at most twenty turns.
// Pure of the page: the turn, the tool runner and the log come in a host.

import { forModel } from './tool_results';

export interface ToolCall {
  id: string;
  name: string;
  arguments: string;
}

export type ChatMessage =
  | { role: 'user'; content: string }
  | {
      role: 'assistant';
      content: string | null;
      tool_calls?: { id: string; type: 'function'; function: { name: string; arguments: string } }[];
      reasoning_content?: string;
    }
  | { role: 'tool'; tool_call_id: string; content: string };

// What one turn brought: its text, its reasoning, the calls it asked for,
// and whether it failed (an error) or was aborted (Stop, New chat).
export interface TurnOutcome {
  text: string;
  reasoning: string;
  calls: ToolCall[];
  failed: boolean;
  aborted: boolean;
}

export const MAX_TURNS = 20;
export const STOPPED_RESULT = '{"error": "the user stopped the request"}';
export const STOPPED_NOTE = '(stopped after 20 steps; say "go on" to continue)';

export interface LoopHost {
  provider: () => string;
  runTurn: (messages: readonly ChatMessage[]) => Promise<TurnOutcome>;
  // The text the model reads back (already shaped; cut here).
  runCall: (call: ToolCall) => Promise<string>;
  // True once the user stopped the request.
  stopped: () => boolean;
  note: (text: string) => void;
}

// The model's message as the providers take it back: "reasoning_content"
// only for deepseek, only beside tool calls, only when reasoning came.
export function assistantMessage(turn: TurnOutcome, provider: string): ChatMessage {
  const message: ChatMessage = { role: 'assistant', content: turn.text.length > 0 ? turn.text : null };
  if (turn.calls.length > 0) {
    message.tool_calls = turn.calls.map((c) => ({
      id: c.id,
      type: 'function',
      function: { name: c.name, arguments: c.arguments.length > 0 ? c.arguments : '{}' },
    }));
    if (provider === 'deepseek' && turn.reasoning.length > 0) message.reasoning_content = turn.reasoning;
  }
  return message;
}

export async function sendLoop(conversation: ChatMessage[], text: string, host: LoopHost): Promise<void> {
  conversation.push({ role: 'user', content: text });
  for (let turnIndex = 1; turnIndex <= MAX_TURNS; turnIndex++) {
    const turn = await host.runTurn(conversation);
    if (turn.failed || turn.aborted) return;
    conversation.push(assistantMessage(turn, host.provider()));
    if (turn.calls.length === 0) return;
    for (const call of turn.calls) {
      // Every call gets its answer even after Stop: a conversation holding
      // a call without one is refused by the providers on the next send.
      const content = host.stopped() ? STOPPED_RESULT : forModel(await host.runCall(call));
      conversation.push({ role: 'tool', tool_call_id: call.id, content });
    }
    if (host.stopped()) return;
  }
  host.note(STOPPED_NOTE);
}
