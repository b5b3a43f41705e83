// The Examples tab's fixed texts, checked against the case file beside
// the tests.

import caseText from './cases/examples/texts.case?raw';
import * as marks from '../../../web/src/daw/examples/example_marks';
import * as match from '../../../web/src/daw/examples/match_logic';

interface Case {
  name: string;
  sections: Map<string, string>;
}

// The case file format the C++ tests read (tests/support/case_file.h):
// "=== name" starts a case, "--- section" a section, "(no eol)" drops the
// last line feed, a marker-looking content line carries one more "\".
function readCases(text: string): Case[] {
  const cases: Case[] = [];
  let section: { name: string; lines: string[]; noEol: boolean } | null = null;
  const close = () => {
    if (!section) return;
    let content = section.lines.map((l) => `${l}\n`).join('');
    if (section.noEol) content = content.replace(/\n$/, '');
    cases[cases.length - 1].sections.set(section.name, content);
    section = null;
  };
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  for (const line of lines) {
    const marker = /^(===|---) (.*?)\s*$/.exec(line);
    if (marker) {
      close();
      if (marker[1] === '===') cases.push({ name: marker[2], sections: new Map() });
      else {
        const noEol = marker[2].endsWith(' (no eol)');
        section = { name: noEol ? marker[2].slice(0, -' (no eol)'.length) : marker[2], lines: [], noEol };
      }
    } else if (section) {
      section.lines.push(/^\\+(===|---) /.test(line) ? line.slice(1) : line);
    }
  }
  close();
  return cases;
}

type Writer = (input: any) => string;
const WRITERS: Record<string, Writer> = {
  chooser: (x) => marks.chooserText(x),
  info: (x) => marks.infoText(x),
  'remove question': (x) => marks.removeQuestion(x),
  adding: ([name]) => marks.addingLine(name),
  added: ([name, seconds]) => marks.addedLine(name, seconds),
  'add failed': ([name, message]) => marks.addFailedLine(name, message),
  'found hits': ([label, hits]) => marks.findHitsLine(label, hits),
  marked: (hits) => marks.markedCounts(hits),
  span: (x) => marks.spanText(x),
  insert: (effect) => match.insertText(effect),
  heading: (x) => match.headingText(match.readMatchReply(x)),
  distance: (x) => match.distanceText(match.readMatchReply(x)),
  'apply question': (x) => match.applyQuestion(match.readMatchReply(x)),
  applied: (x) => match.appliedLine(match.readMatchReply(x)),
  figures: (x) => match.figureRows(match.readMatchReply(x)).map((r) => `${r.name} ${r.crest} ${r.width} ${r.centroid}\n`).join(''),
  help: () => marks.HELP_LINE,
  'no region': () => marks.NO_REGION,
  'no example': () => marks.NO_EXAMPLE,
  'no examples': () => marks.NO_EXAMPLES,
  'bad span': () => match.BAD_SPAN,
  'hear it': () => match.HEAR_IT,
};

const cases = readCases(caseText);

describe('examples texts', () => {
  it('has cases', () => expect(cases.length).toBeGreaterThan(0));
  it.each(cases.map((c) => [c.name, c] as const))('%s', (name, c) => {
    const writer = WRITERS[name.split(':')[0]];
    expect(writer, `no writer for "${name}"`).toBeDefined();
    const input = c.sections.has('input') ? JSON.parse(c.sections.get('input')!) : undefined;
    expect(writer(input)).toBe(c.sections.get('text'));
  });
});
