import * as texts from '../../../web/src/vistaro/views/view_texts';
import { runTextCases } from './text_cases';

// Each case: "call" (the text's name and its arguments as JSON) and "text".
describe('texts of the strip, interval, matrix and network views', () => {
  runTextCases('tests/web/unit/cases/vistaro_view_texts', (c) => {
    const call = c.text('call').trim();
    const space = call.indexOf(' ');
    const name = call.slice(0, space) as keyof typeof texts;
    const args: unknown[] = JSON.parse(call.slice(space + 1));
    const made = texts[name];
    const text = typeof made === 'function' ? (made as (...a: unknown[]) => string)(...args) : made;
    return [['text', `${text}\n`]];
  });
});
