// The chat's fixed texts and its introduction, checked against the case
// files beside the tests.

import type { Session } from '../../../web/src/api/types';
import { STOPPED_NOTE } from '../../../web/src/chat/chat_loop';
import { introLine, NO_KEY, PLACEHOLDER, SUGGESTIONS, SWITCH_TITLE } from '../../../web/src/chat/intro';
import { runTextCases } from './text_cases';

const TEXTS: Record<string, string> = {
  NO_KEY,
  PLACEHOLDER,
  SWITCH_TITLE,
  SUGGESTIONS: SUGGESTIONS.map((s) => `${s}\n`).join(''),
  STOPPED_NOTE,
};

describe('the chat\'s fixed texts', () => {
  runTextCases('tests/web/unit/cases/chat_texts', (c) => {
    if (!(c.name in TEXTS)) throw new Error(`no text named "${c.name}"`);
    return [['text', TEXTS[c.name]]];
  });
});

describe('the introduction', () => {
  runTextCases('tests/web/unit/cases/chat_intro', (c) => [
    ['line', introLine(JSON.parse(c.text('session')) as Session | null)],
  ]);
});
