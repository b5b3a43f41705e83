import { parseCaseFile, writeCaseFile } from './text_cases';

describe('case file reading', () => {
  it('reads comment, cases and sections byte for byte', () => {
    const text = 'a comment\n=== one\n--- in\nx\n\\--- not a marker\n\\\\=== two slashes\n--- out (no eol)\nlast\n=== two  \r\n--- in\r\nline\r\n';
    const file = parseCaseFile(text);
    expect(file.comment).toBe('a comment\n');
    expect(file.named).toBe(true);
    expect(file.cases.map((c) => c.name)).toEqual(['one', 'two']);
    expect(file.cases[0].sections).toEqual([
      { name: 'in', content: 'x\n--- not a marker\n\\=== two slashes\n' },
      { name: 'out', content: 'last' },
    ]);
    expect(file.cases[1].sections).toEqual([{ name: 'in', content: 'line\r\n' }]);
  });

  it('reads a file without cases as one unnamed case', () => {
    const file = parseCaseFile('--- a\n1\n--- b\n');
    expect(file.named).toBe(false);
    expect(file.cases).toHaveLength(1);
    expect(file.cases[0].sections).toEqual([{ name: 'a', content: '1\n' }, { name: 'b', content: '' }]);
  });

  it.each([
    ['--- a\n1\n=== late\n--- b\n', /outside any case/],
    ['=== x\ntext\n', /outside any section/],
    ['=== x\n--- a\n=== x\n--- a\n', /repeated/],
    ['=== x\n--- a\n--- a\n', /repeated/],
    ['just a comment\n', /no section/],
    ['=== \n--- a\n', /needs a name/],
  ])('refuses %j', (text, message) => {
    expect(() => parseCaseFile(text)).toThrow(message);
  });

  it.each([
    'c\n=== one\n--- in\n\\--- x\n\\\\=== y\n--- out (no eol)\nz\n',
    '--- only\nno final line feed here (no eol)\n',
    '=== a\n--- s\n\n\n=== b\n--- t\n',
  ])('writes back what it read: %j', (text) => {
    const file = parseCaseFile(text);
    expect(parseCaseFile(writeCaseFile(file))).toEqual(file);
    expect(writeCaseFile(file)).toBe(text);
  });
});
