import type { Session } from '../../../web/src/api/types';
import { STOPPED_NOTE } from '../../../web/src/chat/chat_loop';
import { introLine, NO_KEY, PLACEHOLDER, SUGGESTIONS, SWITCH_TITLE } from '../../../web/src/chat/intro';
import introText from '../cases/chat/intro.txt?raw';
import textsText from '../cases/chat/texts.txt?raw';
import { parseCases } from './chat_case_reader';

const TEXTS: Record<string, string> = {
  NO_KEY,
  PLACEHOLDER,
  SWITCH_TITLE,
  SUGGESTIONS: SUGGESTIONS.map((s) => `${s}\n`).join(''),
  STOPPED_NOTE,
};

describe('the chat\'s fixed texts', () => {
  it.each(parseCases(textsText).map((c) => [c.name, c.sections.text]))('%s', (name, text) => {
    expect(TEXTS[name]).toBe(text);
  });

  it('has a case for every text', () => {
    expect(parseCases(textsText).map((c) => c.name).sort()).toEqual(Object.keys(TEXTS).sort());
  });
});

describe('the introduction', () => {
  it.each(parseCases(introText).map((c) => [c.name, c.sections.session, c.sections.line]))('for %s', (_name, session, line) => {
    expect(introLine(JSON.parse(session) as Session | null)).toBe(line);
  });
});
