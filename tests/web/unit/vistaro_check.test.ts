import { InvalidSpecError, validateSpec } from '../../../web/src/vistaro/check';
import type { FieldType } from '../../../web/src/vistaro/types';
import { runTextCases } from './text_cases';

// Each case: "spec" (JSON), optionally "columns" (one "name type" a line:
// the second pass, with loaded data), and "problems" (one "path: message"
// a line, or nothing for a valid specification).
describe('chart specification problems', () => {
  runTextCases('tests/web/unit/cases/vistaro_check', (c) => {
    const spec: unknown = JSON.parse(c.text('spec'));
    const typesText = c.find('columns');
    const types = typesText === undefined ? undefined : new Map<string, FieldType>(
      typesText.split('\n').filter((l) => l.trim() !== '').map((l) => {
        const [name, type] = l.trim().split(/\s+/);
        return [name, type as FieldType];
      }),
    );
    const problems = validateSpec(spec, types);
    return [['problems', problems.map((p) => `${p.path}: ${p.message}\n`).join('')]];
  });
});

describe('the invalid-spec error', () => {
  it('lists every problem on its own indented line and carries the list', () => {
    const problems = [
      { path: '/', message: 'a spec must be a JSON object' },
      { path: '/views/1/id', message: 'duplicate id "a"' },
    ];
    const error = new InvalidSpecError(problems);
    expect(error.message).toBe('invalid spec:\n  /: a spec must be a JSON object\n  /views/1/id: duplicate id "a"');
    expect(error.problems).toEqual(problems);
  });
});
